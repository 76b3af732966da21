// The server's reading of the disk held at its seam while the test drives
// the connection over pipes: what is answered meanwhile, which events are
// read together, and which never reach the reading.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lsp/lsp_client.hpp"
#include "lsp/served_connection.hpp"
#include "lsp/server.hpp"
#include "lsp/uri.hpp"
#include "support/test_support.hpp"

namespace disk_reading_test {
namespace {

using lsp_test::Json;

/// Where the reading thread stops after each read until the gate opens;
/// counts the reads.
class ReadGate {
 public:
  /// On the reading thread.
  void pass() {
    std::unique_lock lock(mutex_);
    ++reads_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  /// Waits until `count` reads have reached the gate; false after WAIT_MS.
  bool wait_for_reads(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(lsp_test::WAIT_MS), [&] { return reads_ >= count; });
  }
  int reads() {
    std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int reads_ = 0;
  bool open_ = false;
};

class HeldReading : public ::testing::Test {
 protected:
  void SetUp() override {
    lsp_test::write_fixture(project_.root(),
                            test_support::read_file(test_support::source_dir() / "tests/lsp/fixtures/site.txt"));
    server_.emplace(lsp::Client(served_.connection()), nullptr);
    server_->on_disk_read([this] { gate_.pass(); });
    server_->register_handlers(served_.connection());
    served_.start();
    peer().request("initialize", Json{{"rootUri", lsp::file_path_to_uri(project_.root())}});
    peer().notify("initialized", Json::object());
    ASSERT_EQ(peer().diagnostics(4).size(), 4u);
  }
  void TearDown() override {
    gate_.open();
    served_.close_input();
    EXPECT_TRUE(served_.join());
  }

  lsp_test::Peer& peer() { return served_.peer(); }
  std::string uri(const std::string& relative) const { return lsp::file_path_to_uri(project_.root() / relative); }
  Json at(const std::string& relative, int line, int character) const {
    return Json{{"textDocument", {{"uri", uri(relative)}}}, {"position", {{"line", line}, {"character", character}}}};
  }
  void write_file(const std::string& relative, const std::string& text) {
    std::filesystem::create_directories((project_.root() / relative).parent_path());
    std::ofstream(project_.root() / relative, std::ios::binary) << text;
  }
  void file_changed(const std::string& relative) {
    peer().notify("workspace/didChangeWatchedFiles", Json{{"changes", {{{"uri", uri(relative)}, {"type", 2}}}}});
  }
  /// A request the connection answers itself, with no place in line: once
  /// answered, every message sent before it has been handled.
  void expect_dispatched() {
    EXPECT_EQ(peer().request("textDocument/formatting", at("index.kiv", 0, 0))["error"]["code"], -32601);
  }
  /// The publications read so far and not yet taken.
  int pending_publications() {
    int count = 0;
    for (const Json& message : peer().pending()) count += message.value("method", "") == "textDocument/publishDiagnostics";
    return count;
  }

