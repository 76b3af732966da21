#include "process/reaper.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <set>
#include <system_error>

namespace process {

namespace {

// What the reaper shares with the owners of children, under `mutex`.
struct Table {
  std::mutex mutex;
  std::condition_variable reaped;
  bool running = false;
  // Tracked children not reaped yet, and the statuses of those reaped that
  // their owners have not asked for.
  std::set<pid_t> tracked;
  std::map<pid_t, int> statuses;
};

Table& table() {
  static Table shared;
  return shared;
}

// Reaps every child that has ended; with `table().mutex` held.
void reap_ended(Table& shared) {
  int raw = 0;
  pid_t pid;
  bool any = false;
  while ((pid = ::waitpid(-1, &raw, WNOHANG)) > 0 || (pid < 0 && errno == EINTR)) {
    if (pid < 0) continue;
    if (shared.tracked.erase(pid) > 0) shared.statuses[pid] = raw;
    any = true;
  }
  if (any) shared.reaped.notify_all();
}

// How long a wait may sleep before it looks again, when no reaper wakes it.
constexpr std::chrono::milliseconds OWN_WAIT_STEP{2};

// The reaper has stopped: what ended meanwhile is reaped now, later ends
// are the owners' again, and those who wait are told. With
// `table().mutex` held.
void stopped(Table& shared) {
  reap_ended(shared);
  shared.running = false;
  shared.tracked.clear();
  shared.reaped.notify_all();
}

}  // namespace

Reaper::Reaper(std::initializer_list<pid_t> known) {
  sigset_t child_signal;
  sigemptyset(&child_signal);
  sigaddset(&child_signal, SIGCHLD);
  ::pthread_sigmask(SIG_BLOCK, &child_signal, nullptr);
  child_signals_.reset(::signalfd(-1, &child_signal, SFD_CLOEXEC | SFD_NONBLOCK));
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) == 0) {
    stop_read_.reset(ends[0]);
    stop_write_.reset(ends[1]);
  }
  Table& shared = table();
  {
    const std::lock_guard held(shared.mutex);
    shared.running = true;
    for (const pid_t pid : known) {
      shared.tracked.insert(pid);
      shared.statuses.erase(pid);
    }
  }
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread: the owners wait for their children themselves.
    const std::lock_guard held(shared.mutex);
    stopped(shared);
  }
}

Reaper::~Reaper() {
  stopping_.store(true);
  const char byte = 0;
  if (stop_write_.get() >= 0) {
    while (::write(stop_write_.get(), &byte, 1) < 0 && errno == EINTR) {
    }
  }
  // The thread ran the stop itself. Running it again here, when the owners
  // already wait for their children themselves, would take and drop the
  // status of one that ended in between.
  if (thread_.joinable()) thread_.join();
}

void Reaper::run() {
  Table& shared = table();
  while (!stopping_.load()) {
    {
      const std::lock_guard held(shared.mutex);
      reap_ended(shared);
    }
    // SIGCHLD wakes it, and the stop pipe. The timeout covers descriptors
    // that could not be made, and a thread started before the signal was
    // blocked, which may take the signal instead: an end is then reaped
    // within a second.
    pollfd fds[2] = {{child_signals_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
    const int timeout = child_signals_.get() < 0 || stop_read_.get() < 0 ? 10 : 1000;
    if (::poll(fds, 2, timeout) < 0 && errno != EINTR) break;
    if (fds[1].revents != 0) break;
    signalfd_siginfo info;
    while (::read(child_signals_.get(), &info, sizeof info) > 0) {
    }
  }
  // However the loop ended, the owners wait for their children from now on.
  const std::lock_guard held(shared.mutex);
  stopped(shared);
}

namespace reaping {

ForkLock::ForkLock() : lock_(table().mutex) {}

void ForkLock::track(pid_t pid) {
  Table& shared = table();
  shared.statuses.erase(pid);
  if (shared.running) shared.tracked.insert(pid);
}

bool running() {
  const std::lock_guard held(table().mutex);
  return table().running;
}

std::optional<Reaped> wait(pid_t pid, std::optional<Clock::time_point> deadline) {
  Table& shared = table();
  std::unique_lock held(shared.mutex);
  for (;;) {
    if (const auto found = shared.statuses.find(pid); found != shared.statuses.end()) {
      const int raw = found->second;
      shared.statuses.erase(found);
      return Reaped{raw, 0};
    }
    if (shared.running) {
      if (!shared.tracked.contains(pid)) return Reaped{0, ECHILD};
      if (!deadline) {
        shared.reaped.wait(held);
      } else if (shared.reaped.wait_until(held, *deadline) == std::cv_status::timeout &&
                 !shared.statuses.contains(pid)) {
        return std::nullopt;
      }
      continue;
    }
    // No reaper: the owner waits itself, outside the lock, so that a reaper
    // may start meanwhile.
    held.unlock();
    int raw = 0;
    const int flags = deadline ? WNOHANG : 0;
    pid_t got;
    while ((got = ::waitpid(pid, &raw, flags)) < 0 && errno == EINTR) {
    }
    if (got == pid) return Reaped{raw, 0};
    if (got < 0) return Reaped{0, errno};
    if (Clock::now() >= *deadline) return std::nullopt;
    std::this_thread::sleep_for(OWN_WAIT_STEP);
    held.lock();
  }
}

namespace detail {

std::unique_lock<std::mutex> lock() { return std::unique_lock(table().mutex); }

bool unreaped(pid_t pid, bool reaped_by_owner) {
  const Table& shared = table();
  if (reaped_by_owner || shared.statuses.contains(pid)) return false;
  return !shared.running || shared.tracked.contains(pid);
}

}  // namespace detail

}  // namespace reaping

}  // namespace process
