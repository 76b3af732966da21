// `kiv lsp` as a process, driven over pipes while the test writes a module
// that twenty others import as editors, tools and checkouts write files:
// in chunks, truncated first, held open. The server may publish only what
// the disk holds once the writing is done, and after the last event it
// shows what a fresh server on the same disk shows.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "lsp/lsp_client.hpp"
#include "lsp/uri.hpp"

namespace passing_states_test {
namespace {

using lsp_test::Json;

constexpr int kDependants = 20;

/// Thirty components with non-ASCII text, the last of them `ui-card`;
/// `mark` makes one version differ from another.
std::string library(const std::string& mark) {
  std::string text;
  for (int i = 0; i < 29; ++i) {
    const std::string name = "ui-part" + std::string(1, static_cast<char>('a' + i % 26)) +
                             std::string(1, static_cast<char>('a' + i / 26));
    text += "<" + name + " {label: String}>\n  <p>Grüße, {label} — naïve café ✓ 日本語</p>\n</" + name + ">\n";
  }
  text += "<ui-card {title: String}>\n  <h2>{title} · «Überschrift»</h2>\n  <!-- " + mark + " -->\n</ui-card>\n";
  return text;
}

std::string dependant(int i) {
  const std::string name = "d" + std::to_string(i) + "-page";
  return "<import component=\"ui-card\" from=\"@/lib\">\n<" + name + " entrypoint>\n  <ui-card {title: \"Seite " +
         std::to_string(i) + "\"}/>\n</" + name + ">\n";
}

std::string dependant_path(int i) { return std::string(i < 10 ? "d0" : "d") + std::to_string(i) + ".kiv"; }

/// A writer that holds its file open between its writes.
class HeldWriter {
 public:
  /// Opens `path` for writing with truncation.
  explicit HeldWriter(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << path;
  }
  ~HeldWriter() { close(); }
  void write(const std::string& bytes) { EXPECT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

/// The last diagnostics published for each document, by path below the
/// root; documents whose last publication is empty count as not shown.
using Shown = std::map<std::string, std::vector<std::string>>;

class PassingStates : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(project_.root() / "kiv.toml") << "[target.javascript]\noutput = \"out.js\"\n";
    write("lib.kiv", library("first"));
    for (int i = 0; i < kDependants; ++i) write(dependant_path(i), dependant(i));
  }

  void write(const std::string& relative, const std::string& text) {
    std::ofstream(project_.root() / relative, std::ios::binary | std::ios::trunc) << text;
  }
  std::string uri(const std::string& relative) const { return lsp::file_path_to_uri(project_.root() / relative); }
  void lib_changed(lsp_test::Peer& peer) {
    peer.notify("workspace/didChangeWatchedFiles", Json{{"changes", {{{"uri", uri("lib.kiv")}, {"type", 2}}}}});
  }

  /// Starts a server on the project; its start-up publications go into `shown`.
  void start(lsp_test::KivLsp& server, Shown& shown) {
    server.peer().request("initialize", Json{{"rootUri", uri("")}, {"capabilities", Json::object()}});
    server.peer().notify("initialized", Json::object());
    take(server.peer(), kDependants + 1, shown);
  }
  /// Takes `count` publications into `shown`, noting each that shows an error.
  void take(lsp_test::Peer& peer, int count, Shown& shown) {
    for (int i = 0; i < count; ++i) note(peer.notification("textDocument/publishDiagnostics"), shown);
  }
  void note(const Json& publication, Shown& shown) {
    ASSERT_FALSE(publication.is_null());
    auto path = lsp::uri_to_file_path(publication["params"]["uri"].get<std::string>());
    ASSERT_TRUE(path);
    const std::string relative = path->lexically_relative(project_.root()).string();
    std::vector<std::string> messages;
    for (const Json& diagnostic : publication["params"]["diagnostics"]) messages.push_back(diagnostic["message"]);
    if (!messages.empty()) in_error.push_back(relative + ": " + messages.front());
    if (messages.empty()) {
      shown.erase(relative);
    } else {
      shown[relative] = std::move(messages);
    }
  }
  /// Answers a hover sent now, noting the publications before it (and in
  /// `message` the message shown, if any): every message sent before it
  /// has been handled by then.
  void settle(lsp_test::Peer& peer, Shown& shown, std::string* message = nullptr) {
    Json answer = peer.request("textDocument/hover", Json{{"textDocument", {{"uri", uri("d00.kiv")}}},
                                                          {"position", {{"line", 2}, {"character", 4}}}});
    EXPECT_TRUE(answer.contains("result")) << answer.dump();
    for (const Json& earlier : peer.pending()) {
      const std::string method = earlier.value("method", "");
      if (method == "textDocument/publishDiagnostics") note(earlier, shown);
      if (method == "window/showMessage" && message != nullptr) *message = earlier["params"]["message"];
    }
    peer.pending().clear();
  }
  /// What a fresh server shows on the disk as it is now, and the message
  /// it shows, if any.
  Shown fresh_start(std::string* message = nullptr) {
    lsp_test::KivLsp fresh(project_.root());
    Shown shown;
    fresh.peer().request("initialize", Json{{"rootUri", uri("")}, {"capabilities", Json::object()}});
    fresh.peer().notify("initialized", Json::object());
    settle(fresh.peer(), shown, message);
    return shown;
  }

