// Figures for `git checkout` under the development server: a project of
// 3,000 modules that no page uses and N marker modules that one page
// renders; branch b rewrites every marker, and every tenth of them imports
// `marks/newhelper.kiv`, which only b has. The server runs in process on
// the real watcher while a client renders the page without pause; per
// checkout between the branches it counts the renders that fail once git
// has ended (the disk then holds every file) and those that fail while it
// runs (the page should show the branch left until then), and the time
// until the page shows the branch. N = 2,000 over 20 checkouts, then 5,000
// over 5. With SLOW_MS, git pauses that long between removing the last
// marker it writes and writing it again, as a checkout slowed by a busy
// disk would.
// Usage: bench_dev_checkout [ROUNDS_2000] [ROUNDS_5000] [SLOW_MS] (default 20 5 0)
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/git_checkout.hpp"
#include "compile_project.hpp"
#include "dev_project.hpp"
#include "dev/app_state.hpp"
#include "dev/reload.hpp"
#include "dev/server.hpp"
#include "timing.hpp"

namespace {

namespace fs = std::filesystem;
using bench::Clock;

constexpr int kUnused = 3000;
constexpr const char* kRequest = R"({"entrypoint":"marks-page","params":{}})";

using git_checkout::git;
using git_checkout::mark_name;
using git_checkout::marker;

std::string mark_file(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "m%04d.kiv", i);
  return name;
}

/// The repository: branch a, then branch b with the markers rewritten.
bool make_repository(const fs::path& root, int markers, int slow_ms) {
  bench::write_file(root / "kiv.toml", "[target.javascript]\noutput = \"out/pages.js\"\n");
  bench::write_file(root / ".gitignore", "out/\n");
  for (int i = 0; i < kUnused; ++i) {
    const std::string name = bench::lettered_name("unused-", i);
    bench::write_file(root / "unused" / ("g" + std::to_string(i % 30)) / ("u" + std::to_string(i) + ".kiv"),
                      "<" + name + " {title: String}>\n  <p>{title}</p>\n</" + name + ">\n");
  }
  std::string page;
  for (int i = 0; i < markers; ++i) {
    bench::write_file(root / "marks" / mark_file(i), marker(i, 'a'));
    page += "<import component=\"" + mark_name(i) + "\" from=\"@/marks/" + mark_file(i).substr(0, 5) + "\">\n";
  }
  page += "\n<marks-page entrypoint>\n";
  for (int i = 0; i < markers; ++i) page += "  <" + mark_name(i) + " />\n";
  bench::write_file(root / "marks-page.kiv", page + "</marks-page>\n");
  if (!git(root, "init -q -b a") || !git(root, "add -A") || !git(root, "commit -qm a")) return false;
  if (!git(root, "checkout -q -b b")) return false;
  for (int i = 0; i < markers; ++i) bench::write_file(root / "marks" / mark_file(i), marker(i, 'b'));
  bench::write_file(root / "marks/newhelper.kiv", git_checkout::NEW_HELPER);
  if (!git(root, "add -A") || !git(root, "commit -qm b") || !git(root, "checkout -q a")) return false;
  if (slow_ms <= 0) return true;
  // Paths go in byte order: the marker of the highest number comes last.
  bench::write_file(root / ".git/info/attributes", "marks/" + mark_file(markers - 1) + " filter=slow\n");
  return git(root, "config filter.slow.smudge 'sleep " + std::to_string(slow_ms / 1000.0) + "; cat'");
}

/// POST /render on a fresh connection: true when answered 200, and the body.
bool render(std::uint16_t port, std::string& body) {
  body.clear();
  const int fd = bench::connect_loopback(port);
  if (fd < 0) return false;
  const std::string request = std::string("POST /render HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n") +
                              "Connection: close\r\nContent-Length: " + std::to_string(std::string_view(kRequest).size()) +
                              "\r\n\r\n" + kRequest;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char buffer[65536];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) body.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return body.starts_with("HTTP/1.1 200");
}

/// What one render found, and when it began.
struct Seen {
  Clock::time_point began;
  bool ok;
  std::string error;
};

