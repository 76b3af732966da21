#include "base/descendants.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>

namespace base::descendants {

namespace {

// Calls `visit` with each process id listed in /proc, reading the directory
// with the bare system call into a buffer on the stack.
template <typename Visit>
void for_each_process(Visit visit) {
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return;
  alignas(8) char buffer[8192];
  for (;;) {
    const long got = ::syscall(SYS_getdents64, proc, buffer, sizeof buffer);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      // linux_dirent64: inode, offset, record length, type, name.
      unsigned short length = 0;
      std::memcpy(&length, buffer + at + 16, sizeof length);
      const char* name = buffer + at + 19;
      pid_t pid = 0;
      bool number = *name != '\0';
      for (const char* c = name; *c != '\0' && number; ++c) {
        number = *c >= '0' && *c <= '9';
        pid = pid * 10 + (*c - '0');
      }
      if (number && pid > 0) visit(pid);
      at += length;
    }
  }
  ::close(proc);
}

// The parent of `pid` from /proc/<pid>/stat, or 0 when it is gone.
pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name, in parentheses, may hold anything: fields follow its last ')'.
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return 0;
  std::istringstream fields(stat.substr(name_end + 1));
  char state = 0;
  pid_t parent = 0;
  fields >> state >> parent;
  return parent;
}

// Rounds of a millisecond in which the processes killed may end.
constexpr int MAX_IDLE_ROUNDS = 2000;

void pause_briefly() {
  const timespec pause{0, 1000000};
  ::nanosleep(&pause, nullptr);
}

}  // namespace

bool adopt_orphans() { return ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }

std::vector<pid_t> below(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for_each_process([&](pid_t pid) {
    if (const pid_t parent = parent_of(pid); parent > 0) children.emplace(parent, pid);
  });
  std::vector<pid_t> found;
  std::vector<pid_t> pending{root};
  while (!pending.empty()) {
    const pid_t next = pending.back();
    pending.pop_back();
    const auto [first, last] = children.equal_range(next);
    for (auto it = first; it != last; ++it) {
      found.push_back(it->second);
      pending.push_back(it->second);
    }
  }
  return found;
}

void end_all(pid_t spared) {
  const pid_t self = ::getpid();
  // Each round kills a whole tree as it stands; what it started meanwhile,
  // or what its dying parents hand over, is found by the next.
  int idle_rounds = 0;
  for (;;) {
    std::vector<pid_t> found = below(self);
    if (spared > 0) {
      const std::vector<pid_t> kept = below(spared);
      std::erase_if(found, [&](pid_t pid) {
        return pid == spared || std::find(kept.begin(), kept.end(), pid) != kept.end();
      });
    }
    if (found.empty()) return;
    // Those this process may not signal are left to their owner.
    std::erase_if(found, [](pid_t pid) { return ::kill(pid, SIGKILL) != 0 && errno == EPERM; });
    bool reaped = false;
    for (pid_t pid : found) {
      if (parent_of(pid) != self) continue;
      // Not blocking: one stuck in the kernel must not hold this process.
      pid_t waited;
      while ((waited = ::waitpid(pid, nullptr, WNOHANG)) < 0 && errno == EINTR) {
      }
      if (waited > 0) reaped = true;
    }
    // None was ours yet: their parents are still dying. One that never
    // dies (stuck in the kernel) does not keep this process for long.
    if (reaped) {
      idle_rounds = 0;
    } else if (++idle_rounds > MAX_IDLE_ROUNDS) {
      return;
    } else {
      pause_briefly();
    }
  }
}

std::string mark_environment() {
  std::random_device random;
  const std::string name = "KIV_DEV_RUN_" + std::to_string(::getpid()) + "_" + std::to_string(random());
  ::setenv(name.c_str(), "1", 1);
  return name + "=1";
}

bool has_variable(pid_t pid, const char* entry) {
  char path[32] = "/proc/";
  char digits[16];
  int count = 0;
  for (unsigned value = static_cast<unsigned>(pid); count == 0 || value > 0; value /= 10) {
    digits[count++] = static_cast<char>('0' + value % 10);
  }
  char* at = path + 6;
  while (count > 0) *at++ = digits[--count];
  std::memcpy(at, "/environ", 9);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Matches `entry` and its terminating NUL at the start of each NUL-ended
  // entry, across reads; `matched` is -1 within an entry that differs.
  const std::size_t length = std::strlen(entry) + 1;
  long matched = 0;
  bool found = false;
  char buffer[4096];
  for (ssize_t got; !found && (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (ssize_t i = 0; i < got && !found; ++i) {
      const char c = buffer[i];
      if (matched >= 0 && c == entry[matched]) {
        found = static_cast<std::size_t>(++matched) == length;
      } else {
        matched = c == '\0' ? 0 : -1;
      }
    }
  }
  ::close(fd);
  return found;
}

void kill_marked(const char* entry) {
  const pid_t self = ::getpid();
  // A killed process shows an empty environment once it has let go of its
  // memory; until then it is found, and killed, again.
  for (int round = 0; round <= MAX_IDLE_ROUNDS; ++round) {
    bool any = false;
    for_each_process([&](pid_t pid) {
      if (pid == self || !has_variable(pid, entry)) return;
      any = ::kill(pid, SIGKILL) == 0 || errno != EPERM || any;
    });
    if (!any) return;
    pause_briefly();
  }
}

}  // namespace base::descendants
