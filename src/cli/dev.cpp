#include "cli/dev.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/common.hpp"
#include "base/unique_fd.hpp"
#include "cli/compile.hpp"
#include "cli/entry.hpp"
#include "dev/app_state.hpp"
#include "dev/server.hpp"
#include "dev/setup.hpp"
#include "process/child.hpp"
#include "process/descendants.hpp"
#include "process/interrupt_cleanup.hpp"
#include "process/reaper.hpp"
#include "process/stop_deadline.hpp"
#include "terminal/style.hpp"

namespace cli::dev_command {

namespace {

using process::Child;
using process::ChildKiller;
using base::UniqueFd;

process::Command shell_command(const std::string& text) {
  process::Command command{"sh", {"-c", text}};
  return command;
}

void echo(const std::string& text) {
  terminal::print("  " + terminal::green("→") + " " + terminal::dimmed(text) + "\n");
}

// A raised `cancel` kills the command with its process group.
base::Result<void> run_build_command(const std::string& text, const process::Cancel& cancel) {
  echo(text);
  auto output = process::run_to_end(shell_command(text), &cancel);
  if (!output) return std::move(output).error();
  if (!output->out.empty()) terminal::print("\n" + base::lossy_utf8(output->out) + "\n");
  if (!output->err.empty()) terminal::eprint("\n" + base::lossy_utf8(output->err) + "\n");
  if (!output->status.success()) return base::CommandError("Command failed: " + text);
  return {};
}

// "host:port", with an IPv6 host in brackets.
std::string host_and_port(const std::string& host, std::string_view port) {
  const bool bare_ipv6 = host.find(':') != std::string::npos && !host.starts_with('[');
  return (bare_ipv6 ? "[" + host + "]" : host) + ":" + std::string(port);
}

// The address the application server is told to load the script from.
std::string served_url(const std::string& host, std::uint16_t port) {
  return "http://" + host_and_port(host, std::to_string(port));
}

std::uint16_t bound_port(int socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) < 0) return 0;
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

// Where the list goes, with one command that starts a typical server of
// the target's language: a fresh `kiv init` leaves the list empty.
std::string missing_commands_hint(const std::string& target) {
  const std::string example = target == "go"           ? "go run ."
                              : target == "python"     ? "python3 app.py"
                              : target == "typescript" ? "npx tsx server.ts"
                                                       : "node server.js";
  return "Add the commands that build and start your server to [target." + target +
         "] in kiv.toml, e.g. compile_and_run = [\"" + example + "\"]";
}

void report_left(pid_t pid, const char* name, process::descendants::LeftBecause why) {
  const char* reason = why == process::descendants::LeftBecause::NotOurs ? "which kiv may not signal"
                                                                          : "which did not end when killed";
  terminal::eprint(terminal::yellow("warning", terminal::Stream::Stderr) + ": left running: pid " +
                   std::to_string(pid) + " (" + name + "), " + reason + "\n");
}

// Ends, when it goes, every process below kiv but the supervisor, by the
// stop's deadline.
struct DescendantsEnder {
  pid_t spared;
  process::StopDeadline& stop;
  ~DescendantsEnder() {
    process::descendants::EndOptions options;
    options.patience = stop.remaining();
    options.left = report_left;
    process::descendants::end_all(spared, options);
  }
};

// The interrupts (ctrl-c, SIGTERM and the hangup of a closed terminal),
// taken from their descriptor (-1 when it could not be made, which counts
// as one at once) by a thread of their own from kiv dev's first step to its
// last, so that none waits for the setup: the first asks for the stop,
// which starts its deadline and raises `requested`, watched by every wait
// of the setup and by the wait for the end. A second one, or the first
// once the stop has begun, ends kiv at once; so does the deadline when the
// setup is still busy then (a compile does not look at the request). The
// supervisor then ends what kiv started.
class Interrupts {
 public:
  Interrupts(int signals, process::Cancel requested, process::StopDeadline& stop)
      : signals_(signals), requested_(std::move(requested)), stop_(stop) {
    if (signals_ < 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
      request();
      return;
    }
    watcher_ = std::thread([this] { watch(); });
  }
  ~Interrupts() {
    if (!watcher_.joinable()) return;
    const char done = 1;
    (void)!::write(wake_[1], &done, 1);
    watcher_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  Interrupts(const Interrupts&) = delete;
  Interrupts& operator=(const Interrupts&) = delete;

  /// Raised once the stop is asked for.
  const process::Cancel& requested() const { return requested_; }
  bool stop_requested() const { return requested_.raised(); }

  /// Raises `also` with the request (at once if it came already) until
  /// the returned link goes.
  class Link {
   public:
    Link(Interrupts& owner, const process::Cancel& also) : owner_(owner), also_(&also) {
      const std::lock_guard held(owner_.mutex_);
      owner_.linked_.push_back(also_);
      if (owner_.requested_.raised()) also_->raise();
    }
    ~Link() {
      const std::lock_guard held(owner_.mutex_);
      std::erase(owner_.linked_, also_);
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

   private:
    Interrupts& owner_;
    const process::Cancel* also_;
  };

  /// The stop has begun: each of its passes waits only until the deadline,
  /// so from now on only an interrupt ends kiv at once.
  void stopping() { stopping_.store(true, std::memory_order_release); }

 private:
  void request() {
    (void)stop_.get();
    const std::lock_guard held(mutex_);
    requested_.raise();
    for (const process::Cancel* also : linked_) also->raise();
  }

  [[noreturn]] static void end_at_once(const std::string& why) {
    terminal::eprint(why + ": kiv dev ends at once\n");
    ::_exit(130);
  }

  void watch() {
    for (;;) {
      // Once asked for, the stop has its deadline to begin.
      int timeout = -1;
      if (requested_.raised() && !stopping_.load(std::memory_order_acquire)) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(stop_.get() - std::chrono::steady_clock::now());
        timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
      }
      std::array<pollfd, 2> fds{pollfd{signals_, POLLIN, 0}, pollfd{wake_[0], POLLIN, 0}};
      const int ready = ::poll(fds.data(), fds.size(), timeout);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || fds[1].revents != 0) return;
      if (ready == 0) {
        if (stopping_.load(std::memory_order_acquire)) continue;
        end_at_once("Interrupted, and the setup still runs after " +
                    std::to_string(process::STOP_PATIENCE.count() / 1000) + " s");
      }
      signalfd_siginfo taken{};
      if (::read(signals_, &taken, sizeof taken) != static_cast<ssize_t>(sizeof taken)) continue;
      if (requested_.raised() || stopping_.load(std::memory_order_acquire)) end_at_once("Interrupted again");
      request();
    }
  }

