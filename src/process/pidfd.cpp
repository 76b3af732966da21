#include "process/pidfd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "process/proc_stat.hpp"

namespace process {

namespace {

// Set once a call finds the kernel without process descriptors.
std::atomic<bool> no_pidfds{false};

}  // namespace

base::UniqueFd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  if (pid > 0 && !no_pidfds.load(std::memory_order_relaxed)) {
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
      (void)::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
      return base::UniqueFd(static_cast<int>(fd));
    }
    if (errno == ENOSYS) no_pidfds.store(true, std::memory_order_relaxed);
  }
#else
  (void)pid;
#endif
  return base::UniqueFd();
}

CheckedPidfd open_checked(pid_t pid, unsigned long long start_time) {
  CheckedPidfd checked{open_pidfd(pid)};
  // Read after the open: if this is still the process that started then,
  // the descriptor is its own.
  const auto stat = read_stat(pid);
  checked.ok = stat && stat->start_time == start_time;
  if (!checked.ok) checked.fd.reset();
  return checked;
}

int send_signal(int pidfd, pid_t pid, int signal) {
#ifdef SYS_pidfd_send_signal
  if (pidfd >= 0) {
    if (::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0) return 0;
    if (errno != ENOSYS) return errno;
  }
#else
  (void)pidfd;
#endif
  return ::kill(pid, signal) == 0 ? 0 : errno;
}

bool has_ended(int pidfd) {
  if (pidfd < 0) return false;
  pollfd p{pidfd, POLLIN, 0};
  while (::poll(&p, 1, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return (p.revents & POLLIN) != 0;
}

}  // namespace process
