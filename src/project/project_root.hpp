#pragma once
// The handle on one kiv project on disk: the canonical directory holding
// kiv.toml. It loads the configuration, lists and reads every module,
// writes the generated output and resolves the Tailwind input. Nothing is
// cached: every operation goes to the disk anew, unless it is handed a
// configuration already read.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "project/config.hpp"
#include "kiv/module_name.hpp"

namespace project {

/// Every module of a project: its name and the whole text of its file.
using ModuleMap = std::unordered_map<kiv::ModuleName, std::string>;

/// The directory names the module walk never enters (compared exactly).
inline constexpr std::string_view SKIPPED_DIRECTORY_NAMES[] = {
    ".git",    "dist",    "build",    ".next",       ".nuxt",       ".venv",        ".idea",
    "target",  ".cargo",  "vendor",   ".rustup",     ".vscode",     ".direnv",      "coverage",
    ".nyc_output", "__pycache__", "node_modules", ".pytest_cache"};

/// Whether the module walk never enters a directory of this name.
bool is_skipped_directory_name(std::string_view name);

/// What a file's metadata says of its contents: which file it is, its size,
/// and when its contents and its metadata last changed. Anything done to the
/// file changes its stamp (within the resolution of the file system's clock).
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

/// How often in all a file is read while its stamp after a read differs from
/// the one before it.
inline constexpr int STEADY_READS = 3;

/// How the module loader found the files it read.
struct ReadStamps {
  /// Each module file read, with its stamp after its last read.
  std::map<std::filesystem::path, FileStamp> files;
  /// The files that changed during each of their `STEADY_READS` reads.
  std::vector<std::filesystem::path> changing;
  /// The files whose bytes are not UTF-8, left out of the modules.
  std::set<std::filesystem::path> not_utf8;
};

class ProjectRoot {
 public:
  /// The canonical directory that held "kiv.toml" when the root was made.
  std::filesystem::path directory;

  /// The nearest directory at or above `start` (a directory, or a file whose
  /// directory begins the search) that holds "kiv.toml".
  static base::Result<ProjectRoot> find_upwards(const std::filesystem::path& start);

  /// `path` itself, which must be a directory holding "kiv.toml".
  static base::Result<ProjectRoot> from(const std::filesystem::path& path);

  /// The module name of a file below the root: its relative path without
  /// its last extension. The path is compared by components, not resolved.
  base::Result<kiv::ModuleName> path_to_module_name(const std::filesystem::path& path) const;

  /// The components of `path` below the root, compared as
  /// `path_to_module_name` compares them (none for the root itself);
  /// nothing for a path that is not below the root.
  std::optional<std::vector<std::string>> components_below(const std::filesystem::path& path) const;

  /// Every file with the extension "kiv" below the root, outside skipped
  /// directories (names tested below the root only, so the project's own
  /// directory may be called "build"), read as UTF-8. Files whose name
  /// starts with "." (editor locks, system debris) are not modules. Symbolic
  /// links are followed; a directory already walked (same device and inode)
  /// is not walked again. An entry that cannot be examined fails the load.
  /// With `refused`, a file whose path gives no module name or whose bytes
  /// are not UTF-8 is left out and its error recorded there instead of
  /// failing the whole load. With `stamps`, each file is read as
  /// `read_steadily` reads it, and how it stood is recorded there.
  base::Result<ModuleMap> load_all_kiv_modules(std::vector<base::CommandError>* refused = nullptr,
                                               ReadStamps* stamps = nullptr) const;

  /// The module files at or below `start` (the root, or a file or directory
  /// below it), found as `load_all_kiv_modules` finds them, unread; none
  /// below a skipped directory. An entry that cannot be examined fails.
  base::Result<std::vector<std::filesystem::path>> module_files(const std::filesystem::path& start) const;

  /// Reads and validates "kiv.toml" against the table of targets (the
  /// built-in one without `targets`). A command reads it once and hands the
  /// configuration to the operations below.
  base::Result<config::KivConfig> load_config() const;
  base::Result<config::KivConfig> load_config(const config::TargetTable& targets) const;

  /// Writes `content` to the target's output path, creating missing parent
  /// directories. Refuses a path that resolves to the project's kiv.toml, to
  /// a .kiv file or to the configured Tailwind input; replaces the file
  /// whole, through a temporary file. Failures name the output path.
  base::Result<void> write_output(std::string_view content, const config::KivConfig& config) const;
  /// The same after reading the configuration anew (the built-in targets).
  base::Result<void> write_output(std::string_view content) const;

  /// The Tailwind input that `config` names, below the root.
  std::optional<std::filesystem::path> tailwind_input_path(const config::KivConfig& config) const;
  /// The same after reading the configuration anew (the built-in targets).
  base::Result<std::optional<std::filesystem::path>> get_tailwind_input_path() const;
};

/// An operating-system error as shown to the user: the system's description,
/// " (os error ", the number and ")".
std::string os_error_text(int error);

/// A command error made of an operating-system error alone.
base::CommandError io_error(int error);

/// `path` between double quotes with backslashes, quotes, control and
/// non-printable characters escaped, and bytes that are not UTF-8 as \xNN.
std::string quoted_path(const std::filesystem::path& path);

/// The largest module, configuration or `fmt` input read.
inline constexpr std::uint64_t MAX_SOURCE_FILE_BYTES = 64ull * 1024 * 1024;

/// The bytes of a whole regular file (after links) of at most
/// MAX_SOURCE_FILE_BYTES, not checked for UTF-8, read without ever blocking
/// on a FIFO or a device; errors as `read_utf8_file`'s.
base::Result<std::string> read_file_bytes(const std::filesystem::path& path);

/// Reads a whole regular file (after links) of at most MAX_SOURCE_FILE_BYTES
/// that must be UTF-8, without ever blocking on a FIFO or a device; the error
/// is the system's text, one naming the file when it is not a regular file or
/// too large, or "stream did not contain valid UTF-8".
base::Result<std::string> read_utf8_file(const std::filesystem::path& path);

/// The stamp of the file `path` leads to as it stands now; nothing when it
/// cannot be taken (no such file).
std::optional<FileStamp> stamp_now(const std::filesystem::path& path);

/// A file read by `read_steadily`.
struct SteadyRead {
  /// As `read_utf8_file` reads them, not yet checked for UTF-8.
  std::string bytes;
  /// The file's stamp after the last read.
  FileStamp stamp;
  /// False when the file changed during the last read too.
  bool steady = true;
};

/// Reads a file as `read_utf8_file` does and reads it again while its stamp
/// after a read differs from the one before it (it changed meanwhile), up to
/// `reads` reads in all. `after_read`, a seam for tests, runs after each
/// read, before the stamp is taken again.
base::Result<SteadyRead> read_steadily(const std::filesystem::path& path, int reads = STEADY_READS,
                                       const std::function<void()>& after_read = {});

/// Why a module file whose bytes are not UTF-8 is left out of the project:
/// "Failed to read file ", the quoted path, ": " and the reason.
base::CommandError not_utf8_refusal(const std::filesystem::path& path);

/// `read_utf8_file` whose failure names the file: "Failed to read file "
/// and the quoted path, caused by the reason.
base::Result<std::string> read_source_file(const std::filesystem::path& path);

/// Replaces the contents of the file at `path` (through symbolic links) by
/// writing a temporary file beside it and renaming it over the original, so
/// that a failed write never loses the old contents. An existing file keeps
/// its permission bits; a new one gets 0666 less the umask. The error is the
/// system's, with no context.
base::Result<void> replace_file(const std::filesystem::path& path, std::string_view content);

}  // namespace project
