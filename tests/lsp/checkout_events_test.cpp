// `kiv lsp` as a process while `git checkout` switches a project of 1,500
// modules between two branches that differ in 500 files, each of its
// events sent as it arrives. Every state between the branches has
// errors, and both branches check clean: any publication with an error
// shows a state the disk only passed through.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "lsp/live_checkout.hpp"
#include "lsp/uri.hpp"

namespace checkout_events_test {
namespace {

using lsp_test::Json;

constexpr int kModules = 1500;
constexpr int kPairs = 250;

/// The first error of each publication that shows one, as "path: message".
std::vector<std::string> errors_of(const std::vector<Json>& publications, const std::filesystem::path& root) {
  std::vector<std::string> errors;
  for (const Json& publication : publications) {
    const Json& diagnostics = publication["params"]["diagnostics"];
    if (diagnostics.empty()) continue;
    auto path = lsp::uri_to_file_path(publication["params"]["uri"].get<std::string>());
    errors.push_back((path ? path->lexically_relative(root).string() : std::string("?")) + ": " +
                     diagnostics[0]["message"].get<std::string>());
  }
  return errors;
}

// The fault: the server read a user of a library while git had written the
// library and not yet the user (or had deleted the user to write it
// again), and published errors that neither branch holds.
TEST(CheckoutEvents, ACheckoutToldLiveIsPublishedOnlyAsTheBranchItEndsOn) {
  lsp_test::TempProject project("checkout");
  const std::filesystem::path& root = project.root();
  ASSERT_TRUE(lsp_test::write_checkout_project(root, kModules, kPairs));
  lsp_test::KivLsp server(root);
  const Json initialize{{"rootUri", lsp::file_path_to_uri(root)}, {"capabilities", Json::object()}};
  server.peer().request("initialize", initialize);
  server.peer().notify("initialized", Json::object());
  // Nothing is in error at the start.
  for (const auto& [uri, diagnostics] : server.peer().diagnostics(kModules)) EXPECT_EQ(diagnostics["diagnostics"], Json::array()) << uri;

  // On the use of the library's component, as the branch names it: its
  // definition is a line further down on branch b.
  const Json at{{"textDocument", {{"uri", lsp::file_path_to_uri(root / "pairs/u7.kiv")}}},
                   {"position", {{"line", 2}, {"character", 4}}}};
  for (const char* branch : {"b", "a", "b"}) {
    SCOPED_TRACE(std::string("checkout of ") + branch);
    bool checked_out = false;
    const lsp_test::CheckoutSeen seen = lsp_test::live_checkout(server, root, branch, "textDocument/definition", at, &checked_out);
    ASSERT_TRUE(checked_out);
    // Answered from the branch the checkout ended on, also when asked
    // while it was under way.
    EXPECT_EQ(seen.answer["result"]["range"]["start"]["line"], branch[0] == 'b' ? 1 : 0) << seen.answer.dump();
    EXPECT_EQ(seen.midway_answer["result"], seen.answer["result"]);
    EXPECT_GT(seen.events, 0);
    EXPECT_EQ(errors_of(seen.publications, root), std::vector<std::string>{});
    // Each changed module and each user of a changed library published
    // once it is read as the branch holds it: the last publication of a
    // user is clean.
    std::map<std::string, Json> last;
    for (const Json& publication : seen.publications) {
      last[publication["params"]["uri"]] = publication["params"]["diagnostics"];
    }
    EXPECT_GE(last.size(), static_cast<std::size_t>(2 * kPairs));
  }

  // A fresh server on the disk as it is now shows what this one shows:
  // nothing in error, and the definition of branch b's component.
  lsp_test::KivLsp fresh(root);
  fresh.peer().request("initialize", initialize);
  fresh.peer().notify("initialized", Json::object());
  for (const auto& [uri, diagnostics] : fresh.peer().diagnostics(kModules)) EXPECT_EQ(diagnostics["diagnostics"], Json::array()) << uri;
  const Json answer = server.peer().request("textDocument/definition", at);
  EXPECT_EQ(answer["result"], fresh.peer().request("textDocument/definition", at)["result"]);
}

// A burst is read once its events have been quiet for a while; one that
// never is must still be read.
TEST(CheckoutEvents, AStreamOfEventsThatNeverStopsIsStillFollowed) {
  lsp_test::TempProject project("stream");
  const std::filesystem::path& root = project.root();
  std::ofstream(root / "kiv.toml") << "[target.javascript]\noutput = \"out.js\"\n";
  std::ofstream(root / "a.kiv") << "<x-a>\n  <p>a</p>\n</x-a>\n";
  std::ofstream(root / "b.kiv") << "<x-b>\n  <p>b</p>\n</x-b>\n";
  lsp_test::KivLsp server(root);
  server.peer().request("initialize", Json{{"rootUri", lsp::file_path_to_uri(root)}, {"capabilities", Json::object()}});
  server.peer().notify("initialized", Json::object());
  server.peer().diagnostics(2);

  std::ofstream(root / "a.kiv") << "<x-a>\n  <p>{missing}</p>\n</x-a>\n";
  auto event = [&](const char* file) {
    return lsp_test::frame(Json{{"jsonrpc", "2.0"},
                                {"method", "workspace/didChangeWatchedFiles"},
                                {"params", {{"changes", {{{"uri", lsp::file_path_to_uri(root / file)}, {"type", 2}}}}}}}
                               .dump());
  };
  server.peer().send_raw(event("a.kiv"));
  // Events for a file that does not change, never quiet for long, until
  // the change is published.
  std::atomic<bool> published = false;
  std::thread stream([&] {
    for (int i = 0; i < 20000 && !published; ++i) {
      server.peer().send_raw(event("b.kiv"));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const Json publication = server.peer().notification("textDocument/publishDiagnostics");
  published = true;
  stream.join();
  EXPECT_EQ(publication["params"]["uri"], lsp::file_path_to_uri(root / "a.kiv"));
  EXPECT_EQ(publication["params"]["diagnostics"].size(), 1u) << publication.dump();
}

}  // namespace
}  // namespace checkout_events_test
