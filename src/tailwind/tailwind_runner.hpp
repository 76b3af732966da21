#pragma once
// Unpacks the Tailwind CSS executable carried inside the program into a
// directory and runs it, once or as a watcher.

#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "process/child.hpp"

namespace tailwind {

// The process layer's names that the runner speaks in.
using process::CANCELLED_MESSAGE;
using process::Cancel;
using process::Child;
using process::Command;
using process::os_error;
using process::run_to_end;
using process::spawn;
using process::Stdio;

/// The paths of one run of the CSS tool. The caller owns it.
struct TailwindConfig {
  /// The input CSS file.
  std::filesystem::path input;
  /// The CSS file the tool writes.
  std::filesystem::path output;
  /// Where the tool runs: it scans this directory for class names, so it is
  /// the project root. Empty: the program's own working directory.
  std::filesystem::path working_dir{};
};

/// "tailwindcss-macos-" and the first 8 hex digits of the executable's SHA-256.
/// "macos" is only part of the name: the carried executable is the linux-x64
/// one that tools/tailwind/build.sh makes.
std::string cache_file_name();

/// Unpacks the executable into `cache_dir` (created with its parents) unless
/// something already exists under `cache_file_name()` there; yields its path.
/// It is written under a temporary name and renamed once complete with mode
/// 0755, so a cut-short unpack is never taken for the executable.
base::Result<std::filesystem::path> extract_binary(const std::filesystem::path& cache_dir);

/// The unpacked CSS tool.
class TailwindRunner {
 public:
  /// Unpacks the executable into `cache_dir`, or finds it there.
  static base::Result<TailwindRunner> create(std::filesystem::path cache_dir);

  /// The unpacked executable.
  const std::filesystem::path& binary_path() const { return binary_path_; }

  /// Compiles `config.input` into `config.output` (minified) and yields the
  /// tool's standard output. A failed run is "Tailwind CSS failed: " and the
  /// tool's standard error without its colour codes. A raised `cancel`
  /// ends the tool at once.
  base::Result<std::string> run_once(const TailwindConfig& config, const Cancel* cancel = nullptr) const;

  /// Starts the tool watching its input and the templates, rewriting
  /// `config.output` on every change; its streams go to the null device.
  /// Returns once the child has started.
  base::Result<Child> watch(const TailwindConfig& config) const;

 private:
  explicit TailwindRunner(std::filesystem::path binary_path) : binary_path_(std::move(binary_path)) {}
  std::filesystem::path binary_path_;
};

/// `text` without terminal control sequences (ESC '[' ... final byte).
std::string strip_ansi(std::string_view text);

}  // namespace tailwind
