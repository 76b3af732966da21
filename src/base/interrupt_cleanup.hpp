#pragma once
// What must not outlive the process when SIGINT or SIGTERM ends it: a
// temporary file half written, a child's process group. Registered entries
// are undone by the signal handler (async-signal-safe: unlink and kill
// only), after which the signal takes its usual course.

#include <signal.h>
#include <sys/types.h>

namespace common::interrupt_cleanup {

/// A registered entry; releasing an invalid one does nothing.
struct Slot {
  int index = -1;
  bool valid() const { return index >= 0; }
};

/// Unlinks `path` (copied; at most 4095 bytes) if the process is ended by
/// SIGINT or SIGTERM before the slot is released. An invalid slot when every
/// slot is taken or the path is too long.
Slot remove_file_on_interrupt(const char* path);

/// Sends SIGTERM to the process group `group` if the process is ended by
/// SIGINT or SIGTERM before the slot is released.
Slot end_group_on_interrupt(pid_t group);

/// Forgets the entry: the file was renamed or removed, the group ended.
void release(Slot slot);

/// Holds SIGINT and SIGTERM back in this thread while alive, so that a file
/// or a child is made and registered with no moment in between.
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

}  // namespace common::interrupt_cleanup