  int signals_;
  process::Cancel requested_;
  process::StopDeadline& stop_;
  std::mutex mutex_;
  std::vector<const process::Cancel*> linked_;
  std::atomic<bool> stopping_{false};
  int wake_[2] = {-1, -1};
  std::thread watcher_;  // last: it starts once the rest is made
};

enum class Ending { Interrupt, AppServer, Tailwind };

// Waits for the request to stop (readable `requested`) or the end of
// either child. Of events ready together, a random one counts.
base::Result<void> wait_for_end(int requested, Child& app_server, Child& tailwind) {
  // Without process descriptors the children are looked at now and then.
  const int timeout = app_server.pidfd() < 0 || tailwind.pidfd() < 0 ? 100 : -1;
  std::minstd_rand random(std::random_device{}());
  for (;;) {
    std::array<pollfd, 3> fds{pollfd{requested, POLLIN, 0}, pollfd{app_server.pidfd(), POLLIN, 0},
                              pollfd{tailwind.pidfd(), POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return {};
    std::array<bool, 3> ready{fds[0].revents != 0, false, false};
    for (std::size_t i = 1; i < 3; ++i) {
      Child& child = i == 1 ? app_server : tailwind;
      // A readable descriptor: the child has ended, and the reaper is
      // about to hand over its status.
      if (fds[i].fd >= 0) {
        ready[i] = fds[i].revents != 0;
        continue;
      }
      auto status = child.try_wait();
      ready[i] = !status || status->has_value();
    }
    const std::size_t first = random() % 3;
    for (std::size_t k = 0; k < 3; ++k) {
      const std::size_t i = (first + k) % 3;
      if (!ready[i]) continue;
      if (i == 0) return {};
      Child& child = i == 1 ? app_server : tailwind;
      const std::string what = i == 1 ? "server" : "tailwind watcher";
      const std::string exited = i == 1 ? "Server" : "Tailwind watcher";
      auto status = child.wait();
      if (!status) return base::CommandError("Failed to wait for " + what + ": " + status.error().message());
      return base::CommandError(exited + " exited with status: " + status->text());
    }
  }
}

}  // namespace

base::Result<int> bind_listener(const std::string& address) {
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) return base::CommandError("invalid socket address");
  std::string host = address.substr(0, colon);
  const std::string port_text = address.substr(colon + 1);
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || error != std::errc() || end != port_text.data() + port_text.size()) {
    return base::CommandError("invalid port value");
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int failed = ::getaddrinfo(host.c_str(), port_text.c_str(), &hints, &found); failed != 0) {
    return base::CommandError(std::string("failed to lookup address information: ") + ::gai_strerror(failed));
  }
  std::optional<int> last;
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    UniqueFd socket(::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol));
    const int yes = 1;
    if (socket.get() >= 0 && ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0 &&
        ::bind(socket.get(), entry->ai_addr, entry->ai_addrlen) == 0 && ::listen(socket.get(), 1024) == 0) {
      ::freeaddrinfo(found);
      return socket.release();
    }
    last = errno;
  }
  ::freeaddrinfo(found);
  if (last == EADDRINUSE) {
    // The bare system error names neither the address nor the way out.
    return base::CommandError(
        host_and_port(host, port_text) +
            " is already in use, by another program or another kiv dev; pick another port with --port",
        {project::io_error(EADDRINUSE).message()});
  }
  if (last) return project::io_error(*last);
  return base::CommandError("could not resolve to any address");
}