  lsp_test::TempProject project_;
  /// Each publication that showed an error, as "path: first message".
  std::vector<std::string> in_error;
};

// The fault: a read of the library while it was being written (empty, or a
// prefix of its new text) was taken as the module, and its twenty importers
// were published with errors that the disk never held once written.
TEST_F(PassingStates, AModuleBeingWrittenIsNeverPublishedHalfWritten) {
  using namespace std::chrono_literals;
  const std::string next = library("second");
  struct Case {
    const char* name;
    /// Writes the library while the server is told of it.
    std::function<void(lsp_test::Peer&)> write_while_told;
  };
  const Case cases[] = {
      {"eight chunks 30 ms apart, an event after each",
       [&](lsp_test::Peer& peer) {
         HeldWriter writer(project_.root() / "lib.kiv");
         const std::size_t chunk = next.size() / 8 + 1;
         for (std::size_t at = 0; at < next.size(); at += chunk) {
           writer.write(next.substr(at, chunk));
           lib_changed(peer);
           std::this_thread::sleep_for(30ms);
         }
       }},
      {"truncated, an event, 200 ms, written whole, an event",
       [&](lsp_test::Peer& peer) {
         write("lib.kiv", "");
         lib_changed(peer);
         std::this_thread::sleep_for(200ms);
         write("lib.kiv", next);
         lib_changed(peer);
       }},
      {"truncated and held open for a second, one event",
       [&](lsp_test::Peer& peer) {
         HeldWriter writer(project_.root() / "lib.kiv");
         lib_changed(peer);
         std::this_thread::sleep_for(1s);
         writer.write(next);
       }},
      // Its importers see an unclosed element if the first part is taken.
      {"its first part written through another name of the file, held open for a second",
       [&](lsp_test::Peer& peer) {
         const std::filesystem::path other = project_.root() / "lib.kiv.other-name";
         std::filesystem::create_hard_link(project_.root() / "lib.kiv", other);
         const std::size_t cut = next.find("<h2>") + 4;
         {
           HeldWriter writer(other);
           writer.write(next.substr(0, cut));
           lib_changed(peer);
           std::this_thread::sleep_for(1s);
           writer.write(next.substr(cut));
         }
         std::filesystem::remove(other);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write("lib.kiv", library("first"));
    in_error.clear();
    lsp_test::KivLsp server(project_.root());
    Shown shown;
    start(server, shown);
    c.write_while_told(server.peer());
    // The library and its importers, once its new text is read whole.
    take(server.peer(), kDependants + 1, shown);
    settle(server.peer(), shown);
    EXPECT_EQ(in_error, std::vector<std::string>{});
    EXPECT_EQ(shown, fresh_start());
  }
}

// The fault: a library left with a byte that is not UTF-8 kept its old text
// for as long as the server ran, and the editor showed a clean project that
// did not compile.
TEST_F(PassingStates, AModuleLeftNotUtf8ShowsWhatAFreshStartShows) {
  lsp_test::KivLsp server(project_.root());
  Shown shown;
  start(server, shown);
  std::string broken = library("first");
  broken.insert(broken.size() / 2, "\xFF");
  write("lib.kiv", broken);
  lib_changed(server.peer());
  const Json message = server.peer().notification("window/showMessage");
  const std::string left_out = "Left out of the project:\nFailed to read file \"" +
                               (project_.root() / "lib.kiv").string() + "\": stream did not contain valid UTF-8";
  EXPECT_EQ(message["params"]["message"], left_out);
  EXPECT_EQ(message["params"]["type"], 1);
  // The library's own publication, emptied, and its importers'.
  take(server.peer(), kDependants + 1, shown);
  settle(server.peer(), shown);
  std::string fresh_message;
  const Shown fresh = fresh_start(&fresh_message);
  EXPECT_EQ(fresh_message, left_out);
  ASSERT_EQ(fresh.size(), static_cast<std::size_t>(kDependants));
  EXPECT_EQ(fresh.at("d07.kiv").back(), "Component ui-card is not defined");
  EXPECT_EQ(shown, fresh);

  // Mended, the library is back for its importers, and no message repeats.
  write("lib.kiv", library("mended"));
  lib_changed(server.peer());
  take(server.peer(), kDependants + 1, shown);
  settle(server.peer(), shown);
  EXPECT_EQ(shown, Shown{});
  EXPECT_EQ(shown, fresh_start());
}

// The fault: the server forgot a refusal only when the module came back as
// UTF-8, so a module deleted and written not UTF-8 again was left out
// without a word, where a fresh start names it.
TEST_F(PassingStates, AModuleWrittenNotUtf8AgainAfterItsDeleteIsNamedAgain) {
  lsp_test::KivLsp server(project_.root());
  Shown shown;
  start(server, shown);
  std::string broken = library("first");
  broken.insert(broken.size() / 2, "\xFF");
  const std::string left_out = "Left out of the project:\nFailed to read file \"" +
                               (project_.root() / "lib.kiv").string() + "\": stream did not contain valid UTF-8";
  for (const char* round : {"written not UTF-8", "deleted, then written not UTF-8 again"}) {
    SCOPED_TRACE(round);
    if (std::string(round).starts_with("deleted")) {
      std::filesystem::remove(project_.root() / "lib.kiv");
      lib_changed(server.peer());
      std::string message;
      settle(server.peer(), shown, &message);
      EXPECT_EQ(message, "");
    }
    write("lib.kiv", broken);
    lib_changed(server.peer());
    const Json message = server.peer().notification("window/showMessage");
    EXPECT_EQ(message["params"]["message"], left_out);
    settle(server.peer(), shown);
    std::string fresh_message;
    EXPECT_EQ(shown, fresh_start(&fresh_message));
    EXPECT_EQ(fresh_message, left_out);
  }
}

// The fault: an edit queued behind a burst of file events waited for the
// burst to settle (and for its look at every process's open files), so
// typing after a save, or after a change of another file, waited for the
// disk. Here git holds the index lock, so the burst waits for as long as
// a burst may; the editor's text is published before it.
TEST_F(PassingStates, AnEditIsPublishedWithoutWaitingForABurstToSettle) {
  std::filesystem::create_directories(project_.root() / ".git");
  lsp_test::KivLsp server(project_.root());
  Shown shown;
  start(server, shown);
  const std::string opened = dependant(0);
  const Json document{{"uri", uri("d00.kiv")}, {"languageId", "kiv"}, {"version", 1}, {"text", opened}};
  server.peer().notify("textDocument/didOpen", Json{{"textDocument", document}});
  EXPECT_EQ(server.peer().notification("textDocument/publishDiagnostics")["params"]["uri"], uri("d00.kiv"));

  write(".git/index.lock", "");
  write("lib.kiv", library("second"));
  lib_changed(server.peer());
  std::string typed = opened;
  typed.replace(typed.find("<ui-card"), 8, "<ui-cart");
  server.peer().notify("textDocument/didChange", Json{{"textDocument", {{"uri", uri("d00.kiv")}, {"version", 2}}},
                                                      {"contentChanges", {{{"text", typed}}}}});
  const Json first = server.peer().notification("textDocument/publishDiagnostics");
  EXPECT_EQ(first["params"]["uri"], uri("d00.kiv"));
  ASSERT_FALSE(first["params"]["diagnostics"].empty());
  EXPECT_EQ(first["params"]["diagnostics"][0]["message"], "Component ui-cart is not defined");

  // The burst follows once git is done, the edit's text kept.
  std::filesystem::remove(project_.root() / ".git/index.lock");
  take(server.peer(), kDependants + 1, shown);
  settle(server.peer(), shown);
  EXPECT_EQ(shown.size(), 1u);
  ASSERT_TRUE(shown.contains("d00.kiv"));
  EXPECT_EQ(shown.at("d00.kiv").front(), "Component ui-cart is not defined");
}

// A module held open for writing by another process for ten seconds:
// the user is told which process holds it, once.
TEST_F(PassingStates, AWriterThatHoldsAModuleForTenSecondsIsNamedOnce) {
  lsp_test::KivLsp server(project_.root());
  Shown shown;
  start(server, shown);
  const std::string next = library("second");
  const pid_t writer = ::fork();
  if (writer == 0) {
    const std::string path = (project_.root() / "lib.kiv").string();
    ::execlp("python3", "python3", "-c",
             "import sys, time\nf = open(sys.argv[1], 'wb', 0)\nf.write(sys.argv[2].encode()[:40])\ntime.sleep(13)\n"
             "f.write(sys.argv[2].encode()[40:])\nf.close()\n",
             path.c_str(), next.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(writer, 0);
  // Told once the writer holds it.
  while (std::filesystem::file_size(project_.root() / "lib.kiv") != 40) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  lib_changed(server.peer());
  const Json named = server.peer().notification("window/showMessage");
  EXPECT_EQ(named["params"]["type"], 2);
  const std::string message = named["params"]["message"];
  EXPECT_TRUE(message.starts_with("python3 (pid " + std::to_string(writer) + ") still holds " +
                                  (project_.root() / "lib.kiv").string() + " open for writing"))
      << message;
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  lib_changed(server.peer());
  take(server.peer(), kDependants + 1, shown);
  std::string again;
  settle(server.peer(), shown, &again);
  EXPECT_EQ(again, "");
  EXPECT_EQ(in_error, std::vector<std::string>{});
  EXPECT_EQ(shown, fresh_start());
}

}  // namespace
}  // namespace passing_states_test
