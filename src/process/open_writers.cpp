#include "process/open_writers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <charconv>
#include <memory>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "base/unique_fd.hpp"
#include "process/proc_stat.hpp"

namespace process {

namespace {

// Whether the descriptor's flags in its fdinfo text allow writing.
bool writes(int fdinfo_dir, const char* fd_name) {
  const base::UniqueFd info(::openat(fdinfo_dir, fd_name, O_RDONLY | O_CLOEXEC));
  if (info.get() < 0) return false;
  char text[512];
  const ssize_t got = ::read(info.get(), text, sizeof text - 1);
  if (got <= 0) return false;
  const std::string_view content(text, static_cast<std::size_t>(got));
  const std::size_t at = content.find("flags:");
  if (at == std::string_view::npos) return false;
  std::size_t start = content.find_first_not_of(" \t", at + 6);
  if (start == std::string_view::npos) return false;
  unsigned long flags = 0;
  if (std::from_chars(content.data() + start, content.data() + content.size(), flags, 8).ec != std::errc()) {
    return false;
  }
  return (flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR;
}

// Records `pid` as the writer of each file of `targets` (by link text, each
// with its index in `found`) that it holds open for writing and that has
// no writer yet.
void note_writes(pid_t pid, const std::unordered_map<std::string, std::size_t>& targets,
                 std::vector<std::optional<Writer>>& found) {
  char path[48];
  proc_path(path, pid, "fd");
  const std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir(path), ::closedir);
  if (!fds) return;
  proc_path(path, pid, "fdinfo");
  base::UniqueFd fdinfo;
  std::string link(PATH_MAX, '\0');
  std::optional<std::string> name;
  while (const dirent* entry = ::readdir(fds.get())) {
    if (entry->d_name[0] == '.') continue;
    // Only the link's text is read: following it would reach the file.
    const ssize_t length = ::readlinkat(::dirfd(fds.get()), entry->d_name, link.data(), link.size());
    if (length <= 0) continue;
    const auto target = targets.find(std::string(link.data(), static_cast<std::size_t>(length)));
    if (target == targets.end() || found[target->second]) continue;
    if (fdinfo.get() < 0) fdinfo.reset(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!writes(fdinfo.get(), entry->d_name)) continue;
    if (!name) {
      const auto stat = read_stat(pid);
      name = stat ? stat->name : "?";
    }
    found[target->second] = Writer{pid, *name};
  }
}

// The text a descriptor's link shows for `path`: the absolute path, links
// resolved.
std::optional<std::string> link_text(const std::filesystem::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string text(resolved);
  ::free(resolved);
  return text;
}

}  // namespace

std::vector<std::optional<Writer>> writers_of(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::optional<Writer>> found(paths.size());
  std::vector<std::optional<std::string>> links(paths.size());
  std::unordered_map<std::string, std::size_t> targets;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    links[i] = link_text(paths[i]);
    if (links[i]) targets.emplace(*links[i], i);
  }
  if (targets.empty()) return found;
  for_each_process([&](pid_t pid) { note_writes(pid, targets, found); });
  // A file named twice has the writer found for its first name.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (links[i]) found[i] = found[targets.at(*links[i])];
  }
  return found;
}

std::optional<Writer> writer_of(const std::filesystem::path& path) { return writers_of({path}).front(); }

namespace {

/// What the kernel says to a read lease on a file.
enum class Lease {
  /// No process holds it open for writing.
  Granted,
  /// Some process holds it open for writing, or is opening it so.
  Refused,
  /// Gone, or no regular file: nothing writes a text into it.
  NoFile,
  /// No lease is given here (a file of another user, a file system without
  /// leases, a file this process may not read): the kernel said nothing.
  NotAsked,
};

/// The signal a lease break sends to the holder. A writer that opens the
/// file during the microseconds the lease is held breaks it, and the
/// default signal, SIGIO, would end the process; SIGURG is ignored unless
/// handled, so the lease is taken only while it is.
constexpr int BREAK_SIGNAL = SIGURG;

bool break_signal_ignored() {
  struct sigaction action {};
  if (::sigaction(BREAK_SIGNAL, nullptr, &action) != 0) return false;
  return (action.sa_flags & SA_SIGINFO) == 0 && (action.sa_handler == SIG_DFL || action.sa_handler == SIG_IGN);
}

bool gone(int error) { return error == ENOENT || error == ENOTDIR; }

/// Asks for a read lease on `path` and gives it back at once: a lease held
/// makes every opener for writing wait for it. A read lease is refused
/// only for writers (descriptors open for reading, this process's own
/// among them, do not count), and the descriptor it is asked on is closed
/// on every way out, which drops the lease should the giving back fail.
Lease ask_lease(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return gone(errno) ? Lease::NoFile : Lease::NotAsked;
  // Opening a FIFO or a device would reach its other end.
  if (!S_ISREG(status.st_mode)) return Lease::NoFile;
  if (!break_signal_ignored()) return Lease::NotAsked;
  // Not blocking: an open that would break another's lease fails instead.
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return gone(errno) ? Lease::NoFile : Lease::NotAsked;
  if (::fstat(fd.get(), &status) != 0) return Lease::NotAsked;
  // Replaced by something else since the look above.
  if (!S_ISREG(status.st_mode)) return Lease::NoFile;
  if (::fcntl(fd.get(), F_SETSIG, BREAK_SIGNAL) != 0) return Lease::NotAsked;
  if (::fcntl(fd.get(), F_SETLEASE, F_RDLCK) != 0) {
    return errno == EAGAIN || errno == EBUSY ? Lease::Refused : Lease::NotAsked;
  }
  ::fcntl(fd.get(), F_SETLEASE, F_UNLCK);
  return Lease::Granted;
}

}  // namespace

std::vector<bool> are_open_for_writing(const std::vector<std::filesystem::path>& paths) {
  std::vector<bool> held(paths.size(), false);
  std::vector<std::size_t> unanswered;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    switch (ask_lease(paths[i])) {
      case Lease::Granted:
      case Lease::NoFile:
        break;
      case Lease::Refused:
        held[i] = true;
        break;
      case Lease::NotAsked:
        unanswered.push_back(i);
        break;
    }
  }
  if (unanswered.empty()) return held;
  // One look at every process's open files for all the kernel left open.
  std::vector<std::filesystem::path> asked;
  asked.reserve(unanswered.size());
  for (std::size_t i : unanswered) asked.push_back(paths[i]);
  const auto writers = writers_of(asked);
  for (std::size_t k = 0; k < unanswered.size(); ++k) held[unanswered[k]] = writers[k].has_value();
  return held;
}

bool is_open_for_writing(const std::filesystem::path& path) { return are_open_for_writing({path}).front(); }

}  // namespace process
