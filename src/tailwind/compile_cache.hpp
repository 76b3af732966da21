#pragma once
// The compile command's use of the CSS tool: the user's own cache
// directory, kept between runs, holding the tool unpacked once and, per
// project, its CSS files; and the run that scans only the project's
// modules, which `kiv dev` shares.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "process/child.hpp"
#include "tailwind/tailwind_runner.hpp"

namespace tailwind {

/// What decides where the user's cache is.
struct CacheEnvironment {
  /// $XDG_CACHE_HOME and $HOME; empty when unset.
  std::string xdg_cache_home;
  std::string home;
  /// $TMPDIR when it is an absolute path, else /tmp.
  std::filesystem::path temp_dir;
  uid_t uid = 0;

  /// The running program's.
  static CacheEnvironment current();
};

/// `$XDG_CACHE_HOME/kiv` when that is an absolute path, else
/// `$HOME/.cache/kiv` when that one is; otherwise `temp_cache_dir`.
std::filesystem::path user_cache_dir(const CacheEnvironment& environment);
/// The same for the running program.
std::filesystem::path user_cache_dir();
/// `<temp>/.kiv-cache-<uid>`, the per-user directory in the temporary folder.
std::filesystem::path temp_cache_dir(const CacheEnvironment& environment);

/// Prepares `user_cache_dir` (`prepare_cache_dir`) and yields it, or, when
/// it cannot be created or used (a home that does not exist or is not the
/// user's to write, such as `/nonexistent` or `/`), prepares and yields
/// `temp_cache_dir` instead, saying nothing. That one is refused too when
/// other users can write to its parent and the parent has no sticky bit.
/// When neither can be used, the error names each directory tried and why
/// it was refused, and that XDG_CACHE_HOME chooses another.
base::Result<std::filesystem::path> prepare_user_cache_dir(const CacheEnvironment& environment);
/// The same for the running program.
base::Result<std::filesystem::path> prepare_user_cache_dir();

/// The directory below the cache that holds one directory per project.
inline constexpr std::string_view PROJECTS_DIR = "projects";
/// The lock of one project's files, in its directory.
inline constexpr std::string_view PROJECT_LOCK_FILE = "lock";
/// The lock held while the tool is unpacked, in the cache directory.
inline constexpr std::string_view UNPACK_LOCK_FILE = "unpack.lock";
/// The input used when the project configures none, in the project's directory.
inline constexpr std::string_view DEFAULT_INPUT_FILE = "default-input.css";
/// The text of the default input.
inline constexpr std::string_view DEFAULT_INPUT_TEXT = "@import \"tailwindcss\";";
/// The input given to the tool: the user's imported, the .kiv modules as
/// its source; beside it the links it reaches them through, and the empty
/// directory the tool runs in.
inline constexpr std::string_view SCAN_INPUT_FILE = "scan-input.css";
inline constexpr std::string_view SCAN_LINKS_DIR = "scan-links";
/// The links to the directories that hold modules are this and a number.
inline constexpr std::string_view SCAN_MODULE_DIR_PREFIX = "modules-";
inline constexpr std::string_view SCAN_WORKING_DIR = "scan-root";
/// The CSS the tool writes, in the project's directory.
inline constexpr std::string_view COMPILED_CSS_FILE = "compiled-tailwind.css";
/// The project root's absolute path, in the project's directory; rewritten
/// by every compile, so that its time says when the project was last used.
inline constexpr std::string_view PROJECT_ROOT_FILE = "root";
/// What follows the name of a version of the tool in the name of its lock,
/// held shared while the version is in use.
inline constexpr std::string_view TOOL_LOCK_SUFFIX = ".lock";
/// What the files of the tool's versions were named by before their name
/// said the platform they run on: a trim takes them for other versions.
inline constexpr std::string_view EARLIER_CACHE_FILE_PREFIX = "tailwindcss-macos-";
/// In the cache directory: its time says when the cache was last trimmed;
/// and the lock of a trim.
inline constexpr std::string_view TRIM_STAMP_FILE = "last-trim";
inline constexpr std::string_view TRIM_LOCK_FILE = "trim.lock";
/// How often the cache is trimmed at most.
inline constexpr std::chrono::hours TRIM_INTERVAL{24};
/// A project's directory unused for this long is trimmed.
inline constexpr std::chrono::hours PROJECT_UNUSED_LIMIT{24 * 30};

/// The directory of one project's CSS files in `cache_dir`: below
/// `PROJECTS_DIR`, named by a hash of the project root's absolute path,
/// so that compiles of different projects never share a file or a lock.
std::filesystem::path project_cache_dir(const std::filesystem::path& cache_dir,
                                        const std::filesystem::path& project_root);

/// Creates `dir` with its missing parents, readable, writable and searchable
/// by the current user alone (0700). An existing one is refused unless it is
/// a real directory (not a link) owned by the current user that neither
/// group nor others can write to: the tool unpacked in it is executed.
base::Result<void> prepare_cache_dir(const std::filesystem::path& dir);

/// Told which lock file a run is waiting for and the process id written in
/// it (0 when none is), once it has waited its patience, so that a run
/// blocked by another one does not look hung.
using LockWaitNotice = std::function<void(const std::filesystem::path& lock_file, pid_t holder)>;

/// How long a run waits for a lock before it says so.
inline constexpr std::chrono::milliseconds LOCK_PATIENCE{1000};
/// How long it waits for a holder that is not seen running (stopped, or
/// out of sight) before it gives up: a stopped one would keep it forever.
/// A running holder is waited for as long as it runs.
inline constexpr std::chrono::milliseconds LOCK_TIMEOUT{60000};

/// How a lock is waited for.
struct LockOptions {
  /// Held by any number at once, and by none while it is held exclusively.
  bool shared = false;
  LockWaitNotice on_wait{};
  std::chrono::milliseconds patience = LOCK_PATIENCE;
  std::chrono::milliseconds timeout = LOCK_TIMEOUT;
  /// When raised, the wait ends at once with `process::CANCELLED_MESSAGE`.
  const process::Cancel* cancel = nullptr;
};

/// An exclusive lock (flock) on a file, created when missing, held until
/// released. The holder's process id is written into the file for those
/// who wait. A holder that dies lets go at once.
class FileLock {
 public:
  /// Waits until the lock on `file` is held, calling `on_wait` once after
  /// the patience, and fails with an error naming `file` once the holder
  /// has not been seen running for the timeout.
  static base::Result<FileLock> acquire(const std::filesystem::path& file, const LockOptions& options = {});
  /// The lock on `file` held exclusively, or none when another holds it.
  static base::Result<std::optional<FileLock>> try_acquire(const std::filesystem::path& file);
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  ~FileLock();

