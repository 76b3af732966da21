#pragma once
// The processes a command started, however far they went: a child that
// starts a session of its own leaves its process group, but not the tree
// of parents, once this process takes in the orphans of its descendants.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "process/pidfd.hpp"
#include "process/proc_stat.hpp"

namespace process::descendants {

/// Makes this process the one that the orphaned descendants are handed to
/// (instead of init), so that each stays in its tree. False where the
/// kernel refuses. Run a `Reaper` beside it, or the adopted become zombies.
bool adopt_orphans();

/// A process seen in one listing of /proc.
struct Seen {
  pid_t pid = 0;
  ProcStat stat;
};

/// The processes below `root` by their parents, zombies too, each after its
/// parent, from one listing of /proc; `root` itself is not among them.
std::vector<Seen> below(pid_t root);

/// Why a descendant is left running by `end_all`.
enum class LeftBecause {
  /// This process may not signal it (it runs as another user).
  NotOurs,
  /// It was killed and did not end in time (stuck in the kernel).
  DidNotEnd,
};

/// How `end_all` goes about it.
struct EndOptions {
  /// How long the descendants killed may take to end.
  std::chrono::milliseconds patience{5000};
  /// Sends a signal through the process descriptor `pidfd` (or to `pid`
  /// when it is -1); 0 or the errno. The default is `send_signal`.
  std::function<int(int pidfd, pid_t pid, int signal)> signal{};
  /// Told of each descendant left running, once.
  std::function<void(pid_t pid, const char* name, LeftBecause why)> left{};
};

/// Kills every process below this one but `spared` (and what is below it)
/// with SIGKILL, round by round with one listing of /proc each, until none
/// is left or `patience` has passed: with `adopt_orphans`, the children of
/// a killed process come to this one and are found by the next round. A
/// process it may not signal is told to `left` at once and not waited for;
/// one still there at the end is told as well. Each is signalled through
/// a descriptor opened and checked against the listing, so a pid taken by
/// another process meanwhile is not hit. Children that end are reaped
/// here unless a `Reaper` runs.
void end_all(pid_t spared, const EndOptions& options = {});

/// Sends `signal` to each process that one listing of /proc shows in the
/// process group `group`, zombies aside, through a descriptor checked
/// against the listing, so that no process that took one of their pids
/// since is hit. For a group whose leader was reaped: the kernel gives its
/// id to no other group while a member is left, but once none is, the
/// members of a group that took the id are signalled alike.
void signal_group(pid_t group, int signal);

/// A variable, unique to this process and this moment, that every process
/// started from here on inherits: "NAME=1". What outlives this process is
/// found by it (see `has_variable`).
std::string mark_environment();

/// Whether the environment process `pid` started with holds `entry` (as
/// made by `mark_environment`). Makes no allocation, so that a process
/// forked from one with several threads may call it.
bool has_variable(pid_t pid, const char* entry);

/// Sends a signal through a process descriptor (or to the pid when it is
/// -1), as `send_signal` does: 0 or the errno. A plain function, so that a
/// forked process may call it.
using SignalSender = int (*)(int pidfd, pid_t pid, int signal);

/// Kills with SIGKILL (sent by `signal`) every process but this one whose
/// environment holds `entry`, again until none is left or `deadline` has
/// passed, in one round at least. Makes no allocation.
void kill_marked(const char* entry, std::chrono::steady_clock::time_point deadline,
                 SignalSender signal = send_signal);

}  // namespace process::descendants