  lsp_test::TempProject project_;
  ReadGate gate_;
  lsp_test::Served served_;
  std::optional<lsp::KivLanguageServer> server_;
};

TEST_F(HeldReading, MessagesAreHandledWhileTheDiskIsReadAndRequestsAfterAnEventSeeItsResult) {
  // The parameter use moves one line down.
  write_file("components/card.kiv", "\n" + test_support::read_file(project_.root() / "components/card.kiv"));
  file_changed("components/card.kiv");
  ASSERT_TRUE(gate_.wait_for_reads(1));
  const int after = peer().send_request("textDocument/hover", at("components/card.kiv", 4, 9));
  const int cancelled = peer().send_request("textDocument/hover", at("components/card.kiv", 4, 9));
  peer().notify("$/cancelRequest", Json{{"id", cancelled}});
  // Answered, and the cancellation taken, while the reading is held.
  expect_dispatched();
  gate_.open();
  Json answer = peer().response(after);
  EXPECT_EQ(answer["result"]["range"], (Json{{"start", {{"line", 4}, {"character", 9}}},
                                            {"end", {{"line", 4}, {"character", 14}}}}));
  // The card and the page that imports it, before the answer.
  EXPECT_EQ(pending_publications(), 2);
  EXPECT_EQ(peer().response(cancelled)["error"]["code"], -32800);
}

// The fault: a didChange sent while the disk was read waited on the message
// thread for its place behind the reading, and every message behind it
// waited too.
TEST_F(HeldReading, AChangeAndTheMessagesBehindItAreTakenWhileTheDiskIsRead) {
  write_file("components/card.kiv", "\n" + test_support::read_file(project_.root() / "components/card.kiv"));
  file_changed("components/card.kiv");
  ASSERT_TRUE(gate_.wait_for_reads(1));
  peer().notify("textDocument/didChange",
                Json{{"textDocument", {{"uri", uri("broken.kiv")}, {"version", 2}}},
                     {"contentChanges", {{{"text", "<broken-page entrypoint {count: Int}>\n  <p>{count}</p>\n</broken-page>\n"}}}}});
  const int after = peer().send_request("textDocument/hover", at("broken.kiv", 1, 7));
  // Answered while the reading is held, the change and the hover taken.
  expect_dispatched();
  EXPECT_EQ(pending_publications(), 0);
  gate_.open();
  EXPECT_EQ(peer().response(after)["result"]["contents"], "`count`: `Int`");
  // The reading's card and page, then the change's module, before the answer.
  std::vector<std::string> published;
  for (const Json& message : peer().pending()) {
    if (message.value("method", "") != "textDocument/publishDiagnostics") continue;
    published.push_back(message["params"]["uri"]);
  }
  EXPECT_EQ(published, (std::vector<std::string>{uri("components/card.kiv"), uri("index.kiv"), uri("broken.kiv")}));
}

TEST_F(HeldReading, EventsThatArriveWhileTheDiskIsReadAreReadTogether) {
  file_changed("index.kiv");
  ASSERT_TRUE(gate_.wait_for_reads(1));
  // Each module written broken, then mended, each time with an event.
  for (const char* body : {"{nothing}", "mended"}) {
    for (int i = 0; i < 10; ++i) {
      const std::string component = "m" + std::to_string(i) + "-part";
      write_file("many/m" + std::to_string(i) + ".kiv",
                 "<" + component + "><p>" + body + "</p></" + component + ">\n");
      file_changed("many/m" + std::to_string(i) + ".kiv");
    }
  }
  expect_dispatched();
  gate_.open();
  EXPECT_TRUE(peer().request("textDocument/definition", at("many/m9.kiv", 0, 1))["result"].is_object());
  // The first, then the twenty that waited, at once.
  EXPECT_EQ(gate_.reads(), 2);
  EXPECT_EQ(pending_publications(), 10);
  for (const Json& message : peer().pending()) {
    if (message.value("method", "") != "textDocument/publishDiagnostics") continue;
    EXPECT_EQ(message["params"]["diagnostics"], Json::array()) << message.dump();
  }
}

TEST_F(HeldReading, EventsForPathsThatHoldNoModuleNeverReachTheReading) {
  gate_.open();
  for (const char* path : {"README.md", "build/x.kiv", "node_modules/pkg/x.kiv", "components/.#card.kiv",
                           "vendor/deep/x.kiv", "notes.txt", "components"}) {
    SCOPED_TRACE(path);
    write_file(std::string(path) == "components" ? "components/new.txt" : path, "<x-part></x-part>\n");
    file_changed(path);
  }
  // A request's place comes after any read the events queued, which has
  // reached the gate by the time the request is answered.
  EXPECT_TRUE(peer().request("textDocument/hover", at("broken.kiv", 1, 9))["result"].is_object());
  EXPECT_EQ(gate_.reads(), 0);
  // A module file does.
  file_changed("broken.kiv");
  EXPECT_TRUE(peer().request("textDocument/hover", at("broken.kiv", 1, 9))["result"].is_object());
  EXPECT_EQ(gate_.reads(), 1);
}

}  // namespace
}  // namespace disk_reading_test
