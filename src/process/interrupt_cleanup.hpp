#pragma once
// What must not outlive the process when SIGINT, SIGTERM or SIGHUP ends it:
// a temporary file half written, a child's process group. Registered
// entries are undone by the signal handler (async-signal-safe: unlink and
// kill only), after which the signal takes its usual course. A process
// killed outright runs no handler: for that, `GroupSupervisor` ends the
// registered groups from a process of its own.

#include <signal.h>
#include <sys/types.h>

#include "process/descendants.hpp"
#include "process/stop_deadline.hpp"

namespace process::interrupt_cleanup {

/// A registered entry; releasing an invalid one does nothing.
struct Slot {
  int index = -1;
  bool valid() const { return index >= 0; }
};

/// Unlinks `path` (copied; at most 4095 bytes) if the process is ended by
/// SIGINT, SIGTERM or SIGHUP before the slot is released. An invalid slot
/// when every slot is taken or the path is too long.
Slot remove_file_on_interrupt(const char* path);

/// Sends SIGTERM to the process group `group` if the process is ended by
/// SIGINT, SIGTERM or SIGHUP before the slot is released; while a
/// `GroupSupervisor` runs, it also learns of the group.
Slot end_group_on_interrupt(pid_t group);

/// Forgets the entry: the file was renamed or removed, the group ended.
void release(Slot slot);

/// The signals that end the process with the registered entries undone.
sigset_t interrupt_signals();

/// Holds SIGINT, SIGTERM and SIGHUP back in this thread while alive, so
/// that a file or a child is made and registered with no moment in between.
class HeldInterrupts {
 public:
  HeldInterrupts();
  ~HeldInterrupts();
  HeldInterrupts(const HeldInterrupts&) = delete;
  HeldInterrupts& operator=(const HeldInterrupts&) = delete;
  /// The thread's signal mask from before.
  const sigset_t& previous() const { return previous_; }

 private:
  sigset_t previous_;
};

/// Releases its slot when it goes.
struct Registration {
  Slot slot;
  ~Registration() { release(slot); }
};

/// A small process, forked from this one, that kills with SIGKILL every
/// process group registered with `end_group_on_interrupt` and not yet
/// released as soon as this process is gone, whatever ended it: it holds
/// one end of a socket whose other end only this process has, and the
/// kernel closes that end when this process dies. Start it while the
/// process has a single thread; groups registered before it started are
/// not known to it. Given `marked` (an environment entry, "NAME=VALUE", of
/// at most 255 bytes), it then also kills every process whose environment
/// holds it, which finds a descendant that left its group and session. At
/// most one runs at a time.
///
/// Ended by this process (its destructor), it waits for those it kills only
/// until the deadline of this process's stop, whose last pass it is; when
/// this process vanishes, its pass is the whole stop and waits for
/// `STOP_PATIENCE`.
class GroupSupervisor {
 public:
  /// Forks the supervisor; without one (fork failed) nothing else changes.
  /// `stop`, when given, must outlive it; `signal` sends the kills of
  /// marked processes.
  explicit GroupSupervisor(const char* marked = nullptr, StopDeadline* stop = nullptr,
                           descendants::SignalSender signal = send_signal);
  /// Tells the supervisor the stop's deadline (set now if no pass has
  /// asked for it yet), closes this process's end, so the supervisor ends,
  /// and reaps it.
  ~GroupSupervisor();
  GroupSupervisor(const GroupSupervisor&) = delete;
  GroupSupervisor& operator=(const GroupSupervisor&) = delete;

  /// The supervisor's process id, or -1 when none started.
  pid_t id() const { return pid_; }

 private:
  pid_t pid_ = -1;
  StopDeadline* stop_;
};

}  // namespace process::interrupt_cleanup
