#include "process/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "process/descendants.hpp"
#include "process/interrupt_cleanup.hpp"
#include "process/pidfd.hpp"

extern char** environ;

namespace process {

bool ExitStatus::success() const { return WIFEXITED(raw) && WEXITSTATUS(raw) == 0; }

std::optional<int> ExitStatus::code() const {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  return std::nullopt;
}

std::optional<int> ExitStatus::signal() const {
  if (WIFSIGNALED(raw)) return WTERMSIG(raw);
  return std::nullopt;
}

std::string ExitStatus::text() const {
  if (const std::optional<int> number = signal()) {
    std::string out = "signal: " + std::to_string(*number);
    if (const char* name = ::sigabbrev_np(*number)) out += " (SIG" + std::string(name) + ")";
    if (WCOREDUMP(raw)) out += " (core dumped)";
    return out;
  }
  return "exit status: " + std::to_string(WEXITSTATUS(raw));
}

bool ChildKiller::stop() {
  if (child_ == nullptr) return true;
  (void)child_->kill();
  const auto deadline = stop_ != nullptr ? stop_->get() : reaping::Clock::now() + STOP_PATIENCE;
  const auto status = child_->wait_until(deadline);
  // Members of the group that outlived the leader.
  (void)child_->kill();
  child_ = nullptr;
  return status && status->has_value();
}

base::CommandError os_error(int errnum) {
  return base::CommandError(std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")");
}

Child::Child(Child&& other) noexcept
    : pid_(other.pid_), pidfd_(std::move(other.pidfd_)), status_(other.status_), group_slot_(other.group_slot_) {
  other.pid_ = -1;
  other.group_slot_ = {};
}

Child& Child::operator=(Child&& other) noexcept {
  pid_ = other.pid_;
  pidfd_ = std::move(other.pidfd_);
  status_ = other.status_;
  group_slot_ = other.group_slot_;
  other.pid_ = -1;
  other.group_slot_ = {};
  return *this;
}

void Child::reaped(int raw) {
  status_ = ExitStatus{raw};
  interrupt_cleanup::release(group_slot_);
  group_slot_ = {};
}

base::Result<std::optional<ExitStatus>> Child::wait_until(reaping::Clock::time_point deadline) {
  if (status_) return std::optional<ExitStatus>(status_);
  const auto got = reaping::wait(pid_, deadline);
  if (!got) return std::optional<ExitStatus>();
  if (got->error != 0) return os_error(got->error);
  reaped(got->raw);
  return std::optional<ExitStatus>(status_);
}

base::Result<ExitStatus> Child::wait() {
  if (status_) return *status_;
  const auto got = reaping::wait(pid_, std::nullopt);
  if (got->error != 0) return os_error(got->error);
  reaped(got->raw);
  return *status_;
}

base::Result<std::optional<ExitStatus>> Child::try_wait() { return wait_until(reaping::Clock::time_point::min()); }

base::Result<void> Child::kill() {
  if (pid_ <= 0) return {};
  // Every child leads its own group, so this also reaches what it started
  // (a shell's commands). While the leader is unreaped the group's id is
  // its own; once it is reaped, the id may be taken by a new group, and the
  // members left are found one by one.
  int failed = 0;
  const bool unreaped = reaping::while_unreaped(pid_, status_.has_value(), [&] {
    if (::kill(-pid_, SIGKILL) < 0) failed = errno;
  });
  if (!unreaped) descendants::signal_group(pid_, SIGKILL);
  // None left, or none ours to signal, is no error.
  if (failed != 0 && failed != ESRCH && failed != EPERM) return os_error(failed);
  return {};
}

namespace {

// The limit on open files from before `raise_open_file_limit`, which
// children get back; set once, before any child is started from a thread.
std::atomic<bool> limit_raised{false};
rlimit limit_before{};

}  // namespace

void raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  const rlimit before = limit;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit_before = before;
  limit_raised.store(true, std::memory_order_release);
}