namespace {

// Marks the start of the stop when it goes.
struct StopBegins {
  Interrupts& interrupts;
  ~StopBegins() { interrupts.stopping(); }
};

// Everything from the first compile until the stop, which ends each child
// it started (killed, and awaited until the stop's deadline) on its way out.
// A request to stop ends it with success, at once from any wait.
base::Result<void> set_up_and_serve(const project::ProjectRoot& root, const std::string& host, std::uint16_t port,
                                      std::chrono::steady_clock::time_point start, Interrupts& interrupts,
                                      process::StopDeadline& stop) {
  // The children and what stops them, declared first so that they go
  // last: the stop begins before any of them is ended.
  std::optional<Child> app_server;
  std::optional<ChildKiller> app_killer;
  std::optional<::dev::DevSetup> setup;
  std::optional<ChildKiller> tailwind_killer;
  const StopBegins stop_begins{interrupts};
  // One descriptor per open page and per request in flight.
  process::raise_open_file_limit();
  // What runs that were killed outright left behind.
  ::dev::TempDir::remove_abandoned(::dev::TempDir::base());
  // The server's own renders are never the development shell page; only
  // the application server is told to produce it.
  ::unsetenv("KIV_DEV_MODE");

  auto kiv_config = root.load_config();
  if (!kiv_config) return std::move(kiv_config).error();
  const auto target = kiv_config->get_target();
  const auto ready = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);

  auto listener_result = bind_listener(host + ":" + std::to_string(port));
  if (!listener_result) return std::move(listener_result).error();
  UniqueFd listener(listener_result.value());
  print_header("ready", static_cast<std::uint64_t>(ready.count()));

  // The modules, the Program and the CSS of this compile are the server's
  // first ones too: the project is read, checked and styled once.
  std::optional<::dev::FirstCss> first_css;
  auto compiled = compile::execute(
      root, kiv_config.value(), generators::builtin(),
      [&](const std::optional<std::filesystem::path>& input,
          const process::Cancel& cancel) -> base::Result<std::string> {
        const Interrupts::Link stopped_too(interrupts, cancel);
        auto built = ::dev::build_first_css(root.directory, input, &cancel);
        if (!built) return std::move(built).error();
        first_css = std::move(built).value();
        return first_css->css;
      },
      terminal::eprint);
  // The request counts first: what it cut short failed for it.
  if (interrupts.stop_requested()) return {};
  if (!compiled) return std::move(compiled).error();
  const std::vector<std::string>& commands = target.compile_and_run();
  if (commands.empty()) {
    return base::CommandError("No commands found in compile_and_run", {missing_commands_hint(target.name)});
  }
  for (std::size_t i = 0; i + 1 < commands.size(); ++i) {
    auto built = run_build_command(commands[i], interrupts.requested());
    if (interrupts.stop_requested()) return {};
    if (!built) return built;
  }

