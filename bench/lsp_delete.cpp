// How removing many modules at once grows with their number: a project whose
// folder gone/ holds 10,000, 20,000 and 40,000 small modules, ten to a
// folder of their own (each importing the one before, and a module outside
// gone/ importing the first), served by `kiv lsp`. What gone/ holds is
// deleted and told to the server in one workspace/didChangeWatchedFiles: as
// one change for gone/; after it is written back and told, as one change
// per file; then as one change per folder, as a client that tells each
// folder deleted does. Each is timed from the notification to the last
// publication: an empty one for every module deleted, and the importer's.
// Linear growth shows as a steady time per module.
//
//   build/bench_lsp_delete [path to kiv] [largest module count]
//   (default: the kiv beside this program, 40000)

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <unordered_set>
#include <vector>

#define LSP_CLIENT_FAILURE(message) (std::cerr << message << "\n", std::abort())
#define KIV_BINARY ""
#include "../tests/lsp/lsp_client.hpp"
#include "generated_project.hpp"
#include "timing.hpp"

namespace {

using bench::Clock;
using bench::ms_since;
using lsp_test::Json;

std::string component_name(int i) { return bench::lettered_name("gone-", i); }

constexpr int MODULES_PER_FOLDER = 10;

std::string folder_path(int i) { return "gone/d" + std::to_string(i / MODULES_PER_FOLDER); }

std::string module_name(int i) { return folder_path(i) + "/m" + std::to_string(i); }

std::string module_path(int i) { return module_name(i) + ".kiv"; }

/// Module i of the folder defines one component, which uses module i - 1's.
std::string module_text(int i) {
  std::string out;
  if (i > 0) {
    out += "<import component=\"" + component_name(i - 1) + "\" from=\"@/" + module_name(i - 1) + "\">\n";
  }
  out += "<" + component_name(i) + " {label: String}>\n  <p>{label}</p>\n";
  if (i > 0) out += "  <" + component_name(i - 1) + " {label: label}/>\n";
  return out + "</" + component_name(i) + ">\n";
}

void write_folder(const std::filesystem::path& root, int count) {
  for (int i = 0; i < count; i += MODULES_PER_FOLDER) std::filesystem::create_directories(root / folder_path(i));
  for (int i = 0; i < count; ++i) std::ofstream(root / module_path(i)) << module_text(i);
}

std::string file_uri(const std::filesystem::path& path) { return "file://" + path.string(); }

/// Waits for a publication for each of `uris`; an empty one for each of
/// `emptied`. Returns whether every one came as expected.
bool await_publications(lsp_test::Peer& peer, std::unordered_set<std::string> uris,
                        const std::unordered_set<std::string>& emptied) {
  bool as_expected = true;
  while (!uris.empty()) {
    const Json publication = peer.notification("textDocument/publishDiagnostics");
    if (publication.is_null()) return false;
    const std::string uri = publication["params"]["uri"].get<std::string>();
    if (uris.erase(uri) == 0) continue;
    if (emptied.contains(uri) && !publication["params"]["diagnostics"].empty()) as_expected = false;
  }
  return as_expected;
}

struct Figures {
  double folder_ms = 0, files_ms = 0, folders_ms = 0;
};

Figures time_deletions(const std::filesystem::path& kiv, int count, bool& ok) {
  const lsp_test::TempProject project("site");
  const std::filesystem::path& root = project.root();
  std::ofstream(root / "kiv.toml") << "[target.javascript]\noutput = \"out.js\"\n";
  std::ofstream(root / "keep.kiv") << "<import component=\"" << component_name(0) << "\" from=\"@/" << module_name(0)
                                   << "\">\n<keep-page entrypoint>\n  <" << component_name(0)
                                   << " {label: \"x\"}/>\n</keep-page>\n";
  write_folder(root, count);

  std::unordered_set<std::string> emptied;
  for (int i = 0; i < count; ++i) emptied.insert(file_uri(root / module_path(i)));
  std::unordered_set<std::string> published = emptied;
  published.insert(file_uri(root / "keep.kiv"));

  Figures figures;
  {
    lsp_test::KivLsp server(root, kiv.string());
    lsp_test::Peer& peer = server.peer();
    peer.request("initialize", Json{{"rootUri", file_uri(root)}});
    peer.notify("initialized", Json::object());
    peer.diagnostics(static_cast<std::size_t>(count) + 1);

    auto deleted = [&](const Json& changes) {
      // gone/ itself stays: a client may then tell each folder below it.
      for (const auto& entry : std::filesystem::directory_iterator(root / "gone")) {
        std::filesystem::remove_all(entry.path());
      }
      const auto start = Clock::now();
      peer.notify("workspace/didChangeWatchedFiles", Json{{"changes", changes}});
      if (!await_publications(peer, published, emptied)) ok = false;
      return ms_since(start);
    };
    figures.folder_ms = deleted(Json::array({{{"uri", file_uri(root / "gone")}, {"type", 3}}}));

    auto written_back = [&] {
      write_folder(root, count);
      peer.notify("workspace/didChangeWatchedFiles",
                  Json{{"changes", Json::array({{{"uri", file_uri(root / "gone")}, {"type", 1}}})}});
      // Back whole: the importer checks clean again.
      if (!await_publications(peer, published, published)) ok = false;
    };
    written_back();
    Json files = Json::array();
    for (int i = 0; i < count; ++i) files.push_back({{"uri", file_uri(root / module_path(i))}, {"type", 3}});
    figures.files_ms = deleted(files);

    written_back();
    Json folders = Json::array();
    for (int i = 0; i < count; i += MODULES_PER_FOLDER) {
      folders.push_back({{"uri", file_uri(root / folder_path(i))}, {"type", 3}});
    }
    figures.folders_ms = deleted(folders);
  }
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  // Absolute: the server starts in the project's directory.
  const std::filesystem::path kiv = std::filesystem::canonical(
      argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::canonical("/proc/self/exe").parent_path() / "kiv");
  const int largest = argc > 2 ? std::atoi(argv[2]) : 40000;
  std::printf("%10s %20s %16s %20s %16s %20s %16s\n", "modules", "one for gone/ (ms)", "per module (us)",
              "one per file (ms)", "per module (us)", "one per folder (ms)", "per module (us)");
  bool ok = true;
  for (int count : {10000, 20000, 40000}) {
    if (count > largest) break;
    const Figures figures = time_deletions(kiv, count, ok);
    std::printf("%10d %20.1f %16.2f %20.1f %16.2f %20.1f %16.2f\n", count, figures.folder_ms,
                figures.folder_ms * 1000 / count, figures.files_ms, figures.files_ms * 1000 / count, figures.folders_ms,
                figures.folders_ms * 1000 / count);
    std::fflush(stdout);
  }
  if (!ok) std::printf("unexpected: a publication was missing or a removed module showed errors\n");
  return ok ? 0 : 1;
}