namespace {

// Closes the descriptors it holds when it goes out of scope.
struct Fds {
  std::vector<int> fds;
  ~Fds() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
};

struct Started {
  pid_t pid;
  int out = -1;  // read ends of the pipes, or -1
  int err = -1;
  interrupt_cleanup::Slot slot{};  // the child's group, ended on an interrupt
  base::UniqueFd pidfd{};
};

// Which descriptor a standard stream of the child is made from: -1 keeps
// the parent's, -2 opens /dev/null.
constexpr int INHERIT = -1;
constexpr int DEV_NULL = -2;

// Reports errno to the parent and ends the child.
[[noreturn]] void fail_child(int report) {
  int error = errno;
  (void)!::write(report, &error, sizeof error);
  ::_exit(127);
}

// Runs in the child between fork and exec, so async-signal-safe calls only.
// The child leads a process group of its own, which kiv signals when it is
// interrupted, and gets SIGTERM should kiv die first; a failure is written
// to `report` as an errno.
[[noreturn]] void exec_child(const std::array<int, 3>& sources, const char* working_dir, const char* program,
                             char* const* argv, char* const* envp, pid_t parent, const sigset_t& mask,
                             int report) {
  auto fail = [report] { fail_child(report); };
  ::setpgid(0, 0);
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) fail();
  // The parent may have gone before the death signal was asked for.
  if (::getppid() != parent) ::_exit(127);
  for (int fd = 0; fd < 3; ++fd) {
    if (sources[fd] == DEV_NULL) {
      int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null < 0 || ::dup2(null, fd) < 0) fail();
      ::close(null);
    } else if (sources[fd] != INHERIT) {
      if (::dup2(sources[fd], fd) < 0) fail();
    }
  }
  if (working_dir != nullptr && ::chdir(working_dir) != 0) fail();
  if (limit_raised.load(std::memory_order_acquire)) (void)::setrlimit(RLIMIT_NOFILE, &limit_before);
  // The child starts with no signal blocked and the usual dispositions,
  // whatever kiv blocks, ignores or handles (SIGPIPE, the signals a command
  // waits for on a descriptor, its interrupt handlers).
  for (int signal_number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(signal_number, SIG_DFL);
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  ::execve(program, argv, envp);
  fail_child(report);
}

// A program named without a slash is looked for on PATH, as a shell would;
// searched here, as the child may call only async-signal-safe functions.
std::string search_path(const std::string& program) {
  if (program.empty() || program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const std::size_t colon = rest.find(':');
    std::string directory(rest.substr(0, colon));
    if (directory.empty()) directory = ".";
    std::string candidate = directory + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return program;
    rest.remove_prefix(colon + 1);
  }
}

base::Result<Started> start(const Command& command) {
  // Pipe ends are close-on-exec, so no other child inherits them; dup2 in
  // the child clears the flag on the copy it makes.
  Fds parent_ends, child_ends;
  std::array<int, 3> read_ends{-1, -1, -1};
  std::array<int, 3> sources{INHERIT, INHERIT, INHERIT};
  const std::array<Stdio, 3> streams{command.in, command.out, command.err};
  for (int fd = 0; fd < 3; ++fd) {
    switch (streams[fd]) {
      case Stdio::Inherit:
        break;
      case Stdio::Null:
        sources[fd] = DEV_NULL;
        break;
      case Stdio::Pipe: {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) < 0) return os_error(errno);
        int parent = fd == 0 ? p[1] : p[0];
        int child = fd == 0 ? p[0] : p[1];
        parent_ends.fds.push_back(parent);
        child_ends.fds.push_back(child);
        read_ends[fd] = parent;
        sources[fd] = child;
        break;
      }
    }
  }

  std::vector<std::string> args;
  args.push_back(command.program.string());
  args.insert(args.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> added;
  for (const auto& [name, value] : command.env) added.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with("NODE_OPTIONS=")) continue;
    const bool replaced = std::any_of(command.env.begin(), command.env.end(), [&](const auto& variable) {
      return entry.size() > variable.first.size() && entry.starts_with(variable.first) &&
             entry[variable.first.size()] == '=';
    });
    if (!replaced) envp.push_back(*e);
  }
  for (auto& entry : added) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const char* working_dir = command.working_dir.empty() ? nullptr : command.working_dir.c_str();
  const std::string program = search_path(command.program.string());
  sigset_t no_signals;
  sigemptyset(&no_signals);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) < 0) return os_error(errno);
  Fds report_ends{{report[0], report[1]}};
  // Interrupts wait until the child is registered, so that none ends kiv
  // with the child left unknown; a reaper waits until it is tracked and its
  // descriptor is open, so that the descriptor is its own.
  pid_t pid;
  int fork_error;
  interrupt_cleanup::Slot slot;
  base::UniqueFd pidfd;
  {
    reaping::ForkLock unreaped;
    interrupt_cleanup::HeldInterrupts held;
    const pid_t parent = ::getpid();
    pid = ::fork();
    if (pid == 0) {
      exec_child(sources, working_dir, program.c_str(), argv.data(), envp.data(), parent, no_signals, report[1]);
    }
    fork_error = errno;
    if (pid > 0) {
      ::setpgid(pid, pid);  // also here, so that the group exists before it is signalled
      slot = interrupt_cleanup::end_group_on_interrupt(pid);
      unreaped.track(pid);
      pidfd = open_pidfd(pid);
    }
  }
  if (pid < 0) return os_error(fork_error);
  ::close(report[1]);
  report_ends.fds[1] = -1;
  int child_error = 0;
  ssize_t got;
  while ((got = ::read(report[0], &child_error, sizeof child_error)) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    interrupt_cleanup::release(slot);
    (void)reaping::wait(pid, std::nullopt);
    return os_error(child_error);
  }

  Started started{pid};
  started.slot = slot;
  started.pidfd = std::move(pidfd);
  for (std::size_t i = 0; i < parent_ends.fds.size(); ++i) {
    int fd = parent_ends.fds[i];
    if (fd == read_ends[1]) started.out = fd;
    if (fd == read_ends[2]) started.err = fd;
    if (fd == read_ends[0]) ::close(fd);  // no caller writes to the child's input
    parent_ends.fds[i] = -1;
  }
  return started;
}

}  // namespace

