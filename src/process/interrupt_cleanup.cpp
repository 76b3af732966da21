#include "process/interrupt_cleanup.hpp"

#include "process/descendants.hpp"
#include "process/reaper.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace process::interrupt_cleanup {

namespace {

constexpr int SLOTS = 16;
constexpr std::size_t MAX_PATH_BYTES = 4096;
constexpr std::array<int, 3> SIGNALS{SIGINT, SIGTERM, SIGHUP};

// A slot is claimed (0 → 1) by a thread, filled, then published (→ 2);
// the handler reads only published slots.
struct Entry {
  std::atomic<int> state{0};
  pid_t group = 0;  // 0: a file
  char path[MAX_PATH_BYTES];
};

std::array<Entry, SLOTS> entries;
std::array<struct sigaction, SIGNALS.size()> previous_actions;
std::once_flag installed;

// This process's end of the supervisor's socket, or -1.
std::atomic<int> supervisor_socket{-1};

// What the supervisor is told: a group to end should this process vanish,
// one to forget, or the deadline of this process's stop.
enum class Told : std::int32_t { Forget, Add, Deadline };
struct Message {
  Told kind;
  std::int32_t group;
  // The deadline's count on the monotonic clock, which both processes share.
  std::int64_t deadline;
};

void tell(int fd, const Message& message) {
  // One packet each; a supervisor that is gone is no error.
  while (::send(fd, &message, sizeof message, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

void tell_supervisor(bool add, pid_t group) {
  const int fd = supervisor_socket.load(std::memory_order_acquire);
  if (fd < 0) return;
  tell(fd, Message{add ? Told::Add : Told::Forget, static_cast<std::int32_t>(group), 0});
}

void handle(int signal) {
  for (Entry& entry : entries) {
    if (entry.state.load(std::memory_order_acquire) != 2) continue;
    if (entry.group > 0) {
      ::kill(-entry.group, SIGTERM);
    } else {
      ::unlink(entry.path);
    }
  }
  // A handler installed before ours still runs; otherwise the signal ends
  // the process as it would have (a handler that wants siginfo is not
  // one of ours, and ends it too).
  const auto index = static_cast<std::size_t>(std::find(SIGNALS.begin(), SIGNALS.end(), signal) - SIGNALS.begin());
  const struct sigaction& previous = previous_actions[index];
  if ((previous.sa_flags & SA_SIGINFO) == 0) {
    if (previous.sa_handler == SIG_IGN) return;
    if (previous.sa_handler != SIG_DFL) {
      previous.sa_handler(signal);
      return;
    }
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void install() {
  struct sigaction action {};
  action.sa_handler = handle;
  action.sa_mask = interrupt_signals();
  for (std::size_t i = 0; i < SIGNALS.size(); ++i) ::sigaction(SIGNALS[i], &action, &previous_actions[i]);
}

Slot claim(pid_t group, const char* path) {
  std::size_t length = path == nullptr ? 0 : std::strlen(path);
  if (length >= MAX_PATH_BYTES) return {};
  std::call_once(installed, install);
  for (int i = 0; i < SLOTS; ++i) {
    int expected = 0;
    if (!entries[i].state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) continue;
    entries[i].group = group;
    if (path != nullptr) std::memcpy(entries[i].path, path, length + 1);
    entries[i].state.store(2, std::memory_order_release);
    if (group > 0) tell_supervisor(true, group);
    return Slot{i};
  }
  return {};
}

// Closes every descriptor from 3 on but `keep`, with no allocation: the
// forked supervisor may be a copy of a process whose other threads held
// the allocator's lock.
void close_all_but(int keep) {
  auto close_from_to = [](unsigned first, unsigned last) {
    if (first > last) return;
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, first, last, 0) == 0) return;
#endif
    rlimit limit{};
    const rlim_t end = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? std::min<rlim_t>(limit.rlim_cur, 1 << 20) : 1024;
    for (rlim_t fd = first; fd <= last && fd < end; ++fd) ::close(static_cast<int>(fd));
  };
  close_from_to(3, static_cast<unsigned>(keep) - 1);
  close_from_to(static_cast<unsigned>(keep) + 1, ~0U);
}

// The supervisor's whole life: it keeps the groups it is told of until this
// process's end of the socket closes, then kills what is left of them and
// every process that holds `marked`, when not empty, until the deadline it
// was told or, without one, for the whole patience.
[[noreturn]] void supervise(int socket, const char* marked, descendants::SignalSender signal) {
  // Clear of the standard descriptors, which are pointed at the null device.
  if (socket <= 2) socket = ::fcntl(socket, F_DUPFD, 3);
  if (socket < 0) ::_exit(1);
  // A session of its own: what ends kiv's job as a whole (the terminal's
  // hangup, a kill of kiv's process group) does not reach it; only the
  // socket may end it.
  (void)::setsid();
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGPIPE}) ::signal(signal_number, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  (void)::prctl(PR_SET_NAME, "kiv supervisor");
  // It must hold nothing of kiv's: not the listening socket, not a pipe
  // whose reader waits for its end.
  if (const int null = ::open("/dev/null", O_RDWR); null >= 0) {
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    if (null > 2) ::close(null);
  }
  close_all_but(socket);
  // No more groups are registered at once than there are slots.
  std::array<pid_t, SLOTS> groups{};
  using Clock = std::chrono::steady_clock;
  bool told_deadline = false;
  Clock::time_point deadline{};
  for (;;) {
    Message message{};
    const ssize_t got = ::recv(socket, &message, sizeof message, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof message)) break;
    if (message.kind == Told::Deadline) {
      told_deadline = true;
      deadline = Clock::time_point(Clock::duration(message.deadline));
      continue;
    }
    const bool add = message.kind == Told::Add;
    const auto found = std::find(groups.begin(), groups.end(), add ? 0 : message.group);
    if (found != groups.end()) *found = add ? message.group : 0;
  }
  for (pid_t group : groups) {
    if (group > 0) ::kill(-group, SIGKILL);
  }
  if (!told_deadline) deadline = Clock::now() + STOP_PATIENCE;
  if (*marked != '\0') descendants::kill_marked(marked, deadline, signal);
  ::_exit(0);
}

}  // namespace

Slot remove_file_on_interrupt(const char* path) { return claim(0, path); }

Slot end_group_on_interrupt(pid_t group) { return group > 0 ? claim(group, nullptr) : Slot{}; }

void release(Slot slot) {
  if (!slot.valid() || slot.index >= SLOTS) return;
  Entry& entry = entries[static_cast<std::size_t>(slot.index)];
  if (entry.group > 0) tell_supervisor(false, entry.group);
  entry.state.store(0, std::memory_order_release);
}

sigset_t interrupt_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal_number : SIGNALS) sigaddset(&signals, signal_number);
  return signals;
}

