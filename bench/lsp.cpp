// Drives `kiv lsp` over pipes on the generated 1,000-module project and
// prints: the time from `initialized` to the last start-up publication;
// didChange to its last publication for a leaf module and, to its first and
// its last, for a module that 101 others depend on (p50/p95 over 200 edits
// each); hover and definition p95 over 200 requests each. For comparison, the front end of `kiv compile`
// (load_all_kiv_modules and Program::new) on the same files in this process.
//
// Then one-line modules, as minified or generated templates are: 20,000
// elements on one line (didChange to its publication, and definition on the
// last element, medians), and 20,000 errors on one line (didChange to its
// publication), each beside Program::new on the same text.
//
// Then, at 1,000 and 5,000 modules, the disk's events (medians): didClose of
// a changed document until its publication; didClose of an unchanged one
// until the answer to a hover sent right after; one
// workspace/didChangeWatchedFiles for one changed file (a save), and one
// for a deleted file, until its publication; a didChange of an open
// document sent right after the event of its save, and right after an
// event for another file, until the document's publication; 50 of them, each for a file of its own, in one burst, until
// the answer to a hover sent after them; one for a file under
// node_modules/, under build/, and for README.md, until the hover answer.
//
// Then, at 8,000 modules, 5,000 changed files at once, as a checkout makes
// them: an event for each until the answer to a hover sent after them; a
// didChange and a request the server does not know, sent once such events
// are taken and while their files are read, until the request's answer
// (the message thread takes both at once); and the 5,000 changes in one
// notification until a hover's answer.
//
// Then, at 8,000 modules in a git repository, `git checkout` between two
// branches that differ in 500 and in 5,000 files, told to the server live
// by a watcher with inotify as an editor tells it (three checkouts each):
// the publications with an error (every module is clean on both branches),
// the checkout's time, from its end until the answer to a definition sent
// after its events, and whether the end equals a fresh server's.
//
// Usage: bench_lsp [path to kiv]   (default: the kiv beside this program)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#define LSP_CLIENT_FAILURE(message) (std::cerr << message << "\n", std::abort())
#define KIV_BINARY ""
#include "../tests/lsp/lsp_client.hpp"
#include "../tests/lsp/live_checkout.hpp"
#include "project/project_root.hpp"
#include "generated_project.hpp"
#include "program/program.hpp"
#include "timing.hpp"

namespace {

using bench::Clock;
using bench::ms_since;
using bench::percentile;
using lsp_test::Json;

std::string uri(const std::filesystem::path& root, const std::string& module) {
  return "file://" + (root / (module + ".kiv")).string();
}

/// The times from a didChange to its first and to its last publication.
struct EditTimes {
  std::vector<double> first, last;
};

/// didChange with `text`, timed until `publications` publications arrived.
EditTimes time_edits(lsp_test::Peer& peer, const std::filesystem::path& root, const std::string& module,
                     const std::string& text, std::size_t publications) {
  EditTimes times;
  for (int i = 0; i < 200; ++i) {
    auto start = Clock::now();
    peer.notify("textDocument/didChange",
                Json{{"textDocument", {{"uri", uri(root, module)}, {"version", i + 2}}},
                     {"contentChanges", {{{"text", text + "<!-- edit " + std::to_string(i) + " -->\n"}}}}});
    for (std::size_t k = 0; k < publications; ++k) {
      peer.notification("textDocument/publishDiagnostics");
      if (k == 0) times.first.push_back(ms_since(start));
    }
    times.last.push_back(ms_since(start));
  }
  return times;
}

std::vector<double> time_requests(lsp_test::Peer& peer, const std::string& method, const Json& params,
                                  int count = 200) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    Json answer = peer.request(method, params);
    times.push_back(ms_since(start));
    if (answer["result"].is_null()) LSP_CLIENT_FAILURE(method << " found nothing");
  }
  return times;
}

/// `<x-a entrypoint {p: String}>` and `count` times `<b>a</b>`, on one line.
std::string element_line(int count) {
  std::string line = "<x-a entrypoint {p: String}>{p}";
  for (int i = 0; i < count; ++i) line += "<b>a</b>";
  return line + "</x-a>\n";
}

