#pragma once
// Unpacks the Tailwind CSS executable carried inside the program into a
// directory and runs it, once or as a watcher.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "process/child.hpp"

namespace tailwind {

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

/// What the names of every version's files begin with: the platform the
/// carried executable runs on, the linux-x64 one that tools/tailwind/build.sh
/// makes.
inline constexpr std::string_view CACHE_FILE_PREFIX = "tailwindcss-linux-x64-";

/// "tailwindcss-linux-x64-" and the first 8 hex digits of the executable's SHA-256.
std::string cache_file_name();

/// 64-bit FNV-1a of `bytes`, continued from `hash`: stable across runs and
/// builds, which std::hash is not.
inline constexpr std::uint64_t FNV1A_BASIS = 0xcbf29ce484222325ULL;
std::uint64_t fnv1a(std::span<const unsigned char> bytes, std::uint64_t hash = FNV1A_BASIS);

/// `path` between double quotes, with those and backslashes escaped, as
/// errors about the cache name it.
std::string quoted(const std::filesystem::path& path);

/// Beside the executable, the record of its size and checksum:
/// `cache_file_name()` followed by this.
inline constexpr std::string_view CHECK_FILE_SUFFIX = ".sum";
/// What the temporary files of an unpacking have after the name they will take.
inline constexpr std::string_view UNPACK_TEMP_MARK = ".tmp-";

/// Whether the regular file `binary` is whole: its size and checksum are
/// those recorded beside it. Reads a few fixed slices of it, not all of it:
/// it is checked before every run.
bool is_whole(const std::filesystem::path& binary);

/// Records the size and checksum of `binary` beside it, as the unpacking does.
base::Result<void> record_whole(const std::filesystem::path& binary);

/// Unpacks the executable into `cache_dir` (created with its parents) unless
/// a whole one (`is_whole`) is already there under `cache_file_name()`;
/// yields its path. It is written under a temporary name, flushed to disk
/// and renamed once complete with mode 0755, then its record is written the
/// same way, so a cut-short unpack is never taken for the executable.
base::Result<std::filesystem::path> extract_binary(const std::filesystem::path& cache_dir);

/// Removes the temporary files that unpackings into `cache_dir` left when
/// they were killed. Only while no other unpacking into it runs.
void remove_unpack_leftovers(const std::filesystem::path& cache_dir);

/// The unpacked CSS tool.
class TailwindRunner {
 public:
  /// Unpacks the executable into `cache_dir`, or finds it there.
  static base::Result<TailwindRunner> create(std::filesystem::path cache_dir);
  /// The executable at `binary_path`, already found whole.
  static TailwindRunner found(std::filesystem::path binary_path);

  /// The unpacked executable.
  const std::filesystem::path& binary_path() const { return binary_path_; }

  /// Compiles `config.input` into `config.output` (minified) and yields the
  /// tool's standard output. A failed run is "Tailwind CSS failed: " and the
  /// tool's standard error without its colour codes; one that cannot start
  /// names the executable. A raised `cancel` ends the tool at once.
  base::Result<std::string> run_once(const TailwindConfig& config, const process::Cancel* cancel = nullptr) const;

  /// Starts the tool watching its input and the templates, rewriting
  /// `config.output` on every change; its streams go to the null device.
  /// Returns once the child has started; a failure to start names the executable.
  base::Result<process::Child> watch(const TailwindConfig& config) const;

 private:
  explicit TailwindRunner(std::filesystem::path binary_path) : binary_path_(std::move(binary_path)) {}
  std::string failed_to_run() const;
  std::filesystem::path binary_path_;
};

/// `text` without terminal control sequences (ESC '[' ... final byte).
std::string strip_ansi(std::string_view text);

}  // namespace tailwind
