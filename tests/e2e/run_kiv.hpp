#pragma once
// Runs the built kiv binary as a process and collects what it printed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace e2e {

struct KivRun {
  int status;  ///< exit status, or 128 + signal
  std::string out;
  std::string err;  ///< without the lines counted in `lock_waits`
  /// How often the run said it waited for its project's files in the CSS
  /// cache, which another compile of the project may hold; those lines are
  /// not in `err`.
  int lock_waits = 0;
};

/// The start of the line a compile prints while another holds its project's files in the cache.
inline constexpr std::string_view LOCK_WAIT_NOTICE = "  Waiting for the lock on the CSS cache directory ";

/// Moves the cache-lock notices out of `run.err` into `run.lock_waits`.
void count_lock_waits(KivRun& run);

/// Runs kiv with `args` in `cwd`, standard input at /dev/null, NO_COLOR set
/// so that the output holds no escape codes. With `closed_stdout` its
/// standard output is a pipe that nobody reads. `watch`, when given, sees
/// the output collected so far after each read and every tenth of a second
/// while the process runs.
KivRun run_kiv(const std::vector<std::string>& args, const std::filesystem::path& cwd = ".",
               bool closed_stdout = false, const std::function<void(const KivRun&)>& watch = {});

/// Whom `run_kiv_as` runs kiv as: the user and group, and the whole
/// environment it starts with.
struct KivUser {
  uid_t uid;
  gid_t gid;
  std::vector<std::pair<std::string, std::string>> env;
};

/// `run_kiv` as `user.uid` and `user.gid` with no other groups (changing
/// them takes root; without root, `user` must be this process's own), with
/// only `user.env` and NO_COLOR as its environment.
KivRun run_kiv_as(const KivUser& user, const std::vector<std::string>& args, const std::filesystem::path& cwd);

/// `run_kiv` with the size of the files kiv may write limited to `bytes`
/// (a write beyond it fails with EFBIG instead of a signal): a full disk
/// without filling one.
KivRun run_kiv_with_file_size_limit(std::uint64_t bytes, const std::vector<std::string>& args,
                                    const std::filesystem::path& cwd = ".");

/// A fresh directory in the tests' temporary folder, removed at the end of
/// the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace e2e