/// A component whose one line holds `count` undefined variables.
std::string error_line(int count) {
  std::string line = "<x-e>";
  for (int i = 0; i < count; ++i) line += "{undefined}";
  return line + "</x-e>\n";
}

double median_ms(std::vector<double> times) { return percentile(std::move(times), 0.5); }

/// The generated project of `count` modules below `root`.
void write_project(const std::filesystem::path& root, int count) {
  std::ofstream(root / "kiv.toml") << "[target.javascript]\noutput = \"out.js\"\n";
  std::filesystem::create_directories(root / "pages");
  std::ofstream(root / "base.kiv") << bench::base_module(0);
  for (int m = 0; m < count - 1; ++m) {
    std::ofstream(root / "pages" / ("p" + std::to_string(m) + ".kiv")) << bench::page_module(m);
  }
}

/// The medians of the disk's events on a project of `count` modules.
struct DiskEventFigures {
  double close_changed = 0, close_unchanged = 0, one_event = 0, deleted = 0, burst = 0;
  double save_then_type = 0, type_after_other = 0;
  std::vector<std::pair<std::string, double>> skipped;
};

/// A fresh directory from `pattern` holding the generated project of
/// `count` modules.
std::filesystem::path generated_root(std::string pattern, int count) {
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  const std::filesystem::path root = std::filesystem::canonical(pattern);
  write_project(root, count);
  return root;
}

/// Initializes the server on `root` and waits for its `count` start-up
/// publications.
void start_loaded(lsp_test::Peer& peer, const std::filesystem::path& root, int count) {
  peer.request("initialize", Json{{"rootUri", "file://" + root.string()}});
  peer.notify("initialized", Json::object());
  peer.diagnostics(static_cast<std::size_t>(count));
}

