#pragma once
// What /proc tells of a process: its state, parent, group and start time,
// read from /proc/<pid>/stat without allocating, so that a process forked
// from one with several threads may ask.

#include <sys/types.h>

#include <optional>

namespace process {

/// The fields of /proc/<pid>/stat that process control needs.
struct ProcStat {
  /// 'R', 'S', 'D', 'Z', 'T', ...
  char state = '?';
  pid_t parent = 0;
  pid_t group = 0;
  /// In clock ticks since boot: a pid and its start time name one process
  /// for good, since a reused pid starts later.
  unsigned long long start_time = 0;
  /// The command name, cut to its first 15 bytes as the kernel keeps it.
  char name[16] = {};
};

/// The stat of `pid`, or nothing when it is gone or cannot be read.
std::optional<ProcStat> read_stat(pid_t pid);

/// Writes "/proc/<pid>/<leaf>" into `path` (at least 48 bytes) with no
/// allocation.
void proc_path(char* path, pid_t pid, const char* leaf);

/// Whether `pid` is a process seen running: not stopped, not gone. One this
/// process cannot see is not known to run.
bool seen_running(pid_t pid);

/// Calls `visit(pid, context)` with each process listed in /proc, reading
/// the directory with the bare system call into a buffer on the stack.
void for_each_process(void (*visit)(pid_t, void*), void* context);

/// The same with any callable, still with no allocation.
template <typename Visit>
void for_each_process(Visit&& visit) {
  for_each_process([](pid_t pid, void* context) { (*static_cast<Visit*>(context))(pid); },
                   static_cast<void*>(&visit));
}

}  // namespace process
