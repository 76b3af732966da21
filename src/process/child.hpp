#pragma once
// Child processes: starting one with its streams wired as asked,
// collecting its output, and the handle of a long-running one.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/unique_fd.hpp"
#include "process/interrupt_cleanup.hpp"
#include "process/reaper.hpp"
#include "process/stop_deadline.hpp"

namespace process {

/// How a child process ended: its raw wait status.
struct ExitStatus {
  int raw = 0;

  /// Ended normally with exit code 0.
  bool success() const;
  /// The exit code, when it ended normally.
  std::optional<int> code() const;
  /// The signal that ended it, when one did.
  std::optional<int> signal() const;
  /// "exit status: N", or "signal: N (SIGNAME)" with " (core dumped)" when
  /// a core was written.
  std::string text() const;
};

/// A started child process. Releasing the handle neither stops nor reaps the
/// child: its owner kills it and waits for it explicitly (through the
/// `Reaper` while one runs).
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  /// A child whose process group is ended on an interrupt (SIGINT, SIGTERM,
  /// SIGHUP) until it is reaped, with its process descriptor (or none).
  Child(pid_t pid, interrupt_cleanup::Slot group, base::UniqueFd pidfd)
      : pid_(pid), pidfd_(std::move(pidfd)), group_slot_(group) {}
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() = default;

  /// The child's process id.
  pid_t id() const { return pid_; }
  /// A descriptor that becomes readable once the child has ended, or -1
  /// where the kernel has none.
  int pidfd() const { return pidfd_.get(); }
  /// Blocks until the child has ended; later calls return the same status.
  base::Result<ExitStatus> wait();
  /// The exit status once the child has ended, waiting at most until
  /// `deadline`.
  base::Result<std::optional<ExitStatus>> wait_until(reaping::Clock::time_point deadline);
  /// The exit status if the child has ended, without blocking.
  base::Result<std::optional<ExitStatus>> try_wait();
  /// Sends SIGKILL to the child's process group, which it leads, and so
  /// also to what the child started in it. After the child has been reaped,
  /// what is left of the group is found member by member (see
  /// `descendants::signal_group`).
  base::Result<void> kill();

 private:
  void reaped(int raw);

  pid_t pid_;
  base::UniqueFd pidfd_;
  std::optional<ExitStatus> status_;
  /// The child's process group while kiv would end it on an interrupt.
  interrupt_cleanup::Slot group_slot_{};
};

/// Kills a child's process group and reaps the child when it goes out of
/// scope, unless released first: for a child that must not outlive the
/// command or the setup that started it.
class ChildKiller {
 public:
  /// Waits for the killed child until `stop`'s deadline, which the other
  /// passes of the same stop share.
  ChildKiller(Child& child, StopDeadline& stop) : child_(&child), stop_(&stop) {}
  /// Waits for the killed child for `STOP_PATIENCE` from the kill.
  explicit ChildKiller(Child& child) : child_(&child) {}
  ChildKiller(const ChildKiller&) = delete;
  ChildKiller& operator=(const ChildKiller&) = delete;
  ~ChildKiller() { stop(); }

  /// Kills the child now and waits for its end until the deadline, then
  /// kills what is left of its group; later calls do nothing. Whether the
  /// child was reaped.
  bool stop();
  /// Leaves the child running, for an owner that stops it itself.
  void release() { child_ = nullptr; }

 private:
  Child* child_;
  StopDeadline* stop_ = nullptr;
};

/// Where a standard stream of a child goes.
enum class Stdio { Inherit, Null, Pipe };

/// What to start: the program, its arguments and its streams. The child's
/// environment is the program's own without NODE_OPTIONS, which a program
/// built on Node honours (a preload given there would run inside it).
struct Command {
  std::filesystem::path program{};
  std::vector<std::string> args{};
  /// Empty: the program's own working directory.
  std::filesystem::path working_dir{};
  Stdio in = Stdio::Inherit;
  Stdio out = Stdio::Inherit;
  Stdio err = Stdio::Inherit;
  /// Variables set in the child's environment, over the inherited ones.
  std::vector<std::pair<std::string, std::string>> env{};
};

/// The end and the captured streams of a child run to completion.
struct Output {
  ExitStatus status;
  std::string out;
  std::string err;
};

/// Starts the command; a failure to start is the operating system's error.
/// The child leads its own process group, which gets SIGTERM when SIGINT,
/// SIGTERM or SIGHUP ends kiv and SIGKILL from a running `GroupSupervisor`
/// when kiv is killed outright; it gets SIGTERM itself should the thread
/// that started it end first (so start long-lived children from a thread
/// that lives as long as they should).
base::Result<Child> spawn(const Command& command);

/// A flag that one thread raises to end another's work early: a run of a
/// child nobody needs any more. Raised once, it stays raised.
class Cancel {
 public:
  static base::Result<Cancel> create();
  /// Raises the flag; safe from any thread, any number of times.
  void raise() const;
  bool raised() const;
  /// Readable once the flag is raised, for poll().
  int fd() const { return read_.get(); }

 private:
  Cancel(base::UniqueFd read, base::UniqueFd write) : read_(std::move(read)), write_(std::move(write)) {}
  base::UniqueFd read_;
  base::UniqueFd write_;
};

/// What a run ended by a raised `Cancel` yields.
inline constexpr std::string_view CANCELLED_MESSAGE = "Cancelled";

/// Runs the command with standard output and error on pipes, reading both
/// together so that a child filling one pipe cannot block, and waits for it.
/// Once `cancel` (when given) is raised, the child's group is killed and
/// reaped and the run fails with `CANCELLED_MESSAGE`.
base::Result<Output> run_to_end(Command command, const Cancel* cancel = nullptr);

/// Raises this process's soft limit on open files to its hard limit, for a
/// server that holds many connections. Children started afterwards get the
/// soft limit from before, as programs made for the usual limit expect
/// (select() cannot take descriptors beyond 1,023).
void raise_open_file_limit();

/// The operating system's error `errnum` as a command error:
/// "No such file or directory (os error 2)".
base::CommandError os_error(int errnum);

}  // namespace process