DiskEventFigures time_disk_events(const std::filesystem::path& kiv, int count) {
  const std::filesystem::path root = generated_root("/tmp/kiv-bench-lsp-disk-XXXXXX", count);
  DiskEventFigures figures;
  {
    lsp_test::KivLsp server(root, kiv.string());
    lsp_test::Peer& peer = server.peer();
    start_loaded(peer, root, count);
    const Json hover{{"textDocument", {{"uri", uri(root, "pages/p1")}}}, {"position", {{"line", 4}, {"character", 10}}}};
    auto hover_frame = [&](int id) {
      return lsp_test::frame(
          Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "textDocument/hover"}, {"params", hover}}.dump());
    };
    auto notification_frame = [](const std::string& method, const Json& params) {
      return lsp_test::frame(Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}}.dump());
    };
    auto watched = [&](const std::vector<std::string>& paths) {
      std::string frames;
      for (const std::string& path : paths) {
        frames += notification_frame(
            "workspace/didChangeWatchedFiles",
            Json{{"changes", {{{"uri", "file://" + (root / path).string()}, {"type", 2}}}}});
      }
      return frames;
    };
    // Leaves: nothing imports the pages from count / 2 on.
    auto leaf = [&](int i) { return count - 2 - i; };
    auto leaf_module = [&](int i) { return "pages/p" + std::to_string(leaf(i)); };
    int next_id = 1000000;
    int edit = 0;
    auto hover_after = [&](const std::string& frames) {
      const int id = next_id++;
      auto start = Clock::now();
      peer.send_raw(frames + hover_frame(id));
      if (peer.response(id)["result"].is_null()) LSP_CLIENT_FAILURE("hover found nothing");
      return ms_since(start);
    };

    std::vector<double> changed, unchanged, one, deleted, burst;
    for (int i = 0; i < 20; ++i) {
      const std::string module = leaf_module(0);
      const std::string text = bench::page_module(leaf(0));
      const Json document{{"uri", uri(root, module)}};
      peer.notify("textDocument/didOpen",
                  Json{{"textDocument", {{"uri", uri(root, module)}, {"version", 1}, {"text", text}}}});
      peer.notification("textDocument/publishDiagnostics");
      peer.notify("textDocument/didChange",
                  Json{{"textDocument", {{"uri", uri(root, module)}, {"version", 2}}},
                       {"contentChanges", {{{"text", text + "<!-- unsaved -->\n"}}}}});
      peer.notification("textDocument/publishDiagnostics");
      auto start = Clock::now();
      peer.notify("textDocument/didClose", Json{{"textDocument", document}});
      peer.notification("textDocument/publishDiagnostics");
      changed.push_back(ms_since(start));

      peer.notify("textDocument/didOpen",
                  Json{{"textDocument", {{"uri", uri(root, module)}, {"version", 1}, {"text", text}}}});
      peer.notification("textDocument/publishDiagnostics");
      unchanged.push_back(hover_after(notification_frame("textDocument/didClose", Json{{"textDocument", document}})));

      const std::string path = leaf_module(1) + ".kiv";
      std::ofstream(root / path) << bench::page_module(leaf(1)) << "<!-- edit " << ++edit << " -->\n";
      start = Clock::now();
      peer.send_raw(watched({path}));
      peer.notification("textDocument/publishDiagnostics");
      one.push_back(ms_since(start));

      const std::filesystem::path file = root / path;
      const std::string kept = bench::page_module(leaf(1));
      std::filesystem::remove(file);
      start = Clock::now();
      peer.notify("workspace/didChangeWatchedFiles",
                  Json{{"changes", {{{"uri", "file://" + file.string()}, {"type", 3}}}}});
      while (true) {
        const Json publication = peer.notification("textDocument/publishDiagnostics");
        if (publication["params"]["uri"] != uri(root, leaf_module(1))) continue;
        if (!publication["params"]["diagnostics"].empty()) LSP_CLIENT_FAILURE("a deleted module shows errors");
        break;
      }
      deleted.push_back(ms_since(start));
      std::ofstream(file) << kept;
      peer.notify("workspace/didChangeWatchedFiles",
                  Json{{"changes", {{{"uri", "file://" + file.string()}, {"type", 1}}}}});
      peer.notification("textDocument/publishDiagnostics");
    }
    // Typing on the disk's heels, the document open: its save's event, or
    // one for another file a tool changed, with a didChange right after it,
    // until the document's publication.
    auto publication_of = [&](const std::string& module) {
      peer.take_first(
          [&](const Json& m) {
            return m.value("method", "") == "textDocument/publishDiagnostics" &&
                   m["params"]["uri"] == uri(root, module);
          },
          "no publication of " + module);
    };
    std::vector<double> save_then_type, type_after_other;
    {
      const std::string module = leaf_module(0);
      const std::string text = bench::page_module(leaf(0));
      peer.notify("textDocument/didOpen",
                  Json{{"textDocument", {{"uri", uri(root, module)}, {"version", 1}, {"text", text}}}});
      publication_of(module);
      auto typed = [&](int version, const std::string& typed_text) {
        return notification_frame("textDocument/didChange",
                                  Json{{"textDocument", {{"uri", uri(root, module)}, {"version", version}}},
                                       {"contentChanges", {{{"text", typed_text}}}}});
      };
      int version = 1;
      for (int i = 0; i < 20; ++i) {
        const std::string saved = text + "<!-- saved " + std::to_string(i) + " -->\n";
        std::ofstream(root / (module + ".kiv")) << saved;
        auto start = Clock::now();
        peer.send_raw(watched({module + ".kiv"}) + typed(++version, saved + "<!-- typed -->\n"));
        publication_of(module);
        save_then_type.push_back(ms_since(start));

        const std::string other = leaf_module(1);
        std::ofstream(root / (other + ".kiv")) << bench::page_module(leaf(1)) << "<!-- tool " << ++edit << " -->\n";
        start = Clock::now();
        peer.send_raw(watched({other + ".kiv"}) + typed(++version, saved + "<!-- typed on -->\n"));
        publication_of(module);
        type_after_other.push_back(ms_since(start));
        publication_of(other);
      }
      std::ofstream(root / (module + ".kiv")) << text;
      peer.notify("textDocument/didClose", Json{{"textDocument", {{"uri", uri(root, module)}}}});
      publication_of(module);
    }
    figures.save_then_type = median_ms(save_then_type);
    figures.type_after_other = median_ms(type_after_other);

    for (int i = 0; i < 5; ++i) {
      std::vector<std::string> paths;
      ++edit;
      for (int k = 2; k < 52; ++k) {
        paths.push_back(leaf_module(k) + ".kiv");
        std::ofstream(root / paths.back()) << bench::page_module(leaf(k)) << "<!-- edit " << edit << " -->\n";
      }
      burst.push_back(hover_after(watched(paths)));
      peer.diagnostics(paths.size());
    }
    figures.close_changed = median_ms(changed);
    figures.close_unchanged = median_ms(unchanged);
    figures.one_event = median_ms(one);
    figures.deleted = median_ms(deleted);
    figures.burst = median_ms(burst);

    for (const char* path : {"node_modules/pkg/x.kiv", "build/x.kiv", "README.md"}) {
      std::filesystem::create_directories((root / path).parent_path());
      std::vector<double> times;
      for (int i = 0; i < 10; ++i) {
        std::ofstream(root / path) << "<x-" << i << "></x-" << i << ">\n";
        times.push_back(hover_after(watched({path})));
      }
      figures.skipped.emplace_back(path, median_ms(times));
    }
    peer.request("shutdown", nullptr);
    peer.notify("exit", nullptr);
    server.wait();
  }
  std::filesystem::remove_all(root);
  return figures;
}

