#include "process/descendants.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <utility>

#include "process/pidfd.hpp"
#include "process/reaper.hpp"

namespace process::descendants {

namespace {

// Every process in one listing of /proc, with its stat.
std::vector<Seen> listing() {
  std::vector<Seen> all;
  for_each_process([&](pid_t pid) {
    if (const auto stat = read_stat(pid)) all.push_back(Seen{pid, *stat});
  });
  return all;
}

// The processes of `all` below `root`, each after its parent.
std::vector<Seen> below_in(const std::vector<Seen>& all, pid_t root) {
  std::multimap<pid_t, const Seen*> children;
  for (const Seen& seen : all) {
    if (seen.stat.parent > 0) children.emplace(seen.stat.parent, &seen);
  }
  std::vector<Seen> found;
  std::vector<pid_t> pending{root};
  while (!pending.empty()) {
    const pid_t next = pending.back();
    pending.pop_back();
    const auto [first, last] = children.equal_range(next);
    for (auto it = first; it != last; ++it) {
      found.push_back(*it->second);
      pending.push_back(it->second->pid);
    }
  }
  return found;
}

bool dead(const ProcStat& stat) { return stat.state == 'Z' || stat.state == 'X'; }

// A pause between rounds: long enough that a round's listing costs little
// beside it, short enough that a stop is not held up.
void pause_briefly() {
  const timespec pause{0, 2000000};
  ::nanosleep(&pause, nullptr);
}

}  // namespace

bool adopt_orphans() { return ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }

std::vector<Seen> below(pid_t root) { return below_in(listing(), root); }

void end_all(pid_t spared, const EndOptions& options) {
  const pid_t self = ::getpid();
  const auto signal = options.signal ? options.signal : send_signal;
  const auto deadline = std::chrono::steady_clock::now() + options.patience;
  // Each process by its pid and start time, which name it for good.
  using Key = std::pair<pid_t, unsigned long long>;
  std::set<Key> killed;
  std::set<Key> left;
  // Each round kills a whole tree as it stands; what it started meanwhile,
  // or what its dying parents hand over, is found by the next.
  for (;;) {
    const std::vector<Seen> all = listing();
    std::vector<Seen> found = below_in(all, self);
    if (spared > 0) {
      std::set<pid_t> kept{spared};
      for (const Seen& seen : below_in(all, spared)) kept.insert(seen.pid);
      std::erase_if(found, [&](const Seen& seen) { return kept.contains(seen.pid); });
    }
    std::vector<Seen> waiting;
    for (const Seen& seen : found) {
      const Key key{seen.pid, seen.stat.start_time};
      if (dead(seen.stat)) {
        // Ended; a child of this one is reaped by the reaper, or here.
        if (seen.stat.parent == self && !reaping::running()) (void)::waitpid(seen.pid, nullptr, WNOHANG);
        continue;
      }
      if (left.contains(key)) continue;
      if (!killed.contains(key)) {
        const CheckedPidfd checked = open_checked(seen.pid, seen.stat.start_time);
        if (!checked.ok) continue;  // gone since the listing
        const int failed = signal(checked.fd.get(), seen.pid, SIGKILL);
        if (failed == EPERM) {
          left.insert(key);
          if (options.left) options.left(seen.pid, seen.stat.name, LeftBecause::NotOurs);
          continue;
        }
        if (failed == ESRCH) continue;
        killed.insert(key);
      }
      waiting.push_back(seen);
    }
    if (waiting.empty()) return;
    if (std::chrono::steady_clock::now() >= deadline) {
      for (const Seen& seen : waiting) {
        if (options.left) options.left(seen.pid, seen.stat.name, LeftBecause::DidNotEnd);
      }
      return;
    }
    pause_briefly();
  }
}

void signal_group(pid_t group, int signal) {
  if (group <= 0) return;
  for (const Seen& seen : listing()) {
    if (seen.stat.group != group || dead(seen.stat)) continue;
    const CheckedPidfd checked = open_checked(seen.pid, seen.stat.start_time);
    if (checked.ok) (void)send_signal(checked.fd.get(), seen.pid, signal);
  }
}

std::string mark_environment() {
  std::random_device random;
  const std::string name = "KIV_DEV_RUN_" + std::to_string(::getpid()) + "_" + std::to_string(random());
  ::setenv(name.c_str(), "1", 1);
  return name + "=1";
}

bool has_variable(pid_t pid, const char* entry) {
  char path[48];
  proc_path(path, pid, "environ");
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

void kill_marked(const char* entry, std::chrono::steady_clock::time_point deadline, SignalSender signal) {
  struct Round {
    const char* entry;
    pid_t self;
    SignalSender signal;
    bool any;
  } round{entry, ::getpid(), signal, false};
  // A killed process shows an empty environment once it has let go of its
  // memory; until then it is found, and killed, again.
  do {
    round.any = false;
    for_each_process([&round](pid_t pid) {
      if (pid == round.self) return;
      // Opened before the look, so that the signal reaches the process
      // looked at or, if it is gone, none.
      const base::UniqueFd fd = open_pidfd(pid);
      if (!has_variable(pid, round.entry)) return;
      const int failed = round.signal(fd.get(), pid, SIGKILL);
      round.any = round.any || (failed != EPERM && failed != ESRCH);
    });
    if (!round.any) return;
    pause_briefly();
  } while (std::chrono::steady_clock::now() < deadline);
}

}  // namespace process::descendants
