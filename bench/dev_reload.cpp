// Figures for a save under the development server: from writing a leaf
// module to `data: reload` on an open event stream, and to the page from
// POST /render holding the change; p50/p95 over 50 saves, on a copy of the
// example project and on the generated 1,000-module project.
// Usage: bench_dev_reload [REPOSITORY_ROOT] (default: the current directory)
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "compile_project.hpp"
#include "dev_project.hpp"
#include "dev/app_state.hpp"
#include "dev/reload.hpp"
#include "dev/server.hpp"
#include "project/project_root.hpp"
#include "timing.hpp"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::ms_since;
using bench::percentile;

constexpr int kSaves = 50;

bool send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

/// Appends what arrives on `fd` within `timeout_ms`; false on end or error.
bool read_some(int fd, std::string& into, int timeout_ms) {
  pollfd waiting{fd, POLLIN, 0};
  if (::poll(&waiting, 1, timeout_ms) <= 0) return true;
  char buffer[8192];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  if (n <= 0) return false;
  into.append(buffer, static_cast<std::size_t>(n));
  return true;
}

/// POST /render on a fresh connection; the whole answer, head included.
std::string render(std::uint16_t port, const std::string& body) {
  const int fd = bench::connect_loopback(port);
  if (fd < 0) return {};
  send_all(fd, "POST /render HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nConnection: close\r\n"
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  std::string answer;
  while (read_some(fd, answer, 10000)) {
  }
  ::close(fd);
  return answer;
}

/// An open event stream that counts the reload events it has read.
class EventStream {
 public:
  explicit EventStream(std::uint16_t port) : fd_(bench::connect_loopback(port)) {
    if (fd_ >= 0) send_all(fd_, "GET /event_source HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  ~EventStream() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  /// Waits up to `timeout_ms` for one more reload event; false when none came.
  bool next(int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const std::size_t at = pending_.find(kEvent);
      if (at != std::string::npos) {
        pending_.erase(0, at + kEvent.size());
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || !read_some(fd_, pending_, static_cast<int>(left))) return false;
    }
  }

  /// Drops events until none arrives for `quiet_ms`.
  void settle(int quiet_ms) {
    while (next(quiet_ms)) {
    }
  }

 private:
  static constexpr std::string_view kEvent = "data: reload\n\n";
  int fd_;
  std::string pending_;
};

/// A project, the leaf module saved in it, the page that uses that module
/// and how one save changes the leaf's text.
struct Scenario {
  std::string label;
  fs::path root;
  fs::path leaf;
  std::string leaf_text;
  std::string original;  ///< a piece of leaf_text that each save replaces
  std::string request;   ///< the body of POST /render
};

int run(const Scenario& scenario) {
  std::optional<bench::DevProject> loaded = bench::load_dev_project(scenario.root);
  if (!loaded) return 1;
  dev::AppState& state = loaded->state;
  const project::ProjectRoot& root = loaded->root;
  auto server = dev::Server::start(dev::create_router(), state, "127.0.0.1", 0, 2);
  if (!server) {
    std::cerr << server.error().report();
    return 1;
  }
  auto watchers = dev::create_file_watcher(root, state);
  if (!watchers) {
    std::cerr << watchers.error().report();
    return 1;
  }
  const std::uint16_t port = server.value()->port();
  EventStream stream(port);
  if (!stream.ok()) return 1;
  while (state.reload_tx.receiver_count() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::vector<double> to_reload;
  std::vector<double> to_page;
  int missed = 0;
  for (int i = 0; i < kSaves; ++i) {
    const std::string marker = "save-" + std::to_string(i);
    std::string text = scenario.leaf_text;
    text.replace(text.find(scenario.original), scenario.original.size(), scenario.original + " " + marker);
    const auto start = Clock::now();
    bench::write_file(scenario.leaf, text);
    // A save in place can arrive as more than one event: the first reload
    // may still see the file empty, so wait for the one whose page has it.
    bool found = false;
    while (!found && stream.next(10000)) {
      const auto notified = Clock::now();
      if (render(port, scenario.request).find(marker) == std::string::npos) continue;
      found = true;
      to_reload.push_back(std::chrono::duration<double, std::milli>(notified - start).count());
      to_page.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    if (!found) ++missed;
    stream.settle(50);
  }
  if (to_reload.empty()) {
    std::printf("%s: no save reached the page\n", scenario.label.c_str());
    return 1;
  }
  std::printf("%-36s save->reload p50 %7.1f ms  p95 %7.1f ms   save->page p50 %7.1f ms  p95 %7.1f ms  (%zu saves",
              scenario.label.c_str(), percentile(to_reload, 0.5), percentile(to_reload, 0.95), percentile(to_page, 0.5),
              percentile(to_page, 0.95), to_reload.size());
  if (missed > 0) std::printf(", %d never shown", missed);
  std::printf(")\n");
  return missed > 0 ? 1 : 0;
}

std::string read_text(const fs::path& path) {
  auto text = project::read_utf8_file(path);
  return text ? std::move(text).value() : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path repository = argc > 1 ? argv[1] : ".";
  const fs::path example = repository / "examples/storefront";
  if (!fs::is_directory(example)) {
    std::cerr << "no examples/storefront below " << repository << "; pass the repository root\n";
    return 1;
  }
  auto temp = dev::TempDir::create();
  if (!temp) return 1;
  int status = 0;

  const fs::path store = temp.value()->path() / "storefront";
  fs::copy(example, store, fs::copy_options::recursive);
  const fs::path card = store / "components/product-card.kiv";
  status |= run({"example project (storefront)", store, card, read_text(card), "In stock",
                 R"({"entrypoint":"catalog-page","params":{"heading":"Shop","products":)"
                 R"([{"name":"Lamp","blurb":"Warm","tags":["home"],"in_stock":true}]}})"});

  const fs::path generated = temp.value()->path() / "generated";
  bench::generate_compile_project(generated);
  bench::write_file(generated / "kiv.toml", "[target.javascript]\noutput = \"out/pages.js\"\n");
  const fs::path component = generated / "components/group0/c0.kiv";
  status |= run({"generated project (" + std::to_string(bench::kCompileModules) + " modules)", generated, component,
                 read_text(component), "Featured",
                 R"({"entrypoint":"page-comp-a","params":{"items":[{"title":"t","tags":["x"],"featured":true}]}})"});
  return status;
}