/// The figures of 5,000 changed files at 8,000 modules.
struct CheckoutFigures {
  double events_to_hover = 0, change_to_unknown_answer = 0, one_notification_to_hover = 0;
};

CheckoutFigures time_checkouts(const std::filesystem::path& kiv) {
  constexpr int kCount = 8000, kChanged = 5000;
  const std::filesystem::path root = generated_root("/tmp/kiv-bench-lsp-checkout-XXXXXX", kCount);
  CheckoutFigures figures;
  {
    lsp_test::KivLsp server(root, kiv.string());
    lsp_test::Peer& peer = server.peer();
    start_loaded(peer, root, kCount);
    auto frame = [](const Json& message) { return lsp_test::frame(message.dump()); };
    auto event = [&](const std::vector<std::string>& paths) {
      Json changes = Json::array();
      for (const std::string& path : paths) changes.push_back(Json{{"uri", "file://" + (root / path).string()}, {"type", 2}});
      return frame(Json{{"jsonrpc", "2.0"}, {"method", "workspace/didChangeWatchedFiles"}, {"params", {{"changes", changes}}}});
    };
    int next_id = 2000000;
    auto request = [&](const std::string& method, const Json& params) {
      return frame(Json{{"jsonrpc", "2.0"}, {"id", next_id}, {"method", method}, {"params", params}});
    };
    const Json hover{{"textDocument", {{"uri", uri(root, "pages/p1")}}}, {"position", {{"line", 4}, {"character", 10}}}};
    int mark = 0;
    // The pages from 2,998 on, as a checkout rewrites them.
    auto check_out = [&] {
      ++mark;
      std::vector<std::string> paths;
      for (int i = 0; i < kChanged; ++i) {
        const int page = kCount - 2 - i;
        paths.push_back("pages/p" + std::to_string(page) + ".kiv");
        std::ofstream(root / paths.back()) << bench::page_module(page) << "<!-- checkout " << mark << " -->\n";
      }
      return paths;
    };
    auto until_answer = [&](const std::string& frames) {
      const int id = next_id;
      auto start = Clock::now();
      peer.send_raw(frames + request("textDocument/hover", hover));
      if (peer.response(id)["result"].is_null()) LSP_CLIENT_FAILURE("hover found nothing");
      ++next_id;
      const double ms = ms_since(start);
      peer.pending().clear();
      return ms;
    };
    std::vector<double> events, one_notification, unknown;
    for (int round = 0; round < 3; ++round) {
      std::string frames;
      for (const std::string& path : check_out()) frames += event({path});
      events.push_back(until_answer(frames));

      // Once the events are taken (a request the server does not know is
      // answered at once behind them), the files are being read.
      frames.clear();
      for (const std::string& path : check_out()) frames += event({path});
      peer.send_raw(frames + request("kiv/unknown", Json::object()));
      if (!peer.response(next_id++).contains("error")) LSP_CLIENT_FAILURE("an unknown request was not refused");
      const std::string leaf = "pages/p" + std::to_string(kCount - 2 - kChanged);
      const int id = next_id;
      auto start = Clock::now();
      peer.send_raw(frame(Json{{"jsonrpc", "2.0"},
                               {"method", "textDocument/didChange"},
                               {"params",
                                {{"textDocument", {{"uri", uri(root, leaf)}, {"version", round + 2}}},
                                 {"contentChanges", {{{"text", bench::page_module(kCount - 2 - kChanged) + "<!-- " +
                                                                   std::to_string(round) + " -->\n"}}}}}}}) +
                    request("kiv/unknown", Json::object()));
      if (!peer.response(id).contains("error")) LSP_CLIENT_FAILURE("an unknown request was not refused");
      unknown.push_back(ms_since(start));
      ++next_id;
      until_answer("");

      one_notification.push_back(until_answer(event(check_out())));
    }
    figures.events_to_hover = median_ms(events);
    figures.change_to_unknown_answer = median_ms(unknown);
    figures.one_notification_to_hover = median_ms(one_notification);
    peer.request("shutdown", nullptr);
    peer.notify("exit", nullptr);
    server.wait();
  }
  std::filesystem::remove_all(root);
  return figures;
}