HeldInterrupts::HeldInterrupts() {
  const sigset_t interrupts = interrupt_signals();
  ::pthread_sigmask(SIG_BLOCK, &interrupts, &previous_);
}

HeldInterrupts::~HeldInterrupts() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

GroupSupervisor::GroupSupervisor(const char* marked, StopDeadline* stop, descendants::SignalSender signal)
    : stop_(stop) {
  if (supervisor_socket.load() >= 0) return;
  // Copied before the fork, so that the supervisor needs nothing of the caller's.
  std::array<char, 256> mark{};
  if (marked != nullptr && std::strlen(marked) < mark.size()) std::strcpy(mark.data(), marked);
  int ends[2];
  // Packets keep each message whole; close-on-exec keeps kiv's end out of
  // every child, or a child would hold the socket open after kiv is gone.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) < 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(ends[0]);
    supervise(ends[1], mark.data(), signal);
  }
  ::close(ends[1]);
  if (pid_ < 0) {
    ::close(ends[0]);
    return;
  }
  supervisor_socket.store(ends[0], std::memory_order_release);
}

GroupSupervisor::~GroupSupervisor() {
  if (pid_ < 0) return;
  const int fd = supervisor_socket.exchange(-1);
  if (fd >= 0) {
    if (stop_ != nullptr) tell(fd, Message{Told::Deadline, 0, stop_->get().time_since_epoch().count()});
    ::close(fd);
  }
  (void)reaping::wait(pid_, std::nullopt);
}

}  // namespace process::interrupt_cleanup