  echo(commands.back());
  terminal::print("\n");
  auto app_command = shell_command(commands.back());
  app_command.env = {{"KIV_DEV_MODE", "enabled"}, {"KIV_DEV_SERVER", served_url(host, bound_port(listener.get()))}};
  auto spawned = process::spawn(app_command);
  if (!spawned) return std::move(spawned).error();
  app_server.emplace(std::move(spawned).value());
  app_killer.emplace(*app_server, stop);

  auto set_up = ::dev::execute(root, std::move(compiled->program), std::move(*first_css), stop);
  if (!set_up) return std::move(set_up).error();
  setup.emplace(std::move(set_up).value());
  tailwind_killer.emplace(setup->tailwind_watcher, stop);

  auto server = ::dev::Server::serve(listener.release(), std::move(setup->router), setup->state, 2);
  if (!server) return base::CommandError("Dev server error: " + server.error().message());

  base::Result<void> result = wait_for_end(interrupts.requested().fd(), *app_server, setup->tailwind_watcher);
  // The stop starts here.
  (void)stop.get();
  interrupts.stopping();
  server.value()->stop();
  app_killer->stop();
  tailwind_killer->stop();
  return result;
}

}  // namespace

base::Result<void> run_dev_server(const project::ProjectRoot& root, const std::string& host, std::uint16_t port,
                                    std::chrono::steady_clock::time_point start) {
  // Every process started from here on carries the mark, so that the
  // supervisor finds what outlives a kiv killed outright, whichever group
  // or session it moved to.
  const std::string mark = process::descendants::mark_environment();
  // However dev stops, what it started is gone, or named, within one
  // patience from the stop's first pass: every pass, the supervisor's
  // included, waits only until this deadline.
  process::StopDeadline stop;
  // Forked while kiv still has one thread; it outlives every child, so it
  // is made first and goes last.
  process::interrupt_cleanup::GroupSupervisor supervisor(mark.c_str(), &stop);
  // While kiv runs, what a command starts in a session of its own comes
  // back to kiv when its parent ends.
  process::descendants::adopt_orphans();
  // Interrupts (ctrl-c, SIGTERM, and the hangup of a closed terminal) are
  // taken as events from here on; blocked before any thread exists, so
  // every thread leaves them to the descriptor. Children start with them
  // unblocked.
  const sigset_t ending = process::interrupt_cleanup::interrupt_signals();
  ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  UniqueFd signals(::signalfd(-1, &ending, SFD_CLOEXEC | SFD_NONBLOCK));
  auto requested = process::Cancel::create();
  if (!requested) return std::move(requested).error();
  // Every adopted orphan is reaped as it ends, or a long session would
  // fill the process table with zombies; the first thread, so that every
  // later one leaves SIGCHLD to it.
  const process::Reaper reaper{supervisor.id()};
  // Heard from now until kiv ends, the stop included.
  Interrupts interrupts(signals.get(), std::move(requested).value(), stop);
  // All that is left below kiv is ended after the children, however dev
  // stops, while the reaper still runs.
  DescendantsEnder descendants_ender{supervisor.id(), stop};
  return set_up_and_serve(root, host, port, start, interrupts, stop);
}

base::Result<void> run_command(const std::optional<std::string>& projectdir, const std::string& host,
                                 std::uint16_t port) {
  const auto start = std::chrono::steady_clock::now();
  auto root = projectdir ? project::ProjectRoot::from(*projectdir) : project::ProjectRoot::find_upwards(".");
  if (!root) return std::move(root).error();
  return run_dev_server(root.value(), host, port, start);
}

}  // namespace cli::dev_command