/// The figures of three live checkouts between branches that differ in a
/// number of files.
struct LiveCheckoutFigures {
  int files = 0;
  /// Over the three checkouts.
  int publications = 0, in_error = 0;
  double checkout_ms = 0, end_to_answer_ms = 0;
  bool equals_fresh = false;
};

/// The last diagnostics of each module among `publications`.
void note_shown(std::map<std::string, Json>& shown, const std::vector<Json>& publications) {
  for (const Json& publication : publications) shown[publication["params"]["uri"]] = publication["params"]["diagnostics"];
}

LiveCheckoutFigures time_live_checkouts(const std::filesystem::path& kiv, int files) {
  constexpr int kCount = 8000;
  std::string pattern = "/tmp/kiv-bench-lsp-git-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  const std::filesystem::path root = std::filesystem::canonical(pattern);
  if (!lsp_test::write_checkout_project(root, kCount, files / 2)) LSP_CLIENT_FAILURE("git failed");
  LiveCheckoutFigures figures;
  figures.files = files;
  auto start_shown = [&](lsp_test::KivLsp& server) {
    server.peer().request("initialize", Json{{"rootUri", "file://" + root.string()}});
    server.peer().notify("initialized", Json::object());
    std::map<std::string, Json> shown;
    for (auto& [uri, params] : server.peer().diagnostics(kCount)) shown[uri] = params["diagnostics"];
    return shown;
  };
  {
    lsp_test::KivLsp server(root, kiv.string());
    std::map<std::string, Json> shown = start_shown(server);
    const Json at{{"textDocument", {{"uri", uri(root, "pairs/u7")}}}, {"position", {{"line", 2}, {"character", 4}}}};
    std::vector<double> checkout, end_to_answer;
    for (const char* branch : {"b", "a", "b"}) {
      bool checked_out = false;
      auto start = Clock::now();
      const lsp_test::CheckoutSeen seen =
          lsp_test::live_checkout(server, root, branch, "textDocument/definition", at, &checked_out);
      if (!checked_out) LSP_CLIENT_FAILURE("git checkout failed");
      checkout.push_back(ms_since(start) - seen.end_to_answer_ms);
      end_to_answer.push_back(seen.end_to_answer_ms);
      figures.publications += static_cast<int>(seen.publications.size());
      for (const Json& publication : seen.publications) {
        if (!publication["params"]["diagnostics"].empty()) ++figures.in_error;
      }
      note_shown(shown, seen.publications);
    }
    figures.checkout_ms = median_ms(checkout);
    figures.end_to_answer_ms = median_ms(end_to_answer);
    lsp_test::KivLsp fresh(root, kiv.string());
    figures.equals_fresh = start_shown(fresh) == shown;
    for (lsp_test::KivLsp* each : {&server, &fresh}) {
      each->peer().request("shutdown", nullptr);
      each->peer().notify("exit", nullptr);
      each->wait();
    }
  }
  std::filesystem::remove_all(root);
  return figures;
}

