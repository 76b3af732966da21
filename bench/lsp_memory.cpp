// Drives `kiv lsp` over pipes through 20,000 didChange edits of one module,
// each of which gives its component a record type no edit before it had
// (the page that imports it is checked again against it), and prints the
// server's resident memory after start-up, every 5,000 edits and at the end.
//
// Usage: bench_lsp_memory [path to kiv] [edits]   (default: the kiv beside
// this program, 20,000)

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#define LSP_CLIENT_FAILURE(message) (std::cerr << message << "\n", std::abort())
#define KIV_BINARY ""
#include "../tests/lsp/lsp_client.hpp"

namespace {

using lsp_test::Json;

/// The resident set of process `pid` in KiB, from /proc.
long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

/// A card whose parameter is a record with fields named after `edit`, so no
/// two edits share its type.
std::string card_module(int edit) {
  const std::string field = "f" + std::to_string(edit);
  return "<x-card {item: Record[" + field + ": String, tags: Array[Record[" + field +
         "_tag: Int]]], count: Int}>\n"
         "  <p>{item." + field + "}</p>\n"
         "  <for {tag in item.tags}><span>{tag." + field + "_tag}</span></for>\n"
         "</x-card>\n";
}

std::string page_module() {
  return "<import component=\"x-card\" from=\"@/card\">\n"
         "<x-page entrypoint {count: Int}>\n"
         "  <x-card {item: {name: \"a\", tags: []}, count: count}/>\n"
         "</x-page>\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path kiv = argc > 1 ? std::filesystem::absolute(argv[1])
                                       : std::filesystem::canonical("/proc/self/exe").parent_path() / "kiv";
  const int edits = argc > 2 ? std::atoi(argv[2]) : 20000;
  char pattern[] = "/tmp/kiv-bench-lsp-memory-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path root = std::filesystem::canonical(pattern);
  std::ofstream(root / "kiv.toml") << "[target.javascript]\noutput = \"out.js\"\n";
  std::ofstream(root / "card.kiv") << card_module(0);
  std::ofstream(root / "page.kiv") << page_module();
  const std::string card_uri = "file://" + (root / "card.kiv").string();

  long start_kib = 0, end_kib = 0;
  {
    lsp_test::KivLsp server(root, kiv.string());
    lsp_test::Peer& peer = server.peer();
    peer.request("initialize", Json{{"rootUri", "file://" + root.string()}});
    peer.notify("initialized", Json::object());
    peer.diagnostics(2);
    peer.notify("textDocument/didOpen",
                Json{{"textDocument", {{"uri", card_uri}, {"languageId", "kiv"}, {"version", 1}, {"text", card_module(0)}}}});
    peer.notification("textDocument/publishDiagnostics");
    start_kib = resident_kib(server.pid());
    std::printf("after start-up:        %8.1f MB\n", start_kib / 1024.0);
    for (int i = 1; i <= edits; ++i) {
      peer.notify("textDocument/didChange", Json{{"textDocument", {{"uri", card_uri}, {"version", i + 1}}},
                                                  {"contentChanges", {{{"text", card_module(i)}}}}});
      // The card and the page that imports it are published again.
      peer.diagnostics(2);
      if (i % 5000 == 0 && i != edits) std::printf("after %6d edits:     %8.1f MB\n", i, resident_kib(server.pid()) / 1024.0);
    }
    end_kib = resident_kib(server.pid());
    peer.request("shutdown", nullptr);
    peer.notify("exit", nullptr);
    server.wait();
  }
  std::filesystem::remove_all(root);
  std::printf("after %6d edits:     %8.1f MB\n", edits, end_kib / 1024.0);
  std::printf("growth:                %8.1f MB (goal: within 5 MB)\n", (end_kib - start_kib) / 1024.0);
  return 0;
}
