#pragma once
// Process file descriptors: a descriptor that names one process for good,
// so that a signal sent through it cannot reach another process that took
// the same pid after the first one was reaped. Where the kernel has none
// (before Linux 5.3), the pid itself is used.

#include <sys/types.h>

#include "base/unique_fd.hpp"

namespace process {

/// A descriptor for `pid`, or none where the kernel has no process
/// descriptors or the process is gone. Open it only while `pid` is known to
/// be the process meant: a child not yet reaped, or a process whose start
/// time is checked again afterwards (see `open_checked`).
base::UniqueFd open_pidfd(pid_t pid);

/// A descriptor for `pid`, opened and then checked to be of the process
/// that started at `start_time` (in /proc's clock ticks): the process read
/// from a listing of /proc, and no later one that took its pid. `ok` is
/// false when that process is gone.
struct CheckedPidfd {
  base::UniqueFd fd;
  bool ok = false;
};
CheckedPidfd open_checked(pid_t pid, unsigned long long start_time);

/// Sends `signal` through `pidfd`, or to `pid` when `pidfd` is -1; 0, or
/// the errno of the failure (ESRCH: gone, EPERM: not ours to signal).
int send_signal(int pidfd, pid_t pid, int signal);

/// Whether `pidfd` tells that its process has ended (it may still wait to
/// be reaped), without blocking.
bool has_ended(int pidfd);

}  // namespace process