/// Program::new on one module `text`, as `kiv compile` checks it.
double front_end_of(const std::string& text) {
  auto start = Clock::now();
  std::unordered_map<kiv::ModuleName, std::string> modules{{kiv::ModuleName::create("long").value(), text}};
  program::Program program(std::move(modules));
  return ms_since(start);
}

struct LongLineFigures {
  double elements_front_end = 0, elements_publish = 0, definition = 0, errors_front_end = 0, errors_publish = 0;
  std::size_t errors_published = 0;
};

/// The one-line modules in a project of their own.
LongLineFigures time_long_lines(const std::filesystem::path& kiv, const std::filesystem::path& root) {
  constexpr int kCount = 20000;
  const std::string elements = element_line(kCount);
  const std::string errors = error_line(kCount);
  std::ofstream(root / "kiv.toml") << "[target.javascript]\noutput = \"out.js\"\n";
  std::ofstream(root / "long.kiv") << "<x-a></x-a>\n";
  LongLineFigures figures;
  figures.elements_front_end = front_end_of(elements);
  figures.errors_front_end = front_end_of(errors);

  lsp_test::KivLsp server(root, kiv.string());
  lsp_test::Peer& peer = server.peer();
  peer.request("initialize", Json{{"rootUri", "file://" + root.string()}});
  peer.notify("initialized", Json::object());
  peer.diagnostics(1);
  auto edit = [&](const std::string& text, int version) {
    auto start = Clock::now();
    peer.notify("textDocument/didChange", Json{{"textDocument", {{"uri", uri(root, "long")}, {"version", version}}},
                                                {"contentChanges", {{{"text", text}}}}});
    Json published = peer.notification("textDocument/publishDiagnostics");
    figures.errors_published = published["params"]["diagnostics"].size();
    return ms_since(start);
  };
  std::vector<double> publish;
  for (int i = 0; i < 5; ++i) publish.push_back(edit(elements + "<!-- " + std::to_string(i) + " -->", i + 2));
  figures.elements_publish = median_ms(publish);
  const Json last{{"textDocument", {{"uri", uri(root, "long")}}},
                  {"position", {{"line", 0}, {"character", 31 + 8 * (kCount - 1) + 1}}}};
  figures.definition = median_ms(time_requests(peer, "textDocument/definition", last, 10));
  publish.clear();
  for (int i = 0; i < 5; ++i) publish.push_back(edit(errors + "<!-- " + std::to_string(i) + " -->", i + 10));
  figures.errors_publish = median_ms(publish);
  peer.request("shutdown", nullptr);
  peer.notify("exit", nullptr);
  server.wait();
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path kiv = argc > 1 ? std::filesystem::path(argv[1])
                                       : std::filesystem::canonical("/proc/self/exe").parent_path() / "kiv";
  char pattern[] = "/tmp/kiv-bench-lsp-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path root = std::filesystem::canonical(pattern);
  write_project(root, bench::kModules);

  // The front end of `kiv compile`, for comparison.
  auto start = Clock::now();
  auto modules = project::ProjectRoot{root}.load_all_kiv_modules();
  program::Program program(std::move(modules).value());
  const double front_end_ms = ms_since(start);

  double startup_ms = 0;
  EditTimes leaf, shared;
  std::vector<double> hover, definition;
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
  char long_pattern[] = "/tmp/kiv-bench-lsp-long-XXXXXX";
  if (::mkdtemp(long_pattern) == nullptr) return 1;
  const std::filesystem::path long_root = std::filesystem::canonical(long_pattern);
  const LongLineFigures long_lines = time_long_lines(kiv, long_root);
  std::filesystem::remove_all(long_root);
  std::vector<std::pair<int, DiskEventFigures>> disk_events;
  for (int count : {1000, 5000}) disk_events.emplace_back(count, time_disk_events(kiv, count));
  const CheckoutFigures checkouts = time_checkouts(kiv);
  std::vector<LiveCheckoutFigures> live_checkouts;
  for (int files : {500, 5000}) live_checkouts.push_back(time_live_checkouts(kiv, files));

  std::printf("project: %d modules\n", bench::kModules);
  std::printf("kiv compile front end (load + Program::new):  %9.1f ms\n", front_end_ms);
  std::printf("initialized -> last start-up publication:     %9.1f ms\n", startup_ms);
  std::printf("didChange leaf -> publication:          p50 %7.3f ms  p95 %7.3f ms\n", percentile(leaf.last, 0.5),
              percentile(leaf.last, 0.95));
  std::printf("didChange 101 dependants -> first of 102: p50 %7.3f ms  p95 %7.3f ms\n",
              percentile(shared.first, 0.5), percentile(shared.first, 0.95));
  std::printf("didChange 101 dependants -> last of 102: p50 %7.3f ms  p95 %7.3f ms\n", percentile(shared.last, 0.5),
              percentile(shared.last, 0.95));
  std::printf("hover:                                  p50 %7.3f ms  p95 %7.3f ms\n", percentile(hover, 0.5),
              percentile(hover, 0.95));
  std::printf("definition:                             p50 %7.3f ms  p95 %7.3f ms\n", percentile(definition, 0.5),
              percentile(definition, 0.95));
  std::printf("one line of 20,000 elements:    Program::new %8.1f ms  didChange -> publication %8.1f ms\n",
              long_lines.elements_front_end, long_lines.elements_publish);
  std::printf("  definition on the last element:        p50 %8.3f ms\n", long_lines.definition);
  std::printf("one line of 20,000 errors:      Program::new %8.1f ms  didChange -> publication %8.1f ms"
              " (%zu diagnostics sent)\n",
              long_lines.errors_front_end, long_lines.errors_publish, long_lines.errors_published);
  for (const auto& [count, figures] : disk_events) {
    std::printf("disk events at %d modules (medians):\n", count);
    auto row = [](const std::string& label, double ms) { std::printf("  %-62s %8.1f ms\n", label.c_str(), ms); };
    row("didClose of a changed document -> its publication:", figures.close_changed);
    row("didClose of an unchanged document -> hover answer:", figures.close_unchanged);
    row("one watched-file event, one saved file -> publication:", figures.one_event);
    row("open document saved, its event, didChange -> publication:", figures.save_then_type);
    row("event for another file, then didChange -> publication:", figures.type_after_other);
    row("one watched-file event, one deleted file -> publication:", figures.deleted);
    row("50 watched-file events in a burst -> hover answer:", figures.burst);
    for (const auto& [path, ms] : figures.skipped) row("event for " + path + " -> hover answer:", ms);
  }
  std::printf("5,000 changed files at 8,000 modules (medians of 3):\n");
  auto row = [](const std::string& label, double ms) { std::printf("  %-62s %8.1f ms\n", label.c_str(), ms); };
  row("an event for each -> hover answer:", checkouts.events_to_hover);
  row("didChange while their files are read -> unknown request answered:", checkouts.change_to_unknown_answer);
  row("all in one notification -> hover answer:", checkouts.one_notification_to_hover);
  for (const LiveCheckoutFigures& live : live_checkouts) {
    std::printf("git checkout of %d files at 8,000 modules, told live (3 checkouts, medians):\n", live.files);
    std::printf("  publications with an error (all clean at the end): %d of %d\n", live.in_error, live.publications);
    row("the checkout:", live.checkout_ms);
    row("its end -> definition answer:", live.end_to_answer_ms);
    std::printf("  the end equals a fresh server's: %s\n", live.equals_fresh ? "yes" : "NO");
  }
  return 0;
}