  /// Whether the file locked is still the one named `file`: a trim removes
  /// the lock of what it removes, and one who waited for it then holds
  /// nothing.
  bool is_at(const std::filesystem::path& file) const;

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

/// The tool in the cache and the shared lock of its version, which keeps a
/// trim from removing it while it is in use.
struct CachedTool {
  TailwindRunner runner;
  FileLock in_use;
};

/// Prepares `cache_dir`, trims it when due (`trim_cache_if_due`) and finds a
/// whole copy of the tool there, or unpacks it under `UNPACK_LOCK_FILE`,
/// which is held for the unpacking alone, after removing what killed
/// unpackings left.
base::Result<CachedTool> unpack_tool(const std::filesystem::path& cache_dir, const LockOptions& options = {});

/// At most once per `TRIM_INTERVAL` (by `TRIM_STAMP_FILE`), and by one
/// process at a time, removes from `cache_dir` the project directories
/// unused for `PROJECT_UNUSED_LIMIT` or whose recorded project root is gone,
/// and the versions of the tool other than this program's; never one whose
/// lock is held. Says nothing, and what it cannot remove it leaves. Yields
/// whether it trimmed.
bool trim_cache_if_due(const std::filesystem::path& cache_dir);

/// Prepares `dir` and writes the default input into it (every time), under
/// the directory's lock; yields the file's path.
base::Result<std::filesystem::path> create_default_input_in(const std::filesystem::path& dir,
                                                              const LockOptions& options = {});

/// The run of the tool that writes `output` from the user's `input`
/// (imported whole, so its own @import and @source lines keep their
/// meaning) with the `.kiv` files beside the `modules` (the project's
/// module files, as the compiler finds them) as the only other source of
/// class names: generated output or any other file inside the project
/// cannot change the CSS, nor hold the tool up by being a FIFO. Writes the
/// tool's input, the links it reaches both through and the empty directory
/// it runs in, into `dir`; links of an earlier run there are replaced.
base::Result<TailwindConfig> scan_config(const std::filesystem::path& dir, const std::filesystem::path& input,
                                           std::span<const std::filesystem::path> modules,
                                           const std::filesystem::path& output);

/// Finds or unpacks the tool in `cache_dir`, then, in the directory of
/// `project_root` there and under its lock, writes the default input when
/// `input` is none, compiles the input into the compiled CSS file with the
/// `.kiv` files beside `modules` (and what the input names) as the only
/// sources of class names, as `scan_config` says, and reads that file
/// back. A raised `options.cancel` ends the tool or the wait.
base::Result<std::string> compile_tailwind_in(const std::filesystem::path& cache_dir,
                                                const std::optional<std::filesystem::path>& input,
                                                const std::filesystem::path& project_root,
                                                std::span<const std::filesystem::path> modules,
                                                const LockOptions& options = {});

}  // namespace tailwind