int run(int markers, int rounds, int slow_ms) {
  auto temp = dev::TempDir::create();
  if (!temp) return 1;
  const fs::path root = temp.value()->path() / "repo";
  if (!make_repository(root, markers, slow_ms)) {
    std::cerr << "could not make the repository\n";
    return 1;
  }
  std::optional<bench::DevProject> loaded = bench::load_dev_project(root);
  if (!loaded) return 1;
  dev::AppState& state = loaded->state;
  auto server = dev::Server::start(dev::create_router(), state, "127.0.0.1", 0, 2);
  if (!server) {
    std::cerr << server.error().report();
    return 1;
  }
  // Only the renders count here; the reports would bury the figures.
  auto watchers = dev::create_file_watcher(loaded->root, state, [](const auto&) {}, [](const auto&) {});
  if (!watchers) {
    std::cerr << watchers.error().report();
    return 1;
  }
  const std::uint16_t port = server.value()->port();

  std::mutex mutex;
  std::vector<Seen> seen;
  std::atomic<bool> done{false};
  std::thread client([&] {
    std::string body;
    while (!done) {
      const auto began = Clock::now();
      const bool ok = render(port, body);
      std::string error;
      if (!ok) error = body.substr(std::min(body.find("\r\n\r\n") + 4, body.size()), 120);
      std::lock_guard lock(mutex);
      seen.push_back({began, ok, std::move(error)});
    }
  });

  int failed_after = 0;
  int failed_during = 0;
  int checkouts_with_failures = 0;
  std::vector<double> to_page;
  std::vector<double> checkout_ms;
  std::string first_error;
  for (int round = 0; round < rounds; ++round) {
    const char branch = round % 2 == 0 ? 'b' : 'a';
    const std::string last_mark = std::string(1, branch) + "-" + mark_name(markers - 1) + "</b>";
    const auto start = Clock::now();
    if (!git(root, std::string("checkout -q ") + branch)) return 1;
    const auto ended = Clock::now();
    checkout_ms.push_back(bench::ms_since(start));
    // Shown once a render that began after git ended holds the branch; then
    // two more seconds, which no reload of this size outlasts.
    std::string body;
    while (!(render(port, body) && body.find(last_mark) != std::string::npos)) {
      if (Clock::now() - ended > std::chrono::seconds(30)) {
        std::printf("  checkout %d: the page never showed branch %c\n", round, branch);
        break;
      }
    }
    to_page.push_back(bench::ms_since(ended));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::lock_guard lock(mutex);
    int failed = 0;
    for (const Seen& render : seen) {
      if (render.began < start || render.ok) continue;
      if (render.began < ended) {
        ++failed_during;
        continue;
      }
      ++failed;
      if (first_error.empty()) {
        first_error = render.error.substr(0, render.error.find('\n'));
        first_error += " (" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(render.began - ended).count()) + " ms after git ended)";
      }
    }
    failed_after += failed;
    if (failed > 0) ++checkouts_with_failures;
    seen.clear();
  }
  done = true;
  client.join();
  std::printf("%5d files differ, %2d checkouts: %4d failed renders after git ended (in %d checkouts), %4d while "
              "it ran; git %6.0f ms p50; end->page p50 %6.0f ms  p95 %6.0f ms\n",
              markers + (markers > 0 ? 1 : 0), rounds, failed_after, checkouts_with_failures, failed_during,
              bench::percentile(checkout_ms, 0.5), bench::percentile(to_page, 0.5), bench::percentile(to_page, 0.95));
  if (!first_error.empty()) std::printf("  first: %s\n", first_error.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds_2000 = argc > 1 ? std::atoi(argv[1]) : 20;
  const int rounds_5000 = argc > 2 ? std::atoi(argv[2]) : 5;
  const int slow_ms = argc > 3 ? std::atoi(argv[3]) : 0;
  // A size given no checkouts is left out: it has no times to print.
  int status = 0;
  if (rounds_2000 > 0) status |= run(1999, rounds_2000, slow_ms);
  if (rounds_5000 > 0) status |= run(4999, rounds_5000, slow_ms);
  return status;
}
