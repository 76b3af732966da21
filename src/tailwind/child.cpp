/*
 * Starts child processes with posix_spawnp and collects how they end. Both entry points go through
 * start, which turns a Command into file actions, an argument list, an environment and spawn
 * attributes, and hands back the pid with the read ends of any output pipes. spawn closes those
 * ends and returns a Child for the caller to wait on or kill, while run_to_end drains both pipes
 * first and then reaps the child. A Child remembers its status once reaped, and wait, try_wait and
 * kill consult that before touching the pid.
 */
#include "tailwind/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

extern char** environ;

namespace tailwind_runner {

bool ExitStatus::success() const { return WIFEXITED(raw) && WEXITSTATUS(raw) == 0; }

// Empty for a child ended by a signal, which has no exit code; signal() then holds the number
// instead.
std::optional<int> ExitStatus::code() const {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  return std::nullopt;
}

std::optional<int> ExitStatus::signal() const {
  if (WIFSIGNALED(raw)) return WTERMSIG(raw);
  return std::nullopt;
}

// For errnum 2 the text is "No such file or directory (os error 2)".
common::CommandError os_error(int errnum) {
  return common::CommandError(std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")");
}

Child::Child(Child&& other) noexcept : pid_(other.pid_), group_(other.group_), status_(other.status_) {
  other.pid_ = -1;
}

Child& Child::operator=(Child&& other) noexcept {
  pid_ = other.pid_;
  group_ = other.group_;
  status_ = other.status_;
  other.pid_ = -1;
  return *this;
}

common::Result<ExitStatus> Child::wait() {
  // A child can be reaped once; a second waitpid would fail with ECHILD, so the stored status
  // answers later calls.
  if (status_) return *status_;
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0) {
    if (errno != EINTR) return os_error(errno);
  }
  status_ = ExitStatus{raw};
  return *status_;
}

common::Result<std::optional<ExitStatus>> Child::try_wait() {
  if (status_) return std::optional<ExitStatus>(status_);
  int raw = 0;
  pid_t got;
  while ((got = ::waitpid(pid_, &raw, WNOHANG)) < 0) {
    if (errno != EINTR) return os_error(errno);
  }
  // With WNOHANG, 0 means the child is still running: a success holding an empty optional,
  // distinct from an error.
  if (got == 0) return std::optional<ExitStatus>();
  status_ = ExitStatus{raw};
  return std::optional<ExitStatus>(status_);
}

common::Result<void> Child::kill() {
  if (group_ && pid_ > 0) {
    // The group outlives its leader while any member lives; none left is
    // no error.
    if (::kill(-pid_, SIGKILL) < 0 && errno != ESRCH && errno != EPERM) return os_error(errno);
    return {};
  }
  // Once reaped, the pid may belong to an unrelated process, so no signal is sent.
  if (status_) return {};
  // An ended but unreaped child is a zombie, so the pid cannot be reused yet.
  if (::kill(pid_, SIGKILL) < 0 && errno != ESRCH) return os_error(errno);
  return {};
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
  bool group = false;
  int out = -1;  // read ends of the pipes, or -1
  int err = -1;
};

