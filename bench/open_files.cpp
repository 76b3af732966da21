// What asking whether a writer holds a module costs the language server,
// on an ordinary machine and on one where other processes hold 40,000
// files open (as a desktop with a browser and an IDE does). Prints:
//
// - the cost of one question in this process, for a file nobody writes:
//   `process::is_open_for_writing` (the kernel's read lease) and
//   `process::writer_of` (a look at every process's open files), medians,
//   without and with the 40,000 files; the same for 5,000 files at once
//   (`are_open_for_writing`, `writers_of`), as a checkout's burst asks;
// - for each kiv given, on the generated 1,000-module project: a one-file
//   save (the file written, then one workspace/didChangeWatchedFiles) until
//   its publication, median of 20, without and with the 40,000 files, and
//   the ratio of the two; the saves of the binaries alternate, in one run;
// - for each kiv given, without and with the 40,000 files: while another
//   process holds a module open for writing for 12 s (its new text written
//   at once), the server's CPU time in the first 9 s, the slowest hover
//   answered meanwhile (one each 100 ms), whether the held text was
//   published while held, and the time from the writer's close to the
//   publication of its text.
//
// Usage: bench_open_files [kiv ...]   (default: the kiv beside this program)

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#define LSP_CLIENT_FAILURE(message) (std::cerr << message << "\n", std::abort())
#define KIV_BINARY ""
#include "../tests/lsp/lsp_client.hpp"
#include "generated_project.hpp"
#include "process/open_writers.hpp"
#include "process/proc_stat.hpp"
#include "timing.hpp"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::ms_since;
using lsp_test::Json;
using namespace std::chrono_literals;

constexpr int kHeldFiles = 40000;
constexpr int kBulk = 5000;
constexpr int kModules = bench::kModules;

std::string uri(const fs::path& root, const std::string& module) {
  return "file://" + (root / (module + ".kiv")).string();
}

double median_ms(std::vector<double> times) { return bench::percentile(std::move(times), 0.5); }

fs::path temporary_directory(const std::string& label) {
  std::string pattern = "/tmp/kiv-bench-open-files-" + label + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return fs::canonical(pattern);
}

/// Processes that hold `count` temporary files open between them, each as
/// many as its limit of descriptors allows (raised as far as it may be),
/// until released.
class HeldFiles {
 public:
  explicit HeldFiles(int count) : directory_(temporary_directory("held")) {
    for (int i = 0; i < count; ++i) std::ofstream(directory_ / std::to_string(i));
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    rlimit wanted{static_cast<rlim_t>(count) + 64, std::max(limit.rlim_max, static_cast<rlim_t>(count) + 64)};
    // Root may raise the hard limit too; others stay below it.
    const rlim_t per_process = (::setrlimit(RLIMIT_NOFILE, &wanted) == 0 ? wanted.rlim_cur : limit.rlim_max) - 64;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    const pid_t parent = ::getpid();
    for (int first = 0; first < count; first += static_cast<int>(per_process)) {
      const int last = std::min(count, first + static_cast<int>(per_process));
      int ready[2];
      if (::pipe(ready) != 0) std::abort();
      std::fflush(stdout);
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(1);
        rlimit own{per_process + 64, std::max(limit.rlim_max, per_process + 64)};
        ::setrlimit(RLIMIT_NOFILE, &own);
        char opened = 'y';
        for (int i = first; i < last; ++i) {
          if (::open((directory_ / std::to_string(i)).c_str(), O_RDONLY | O_CLOEXEC) < 0) opened = 'n';
        }
        (void)!::write(ready[1], &opened, 1);
        while (true) ::pause();
      }
      ::close(ready[1]);
      char opened = 'n';
      if (::read(ready[0], &opened, 1) != 1 || opened != 'y') {
        std::fprintf(stderr, "a holder could not open its files\n");
        std::abort();
      }
      ::close(ready[0]);
      holders_.push_back(pid);
    }
  }
  ~HeldFiles() {
    for (pid_t pid : holders_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    fs::remove_all(directory_);
  }
  HeldFiles(const HeldFiles&) = delete;
  HeldFiles& operator=(const HeldFiles&) = delete;
  std::size_t processes() const { return holders_.size(); }

 private:
  fs::path directory_;
  std::vector<pid_t> holders_;
};

/// The medians of one question about `file`, in microseconds, and of one
/// question about all of `files` (as a burst of a checkout asks), in
/// milliseconds.
struct QuestionCost {
  double lease_us = 0, scan_us = 0, bulk_lease_ms = 0, bulk_scan_ms = 0;
};

