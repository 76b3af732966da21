#pragma once
// The compile command's use of the CSS tool: a cache directory kept between
// runs, in a shared place, holding the unpacked tool and two CSS files; and
// the run that scans only the project's modules, which `kiv dev` shares.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "tailwind/tailwind_runner.hpp"

namespace tailwind {

/// Where `compile` unpacks and runs the CSS tool.
inline constexpr std::string_view COMPILE_CACHE_DIR = "/tmp/.kiv-cache";
/// The input used when the project configures none, in the cache directory.
inline constexpr std::string_view DEFAULT_INPUT_FILE = "default-input.css";
/// The text of the default input.
inline constexpr std::string_view DEFAULT_INPUT_TEXT = "@import \"tailwindcss\";";
/// The input given to the tool: the user's imported, the .kiv modules as
/// its source; beside it the links it reaches them through, and the empty
/// directory the tool runs in.
inline constexpr std::string_view SCAN_INPUT_FILE = "scan-input.css";
inline constexpr std::string_view SCAN_LINKS_DIR = "scan-links";
inline constexpr std::string_view SCAN_WORKING_DIR = "scan-root";
/// The CSS the tool writes, in the cache directory.
inline constexpr std::string_view COMPILED_CSS_FILE = "compiled-tailwind.css";

/// Creates `dir` with its missing parents, readable, writable and searchable
/// by the current user alone (0700). An existing one is refused unless it is
/// a real directory (not a link) owned by the current user that neither
/// group nor others can write to: the tool unpacked in it is executed.
base::Result<void> prepare_cache_dir(const std::filesystem::path& dir);

/// Told which directory's lock a run is waiting for, once it has waited
/// `LOCK_PATIENCE`, so that a run blocked by another one does not look hung.
using LockWaitNotice = std::function<void(const std::filesystem::path& dir)>;

/// How long a run waits for the cache's lock before it says so.
inline constexpr std::chrono::milliseconds LOCK_PATIENCE{1000};

/// An exclusive lock (flock) on a directory, held until released, so that
/// concurrent compiles do not share the cache's files.
class DirLock {
 public:
  /// Blocks until the lock on `dir` is held; calls `on_wait` once when
  /// another holder keeps it longer than `patience`.
  static base::Result<DirLock> acquire(const std::filesystem::path& dir, const LockWaitNotice& on_wait = {},
                                         std::chrono::milliseconds patience = LOCK_PATIENCE);
  DirLock(DirLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  DirLock& operator=(DirLock&&) = delete;
  DirLock(const DirLock&) = delete;
  ~DirLock();

 private:
  explicit DirLock(int fd) : fd_(fd) {}
  int fd_;
};

/// Prepares `dir` and writes the default input into it (every time), under
/// the directory's lock; yields the file's path.
base::Result<std::filesystem::path> create_default_input_in(const std::filesystem::path& dir,
                                                              const LockWaitNotice& on_wait = {});

/// The run of the tool that writes `output` from the user's `input`
/// (imported whole, so its own @import and @source lines keep their
/// meaning) with the `.kiv` modules below `project_root` as the only other
/// source of class names: generated output or any other file inside the
/// project cannot change the CSS. Writes the tool's input, the links it
/// reaches both through and the empty directory it runs in, into `dir`.
base::Result<TailwindConfig> scan_config(const std::filesystem::path& dir, const std::filesystem::path& input,
                                           const std::filesystem::path& project_root,
                                           const std::filesystem::path& output);

/// Prepares `dir`, and under its lock unpacks the tool there unless present,
/// compiles `input` into the compiled CSS file with the `.kiv` modules below
/// `project_root` (and what `input` names) as the only sources of class
/// names, and reads that file back.
base::Result<std::string> compile_tailwind_in(const std::filesystem::path& dir, const std::filesystem::path& input,
                                                const std::filesystem::path& project_root,
                                                const LockWaitNotice& on_wait = {});

}  // namespace tailwind