base::Result<Child> spawn(const Command& command) {
  auto started = start(command);
  if (!started) return std::move(started).error();
  if (started->out >= 0) ::close(started->out);
  if (started->err >= 0) ::close(started->err);
  return Child(started->pid, started->slot, std::move(started->pidfd));
}

base::Result<Cancel> Cancel::create() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) < 0) return os_error(errno);
  return Cancel(base::UniqueFd(ends[0]), base::UniqueFd(ends[1]));
}

void Cancel::raise() const {
  const char byte = 1;
  // A full pipe is raised already.
  while (::write(write_.get(), &byte, 1) < 0 && errno == EINTR) {
  }
}

bool Cancel::raised() const {
  pollfd p{read_.get(), POLLIN, 0};
  while (::poll(&p, 1, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return (p.revents & POLLIN) != 0;
}

base::Result<Output> run_to_end(Command command, const Cancel* cancel) {
  command.out = Stdio::Pipe;
  command.err = Stdio::Pipe;
  auto started = start(command);
  if (!started) return std::move(started).error();
  Child child(started->pid, started->slot, std::move(started->pidfd));
  Output output;
  std::array<pollfd, 3> fds{pollfd{started->out, POLLIN, 0}, pollfd{started->err, POLLIN, 0},
                            pollfd{cancel != nullptr ? cancel->fd() : -1, POLLIN, 0}};
  std::array<std::string*, 2> sinks{&output.out, &output.err};
  int read_error = 0;
  bool cancelled = false;
  std::array<char, 65536> buffer;
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      read_error = errno;
      break;
    }
    if (fds[2].revents != 0) {
      cancelled = true;
      (void)child.kill();
      break;
    }
    for (std::size_t i = 0; i < sinks.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0) read_error = errno;
      ::close(fds[i].fd);
      fds[i].fd = -1;  // poll skips negative descriptors
    }
    if (read_error != 0) break;
  }
  for (std::size_t i = 0; i < sinks.size(); ++i) {
    if (fds[i].fd >= 0) ::close(fds[i].fd);
  }
  // Reap the child even when reading failed, so no zombie is left.
  auto status = child.wait();
  if (cancelled) {
    (void)child.kill();  // what is left of its group
    return base::CommandError(std::string(CANCELLED_MESSAGE));
  }
  if (read_error != 0) return os_error(read_error);
  if (!status) return std::move(status).error();
  output.status = *status;
  return output;
}

}  // namespace process
