// Drives `kiv lsp` over pipes on the generated 1,000-module project and
// prints: the time from `initialized` to the last start-up publication;
// didChange to its last publication for a leaf module and for a module that
// 101 others depend on (p50/p95 over 200 edits each); hover and definition
// p95 over 200 requests each. For comparison, the front end of `kiv compile`
// (load_all_kiv_modules and Program::new) on the same files in this process.
//
// Usage: bench_lsp [path to kiv]   (default: the kiv beside this program)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#define LSP_CLIENT_FAILURE(message) (std::cerr << message << "\n", std::abort())
#define KIV_BINARY ""
#include "../tests/lsp/lsp_client.hpp"
#include "project/project_root.hpp"
#include "generated_project.hpp"
#include "kiv/program.hpp"
#include "timing.hpp"

namespace {

using bench::Clock;
using bench::ms_since;
using bench::percentile;
using lsp_test::Json;

std::string uri(const std::filesystem::path& root, const std::string& module) {
  return "file://" + (root / (module + ".kiv")).string();
}

/// didChange with `text`, timed until `publications` publications arrived.
std::vector<double> time_edits(lsp_test::Peer& peer, const std::filesystem::path& root, const std::string& module,
                               const std::string& text, std::size_t publications) {
  std::vector<double> times;
  for (int i = 0; i < 200; ++i) {
    auto start = Clock::now();
    peer.notify("textDocument/didChange",
                Json{{"textDocument", {{"uri", uri(root, module)}, {"version", i + 2}}},
                     {"contentChanges", {{{"text", text + "<!-- edit " + std::to_string(i) + " -->\n"}}}}});
    for (std::size_t k = 0; k < publications; ++k) peer.notification("textDocument/publishDiagnostics");
    times.push_back(ms_since(start));
  }
  return times;
}

std::vector<double> time_requests(lsp_test::Peer& peer, const std::string& method, const Json& params) {
  std::vector<double> times;
  for (int i = 0; i < 200; ++i) {
    auto start = Clock::now();
    Json answer = peer.request(method, params);
    times.push_back(ms_since(start));
    if (answer["result"].is_null()) LSP_CLIENT_FAILURE(method << " found nothing");
  }
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path kiv = argc > 1 ? std::filesystem::path(argv[1])
                                       : std::filesystem::canonical("/proc/self/exe").parent_path() / "kiv";
  char pattern[] = "/tmp/kiv-bench-lsp-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path root = std::filesystem::canonical(pattern);
  std::ofstream(root / "kiv.toml") << "[target.javascript]\noutput = \"out.js\"\n";
  std::filesystem::create_directories(root / "pages");
  std::ofstream(root / "base.kiv") << bench::base_module(0);
  for (int m = 0; m < bench::kModules - 1; ++m) {
    std::ofstream(root / "pages" / ("p" + std::to_string(m) + ".kiv")) << bench::page_module(m);
  }

  // The front end of `kiv compile`, for comparison.
  auto start = Clock::now();
  auto modules = project::ProjectRoot{root}.load_all_kiv_modules();
  kiv::Program program(std::move(modules).value());
  const double front_end_ms = ms_since(start);

  double startup_ms = 0;
  std::vector<double> leaf, shared, hover, definition;
  {
    lsp_test::KivLsp server(root, kiv.string());
    lsp_test::Peer& peer = server.peer();
    peer.request("initialize", Json{{"rootUri", "file://" + root.string()}});
    start = Clock::now();
    peer.notify("initialized", Json::object());
    peer.diagnostics(bench::kModules);
    startup_ms = ms_since(start);

    // A leaf (nothing imports the last page) and page 15, below which 101
    // pages import one another.
    leaf = time_edits(peer, root, "pages/p998", bench::page_module(998), 1);
    shared = time_edits(peer, root, "pages/p15", bench::page_module(15), 102);

    // On the reference to the imported component in the first component.
    const Json at{{"textDocument", {{"uri", uri(root, "pages/p500")}}}, {"position", {{"line", 12}, {"character", 6}}}};
    hover = time_requests(peer, "textDocument/hover",
                          Json{{"textDocument", at["textDocument"]}, {"position", {{"line", 4}, {"character", 10}}}});
    definition = time_requests(peer, "textDocument/definition", at);
    peer.request("shutdown", nullptr);
    peer.notify("exit", nullptr);
    server.wait();
  }
  std::filesystem::remove_all(root);

  std::printf("project: %d modules\n", bench::kModules);
  std::printf("kiv compile front end (load + Program::new):  %9.1f ms\n", front_end_ms);
  std::printf("initialized -> last start-up publication:     %9.1f ms\n", startup_ms);
  std::printf("didChange leaf -> publication:          p50 %7.3f ms  p95 %7.3f ms\n", percentile(leaf, 0.5),
              percentile(leaf, 0.95));
  std::printf("didChange 101 dependants -> last of 102: p50 %7.3f ms  p95 %7.3f ms\n", percentile(shared, 0.5),
              percentile(shared, 0.95));
  std::printf("hover:                                  p50 %7.3f ms  p95 %7.3f ms\n", percentile(hover, 0.5),
              percentile(hover, 0.95));
  std::printf("definition:                             p50 %7.3f ms  p95 %7.3f ms\n", percentile(definition, 0.5),
              percentile(definition, 0.95));
  return 0;
}