QuestionCost question_cost(const fs::path& file, const std::vector<fs::path>& files) {
  QuestionCost cost;
  auto time = [&](int count, auto&& ask) {
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
      const auto start = Clock::now();
      if (ask()) std::abort();
      times.push_back(ms_since(start) * 1000);
    }
    return median_ms(times);
  };
  cost.lease_us = time(2000, [&] { return process::is_open_for_writing(file); });
  cost.scan_us = time(20, [&] { return process::writer_of(file).has_value(); });
  auto any = [](const auto& answers) {
    return std::any_of(answers.begin(), answers.end(), [](const auto& answer) { return bool(answer); });
  };
  cost.bulk_lease_ms = time(10, [&] { return any(process::are_open_for_writing(files)); }) / 1000;
  cost.bulk_scan_ms = time(10, [&] { return any(process::writers_of(files)); }) / 1000;
  return cost;
}

/// A `kiv lsp` on a project of its own, started and loaded.
class Server {
 public:
  explicit Server(const fs::path& kiv) : root_(temporary_directory("project")) {
    std::ofstream(root_ / "kiv.toml") << "[target.javascript]\noutput = \"out.js\"\n";
    fs::create_directories(root_ / "pages");
    std::ofstream(root_ / "base.kiv") << bench::base_module(0);
    for (int m = 0; m < kModules - 1; ++m) {
      std::ofstream(root_ / "pages" / ("p" + std::to_string(m) + ".kiv")) << bench::page_module(m);
    }
    server_ = std::make_unique<lsp_test::KivLsp>(root_, kiv.string());
    peer().request("initialize", Json{{"rootUri", "file://" + root_.string()}});
    peer().notify("initialized", Json::object());
    peer().diagnostics(kModules);
  }
  ~Server() {
    peer().request("shutdown", nullptr);
    peer().notify("exit", nullptr);
    server_->wait();
    server_.reset();
    fs::remove_all(root_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  lsp_test::Peer& peer() { return server_->peer(); }
  pid_t pid() const { return server_->pid(); }
  const fs::path& root() const { return root_; }

  /// Tells the server that the module file `module` changed.
  void changed(const std::string& module) {
    peer().notify("workspace/didChangeWatchedFiles",
                  Json{{"changes", {{{"uri", uri(root_, module)}, {"type", 2}}}}});
  }
  /// The next publication for `module`; the others are dropped.
  Json publication(const std::string& module) {
    while (true) {
      Json published = peer().notification("textDocument/publishDiagnostics");
      if (published["params"]["uri"] == uri(root_, module)) return published;
    }
  }
  /// A one-file save of a leaf module, until its publication.
  double save() {
    constexpr int kLeaf = kModules - 2;
    const std::string module = "pages/p" + std::to_string(kLeaf);
    std::ofstream(root_ / (module + ".kiv")) << bench::page_module(kLeaf) << "<!-- save " << ++saves_ << " -->\n";
    const auto start = Clock::now();
    changed(module);
    publication(module);
    return ms_since(start);
  }
  /// A hover on the first page, until its answer.
  double hover() {
    const auto start = Clock::now();
    const Json answer = peer().request(
        "textDocument/hover",
        Json{{"textDocument", {{"uri", uri(root_, "pages/p1")}}}, {"position", {{"line", 4}, {"character", 10}}}});
    if (answer["result"].is_null()) LSP_CLIENT_FAILURE("hover found nothing");
    return ms_since(start);
  }

 private:
  fs::path root_;
  std::unique_ptr<lsp_test::KivLsp> server_;
  int saves_ = 0;
};

/// The medians of 20 one-file saves on each server, alternating.
std::vector<double> time_saves(std::vector<std::unique_ptr<Server>>& servers) {
  std::vector<std::vector<double>> times(servers.size());
  for (int i = 0; i < 20; ++i) {
    for (std::size_t s = 0; s < servers.size(); ++s) times[s].push_back(servers[s]->save());
  }
  std::vector<double> medians;
  for (auto& each : times) medians.push_back(median_ms(each));
  return medians;
}

/// CPU time of `pid` so far, user and system, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command name, which may hold spaces.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stoull(field);
    if (i == 15) system = std::stoull(field);
  }
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct HeldWriteFigures {
  double cpu_s = 0, slowest_hover_ms = 0, close_to_publication_ms = 0;
  bool published_while_held = false;
};

/// Another process writes a new text into a module at once, holds the file
/// open for 12 s, then closes it.
HeldWriteFigures time_held_write(Server& server) {
  constexpr int kModule = kModules - 3;
  const std::string module = "pages/p" + std::to_string(kModule);
  const fs::path file = server.root() / (module + ".kiv");
  // An error the server shows once it takes the text in, new each time.
  static int writes = 0;
  const std::string text = bench::page_module(kModule) + "<x-held>{not_defined_" + std::to_string(++writes) +
                           "}</x-held>\n";
  int said[2];
  if (::pipe(said) != 0) std::abort();
  std::fflush(stdout);
  const pid_t parent = ::getpid();
  const pid_t writer = ::fork();
  if (writer == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(1);
    (void)!::write(said[1], "w", 1);
    ::sleep(12);
    ::close(fd);
    (void)!::write(said[1], "c", 1);
    ::_exit(0);
  }
  ::close(said[1]);
  char what = 0;
  if (::read(said[0], &what, 1) != 1 || what != 'w') std::abort();
  HeldWriteFigures figures;
  const double cpu_before = cpu_seconds(server.pid());
  const auto start = Clock::now();
  server.changed(module);
  while (Clock::now() - start < 9s) {
    figures.slowest_hover_ms = std::max(figures.slowest_hover_ms, server.hover());
    std::this_thread::sleep_for(100ms);
  }
  figures.cpu_s = cpu_seconds(server.pid()) - cpu_before;
  for (const Json& message : server.peer().pending()) {
    if (message.value("method", "") == "textDocument/publishDiagnostics" &&
        message["params"]["uri"] == uri(server.root(), module) &&
        message["params"]["diagnostics"].dump().find("not_defined_" + std::to_string(writes)) != std::string::npos) {
      figures.published_while_held = true;
    }
  }
  server.peer().pending().clear();
  if (::read(said[0], &what, 1) != 1 || what != 'c') std::abort();
  const auto closed = Clock::now();
  // No event for the close: the server looks at a held file again itself.
  while (server.publication(module)["params"]["diagnostics"].dump().find("not_defined_" + std::to_string(writes)) ==
         std::string::npos) {
  }
  figures.close_to_publication_ms = ms_since(closed);
  ::close(said[0]);
  ::waitpid(writer, nullptr, 0);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> binaries;
  for (int i = 1; i < argc; ++i) binaries.emplace_back(argv[i]);
  if (binaries.empty()) binaries.push_back(fs::canonical("/proc/self/exe").parent_path() / "kiv");

  const fs::path probe_directory = temporary_directory("probe");
  const fs::path probe = probe_directory / "page.kiv";
  std::ofstream(probe) << "<p>";
  std::vector<fs::path> probes;
  for (int i = 0; i < kBulk; ++i) {
    probes.push_back(probe_directory / ("p" + std::to_string(i) + ".kiv"));
    std::ofstream(probes.back()) << "<p>";
  }
  const QuestionCost cost_without = question_cost(probe, probes);
  std::vector<std::unique_ptr<Server>> servers;
  for (const fs::path& kiv : binaries) servers.push_back(std::make_unique<Server>(kiv));
  const std::vector<double> saves_without = time_saves(servers);
  std::vector<HeldWriteFigures> held_without, held_with;
  for (auto& server : servers) held_without.push_back(time_held_write(*server));
  QuestionCost cost_with;
  std::vector<double> saves_with;
  std::size_t holders = 0;
  {
    const HeldFiles held(kHeldFiles);
    holders = held.processes();
    cost_with = question_cost(probe, probes);
    saves_with = time_saves(servers);
    for (auto& server : servers) held_with.push_back(time_held_write(*server));
  }
  servers.clear();
  fs::remove_all(probe_directory);

  std::printf("one question about a file nobody writes (medians):\n");
  std::printf("  %-44s %12s %12s\n", "", "without", "with 40,000");
  std::printf("  %-44s %9.1f us %9.1f us\n", "kernel (read lease):", cost_without.lease_us, cost_with.lease_us);
  std::printf("  %-44s %9.1f us %9.1f us\n", "every process's open files:", cost_without.scan_us, cost_with.scan_us);
  std::printf("one question about 5,000 files nobody writes (medians):\n");
  std::printf("  %-44s %9.1f ms %9.1f ms\n", "kernel (read leases):", cost_without.bulk_lease_ms, cost_with.bulk_lease_ms);
  std::printf("  %-44s %9.1f ms %9.1f ms\n", "every process's open files:", cost_without.bulk_scan_ms,
              cost_with.bulk_scan_ms);
  std::printf("(40,000 files held open by %zu other processes)\n", holders);
  for (std::size_t s = 0; s < binaries.size(); ++s) {
    std::printf("%s:\n", binaries[s].c_str());
    std::printf("  %-58s %12s %12s\n", "", "without", "with 40,000");
    std::printf("  %-58s %9.1f ms %9.1f ms (%.2fx)\n", "one-file save -> publication, median of 20:", saves_without[s],
                saves_with[s], saves_with[s] / saves_without[s]);
    std::printf("  a module held open for writing 12 s:\n");
    auto row = [](const char* label, double without, double with, const char* unit) {
      std::printf("    %-56s %9.2f %s %9.2f %s\n", label, without, unit, with, unit);
    };
    row("the server's CPU time in the first 9 s:", held_without[s].cpu_s, held_with[s].cpu_s, "s ");
    row("slowest hover meanwhile:", held_without[s].slowest_hover_ms, held_with[s].slowest_hover_ms, "ms");
    row("its close -> its text published:", held_without[s].close_to_publication_ms,
        held_with[s].close_to_publication_ms, "ms");
    std::printf("    %-56s %12s %12s\n", "published while held:", held_without[s].published_while_held ? "YES" : "no",
                held_with[s].published_while_held ? "YES" : "no");
  }
  return 0;
}
