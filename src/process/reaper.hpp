#pragma once
// Who waits for this process's children. Without a `Reaper` each owner of
// a child waits for it itself. A process that takes in the orphans of its
// descendants (see `descendants::adopt_orphans`) gets children it never
// started, and each becomes a zombie when it ends until someone waits for
// it: while a `Reaper` runs, it alone waits, reaping every child as it
// ends and keeping the statuses of the children started here (tracked)
// until their owners ask.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <thread>

#include "base/unique_fd.hpp"

namespace process {

/// The thread that reaps every child. At most one runs at a time. It takes
/// SIGCHLD through a descriptor, so the signal is blocked in the thread
/// that makes the reaper and in every thread started from it afterwards:
/// make it before other threads start, with the signals the program takes
/// as events blocked already (its thread inherits the mask).
class Reaper {
 public:
  /// Starts the thread; `known` are children started before it whose
  /// statuses are kept (they were tracked by no spawn).
  explicit Reaper(std::initializer_list<pid_t> known = {});
  /// Stops the thread; children that end afterwards are waited for by
  /// their owners again, and those waiting are woken to do so. A thread
  /// whose wait for events fails stops in the same way by itself.
  ~Reaper();
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;

 private:
  void run();

  base::UniqueFd child_signals_;
  /// Wakes the thread to stop, when the pipe could be made; it also looks
  /// at `stopping_` now and then.
  base::UniqueFd stop_read_;
  base::UniqueFd stop_write_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

namespace reaping {

using Clock = std::chrono::steady_clock;

/// Held while a child is forked and tracked, so that a running reaper
/// cannot reap it before it is known, nor before a descriptor for it is
/// opened.
class ForkLock {
 public:
  ForkLock();
  /// Keeps the status of `pid` for its owner once it is reaped, and drops
  /// one kept for an earlier child with that pid, which is not its own.
  void track(pid_t pid);

 private:
  std::unique_lock<std::mutex> lock_;
};

/// How a wait for a child ended: its raw wait status, or the errno of a
/// failed wait (no such child).
struct Reaped {
  int raw = 0;
  int error = 0;
};

/// Waits for the end of the tracked (or own) child `pid` at most until
/// `deadline` (nothing: as long as it takes; `now` or earlier: not at all);
/// nothing when it has not ended by then.
std::optional<Reaped> wait(pid_t pid, std::optional<Clock::time_point> deadline);

/// Runs `action` and returns true if `pid` has not been reaped yet, with
/// reaping held off meanwhile: while the child is unreaped its pid (and the
/// id of the process group it leads) cannot be taken by another process.
/// `reaped_by_owner` says whether the owner reaped it itself.
template <typename Action>
bool while_unreaped(pid_t pid, bool reaped_by_owner, Action&& action);

/// Whether a reaper runs.
bool running();

namespace detail {
std::unique_lock<std::mutex> lock();
bool unreaped(pid_t pid, bool reaped_by_owner);
}  // namespace detail

template <typename Action>
bool while_unreaped(pid_t pid, bool reaped_by_owner, Action&& action) {
  const auto held = detail::lock();
  if (!detail::unreaped(pid, reaped_by_owner)) return false;
  action();
  return true;
}

}  // namespace reaping

}  // namespace process
