#include "cli/dev.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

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

base::Result<void> run_build_command(const std::string& text) {
  echo(text);
  auto output = process::run_to_end(shell_command(text));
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

// Once the stop has begun, a second interrupt ends kiv at once, whatever
// the stop still waits for; the supervisor then ends what kiv started.
class SecondInterrupt {
 public:
  explicit SecondInterrupt(int signals) : signals_(signals) {}
  ~SecondInterrupt() {
    if (!watcher_.joinable()) return;
    const char done = 1;
    (void)!::write(wake_[1], &done, 1);
    watcher_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  SecondInterrupt(const SecondInterrupt&) = delete;
  SecondInterrupt& operator=(const SecondInterrupt&) = delete;

  /// Watches from now on, until released.
  void watch() {
    if (signals_ < 0 || watcher_.joinable() || ::pipe2(wake_, O_CLOEXEC) != 0) return;
    watcher_ = std::thread([this] {
      std::array<pollfd, 2> fds{pollfd{signals_, POLLIN, 0}, pollfd{wake_[0], POLLIN, 0}};
      while (::poll(fds.data(), fds.size(), -1) < 0 && errno == EINTR) {
      }
      if (fds[0].revents != 0 && fds[1].revents == 0) {
        terminal::eprint("Interrupted again: kiv dev ends at once\n");
        ::_exit(130);
      }
    });
  }

 private:
  int signals_;
  int wake_[2] = {-1, -1};
  std::thread watcher_;
};

enum class Ending { Interrupt, AppServer, Tailwind };

// Waits for ctrl-c, SIGTERM or SIGHUP (on `signals`, -1 when it could not
// be set up, which counts as an interrupt) or the end of either child. Of
// events ready together, a random one counts.
base::Result<void> wait_for_end(int signals, Child& app_server, Child& tailwind) {
  if (signals < 0) return {};
  // Without process descriptors the children are looked at now and then.
  const int timeout = app_server.pidfd() < 0 || tailwind.pidfd() < 0 ? 100 : -1;
  std::minstd_rand random(std::random_device{}());
  for (;;) {
    std::array<pollfd, 3> fds{pollfd{signals, POLLIN, 0}, pollfd{app_server.pidfd(), POLLIN, 0},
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
      if (i == 0) {
        // Taken, so that the descriptor waits for the next one.
        signalfd_siginfo taken{};
        (void)!::read(signals, &taken, sizeof taken);
        return {};
      }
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
  SecondInterrupt second_interrupt(signals.get());
  // Every adopted orphan is reaped as it ends, or a long session would
  // fill the process table with zombies; the first thread, so that every
  // later one leaves SIGCHLD to it.
  const process::Reaper reaper{supervisor.id()};
  // All that is left below kiv is ended after the children, however dev
  // stops, while the reaper still runs.
  DescendantsEnder descendants_ender{supervisor.id(), stop};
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
        auto built = ::dev::build_first_css(root.directory, input, &cancel);
        if (!built) return std::move(built).error();
        first_css = std::move(built).value();
        return first_css->css;
      },
      terminal::eprint);
  if (!compiled) return std::move(compiled).error();
  const std::vector<std::string>& commands = target.compile_and_run();
  if (commands.empty()) {
    return base::CommandError("No commands found in compile_and_run", {missing_commands_hint(target.name)});
  }
  for (std::size_t i = 0; i + 1 < commands.size(); ++i) {
    if (auto built = run_build_command(commands[i]); !built) return built;
  }

  echo(commands.back());
  terminal::print("\n");
  auto app_command = shell_command(commands.back());
  app_command.env = {{"KIV_DEV_MODE", "enabled"}, {"KIV_DEV_SERVER", served_url(host, bound_port(listener.get()))}};
  auto app_server = process::spawn(app_command);
  if (!app_server) return std::move(app_server).error();
  ChildKiller app_killer(app_server.value(), stop);

  auto setup = ::dev::execute(root, std::move(compiled->program), std::move(*first_css), stop);
  if (!setup) return std::move(setup).error();
  ChildKiller tailwind_killer(setup->tailwind_watcher, stop);

  auto server = ::dev::Server::serve(listener.release(), std::move(setup->router), setup->state, 2);
  if (!server) return base::CommandError("Dev server error: " + server.error().message());

  base::Result<void> result = wait_for_end(signals.get(), app_server.value(), setup->tailwind_watcher);
  // The stop starts here.
  (void)stop.get();
  second_interrupt.watch();
  server.value()->stop();
  app_killer.stop();
  tailwind_killer.stop();
  return result;
}

base::Result<void> run_command(const std::optional<std::string>& projectdir, const std::string& host,
                                 std::uint16_t port) {
  const auto start = std::chrono::steady_clock::now();
  auto root = projectdir ? project::ProjectRoot::from(*projectdir) : project::ProjectRoot::find_upwards(".");
  if (!root) return std::move(root).error();
  return run_dev_server(root.value(), host, port, start);
}

}  // namespace cli::dev_command