common::Result<Started> start(const Command& command) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  struct ActionsGuard {
    posix_spawn_file_actions_t* a;
    ~ActionsGuard() { posix_spawn_file_actions_destroy(a); }
  } guard{&actions};

  // Pipe ends are close-on-exec, so no other child inherits them; dup2 in
  // the child clears the flag on the copy it makes.
  Fds parent_ends, child_ends;
  // Indexed by descriptor number. Slot 0 holds the write end of the input pipe despite the name;
  // slots 1 and 2 hold true read ends.
  std::array<int, 3> read_ends{-1, -1, -1};
  const std::array<Stdio, 3> streams{command.in, command.out, command.err};
  for (int fd = 0; fd < 3; ++fd) {
    switch (streams[fd]) {
      case Stdio::Inherit:
        break;
      case Stdio::Null:
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stdio::Pipe: {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) < 0) return os_error(errno);
        int parent = fd == 0 ? p[1] : p[0];
        int child = fd == 0 ? p[0] : p[1];
        parent_ends.fds.push_back(parent);
        child_ends.fds.push_back(child);
        read_ends[fd] = parent;
        posix_spawn_file_actions_adddup2(&actions, child, fd);
        break;
      }
    }
  }
  if (!command.working_dir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, command.working_dir.c_str());
  }

  // The strings are all in place before pointers to them are taken, since growing the vector later
  // would leave argv dangling; `added` and envp follow the same order.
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
    // Drops the inherited value only; a NODE_OPTIONS set in command.env is still added below.
    if (entry.starts_with("NODE_OPTIONS=")) continue;
    // The '=' check keeps longer names apart: a variable PATH replaces "PATH=/bin" but not
    // "PATHEXT=x", where index 4 holds 'E'. The size test keeps that index in range.
    const bool replaced = std::any_of(command.env.begin(), command.env.end(), [&](const auto& variable) {
      return entry.size() > variable.first.size() && entry.starts_with(variable.first) &&
             entry[variable.first.size()] == '=';
    });
    if (!replaced) envp.push_back(*e);
  }
  for (auto& entry : added) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // The child starts with no signal blocked and the usual dispositions,
  // whatever this process blocks or ignores (SIGPIPE, or the signals a
  // command waits for).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  struct AttributesGuard {
    posix_spawnattr_t* a;
    ~AttributesGuard() { posix_spawnattr_destroy(a); }
  } attributes_guard{&attributes};
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal_number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, signal_number);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (command.own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 makes the child leader of a new group whose id is its own pid, which is why
    // Child::kill can signal -pid_.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  posix_spawnattr_setflags(&attributes, flags);

  pid_t pid;
  // posix_spawnp returns the error number itself, so rc is reported rather than errno.
  int rc = ::posix_spawnp(&pid, command.program.c_str(), &actions, &attributes, argv.data(), envp.data());
  if (rc != 0) return os_error(rc);

  Started started{pid};
  started.group = command.own_group;
  // Ownership passes to `started`: setting an entry to -1 stops the guard from closing it.
  // child_ends keeps its entries and closes them on return, without which the readers would never
  // see end of file.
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

common::Result<Child> spawn(const Command& command) {
  auto started = start(command);
  if (!started) return std::move(started).error();
  if (started->out >= 0) ::close(started->out);
  if (started->err >= 0) ::close(started->err);
  return Child(started->pid, started->group);
}

// Overrides the caller's choice for both output streams; command.in is kept.
common::Result<Output> run_to_end(Command command) {
  command.out = Stdio::Pipe;
  command.err = Stdio::Pipe;
  auto started = start(command);
  if (!started) return std::move(started).error();
  Child child(started->pid);
  Output output;
  std::array<pollfd, 2> fds{pollfd{started->out, POLLIN, 0}, pollfd{started->err, POLLIN, 0}};
  std::array<std::string*, 2> sinks{&output.out, &output.err};
  int read_error = 0;
  std::array<char, 65536> buffer;
  // Both pipes are drained together, because a child blocked on one full pipe while this side
  // waited on the other would never finish.
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      read_error = errno;
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
        continue;
      }
      // Reached at end of file (n is 0) or on a real error; either way this pipe is done.
      if (n < 0) read_error = errno;
      ::close(fds[i].fd);
      fds[i].fd = -1;  // poll skips negative descriptors
    }
    if (read_error != 0) break;
  }
  // After a failure, pipes may still be open. Closing them before the wait matters: a child still
  // writing then gets SIGPIPE or EPIPE instead of blocking on a full pipe.
  for (auto& p : fds) {
    if (p.fd >= 0) ::close(p.fd);
  }
  // Reap the child even when reading failed, so no zombie is left.
  auto status = child.wait();
  // A read error outranks the exit status, since the collected output would be incomplete.
  if (read_error != 0) return os_error(read_error);
  if (!status) return std::move(status).error();
  output.status = *status;
  return output;
}

}  // namespace tailwind_runner
