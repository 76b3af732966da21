// One table of writers, as editors, tools and slow disks write a module,
// driven at once through a real `kiv dev` (its page rendered without pause,
// and again after each reload it announces) and a real `kiv lsp` (told of
// each change as an editor's file watcher tells it). While a writer runs,
// each server may show only the page before the write or what a fresh
// start shows once the writer is done; once it is done, each shows what a
// fresh start shows, and the two agree.
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/dev_run.hpp"
#include "lsp/lsp_client.hpp"
#include "lsp/uri.hpp"
#include "support/test_support.hpp"

namespace e2e {
namespace mid_write_test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using lsp_test::Json;
using namespace std::chrono_literals;

constexpr const char* OLD = "<price-tag>\n  <b>12 €</b>\n</price-tag>\n";
constexpr const char* NEW = "<price-tag>\n  <b>15 € net, 18 € with tax</b>\n</price-tag>\n";
constexpr const char* PAGE = R"({"entrypoint":"home-page","params":{}})";
// Longer than a read that would take a module's text away must stand.
constexpr auto AFTER_WRITER = 1500ms;

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

/// A project whose page shows the component `price-tag` of its own module.
void write_project(const fs::path& root) {
  write_file(root / "kiv.toml",
             "[target.javascript]\noutput = \"out/pages.js\"\ncompile_and_run = [\"exec sleep 300\"]\n");
  write_file(root / "index.kiv",
             "<import component=\"price-tag\" from=\"@/components/price-tag\">\n<home-page entrypoint>\n  "
             "<price-tag />\n</home-page>\n");
  write_file(root / "components" / "price-tag.kiv", OLD);
}

/// Each writer, a Python program given the module's path and its new text:
/// `cut` is the length of the text up to one byte into its first "€".
struct Writer {
  const char* name;
  const char* program;
};
constexpr const char* PRELUDE =
    "import sys, time\np = sys.argv[1]\nnew = sys.argv[2].encode()\ncut = new.index('€'.encode()) + 1\n";
const Writer WRITERS[] = {
    {"in chunks, held open",
     "f = open(p, 'wb', 0)\nfor i in range(0, len(new), 9):\n  f.write(new[i:i + 9]); time.sleep(0.1)\nf.close()\n"},
    {"cut inside a character, closed between the chunks",
     "f = open(p, 'wb', 0); f.write(new[:cut]); f.close(); time.sleep(0.5)\n"
     "f = open(p, 'ab', 0); f.write(new[cut:]); f.close()\n"},
    {"truncated, then written",
     "open(p, 'wb').close(); time.sleep(0.3)\nf = open(p, 'wb', 0); f.write(new); f.close()\n"},
    {"truncated alone", "open(p, 'wb').close()\n"},
    {"an empty first chunk", "f = open(p, 'wb', 0); f.write(b''); time.sleep(0.3); f.write(new); f.close()\n"},
    {"left not UTF-8 for good", "f = open(p, 'wb', 0); f.write(new[:cut]); f.close()\n"},
    {"held open for writing",
     "f = open(p, 'wb', 0); f.write(new[:cut]); time.sleep(1.5); f.write(new[cut:]); f.close()\n"},
};

pid_t start_writer(const Writer& writer, const fs::path& path) {
  const std::string program = std::string(PRELUDE) + writer.program;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("python3", "python3", "-c", program.c_str(), path.c_str(), NEW, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

/// The reload events of a `kiv dev`, counted as they come.
class ReloadEvents {
 public:
  explicit ReloadEvents(std::uint16_t port) : fd_(test_support::connect_loopback(port)) {
    const std::string request = "GET /event_source HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream\r\n\r\n";
    EXPECT_EQ(::send(fd_, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  }
  ~ReloadEvents() { ::close(fd_); }
  /// The reloads announced so far.
  int count() {
    char buffer[4096];
    pollfd ready{fd_, POLLIN, 0};
    while (::poll(&ready, 1, 0) == 1) {
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      received_.append(buffer, static_cast<std::size_t>(got));
    }
    int reloads = 0;
    for (std::size_t at = 0; (at = received_.find("data: reload", at)) != std::string::npos; ++at) ++reloads;
    return reloads;
  }

 private:
  int fd_;
  std::string received_;
};

/// An editor's file watcher on the module's folder, telling a language
/// server of each change to its files.
class EditorWatch {
 public:
  explicit EditorWatch(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), folder_(folder) {
    ::inotify_add_watch(fd_, folder.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_TO);
  }
  ~EditorWatch() { ::close(fd_); }
  /// Sends `peer` one event for each file named by the changes so far.
  void forward(lsp_test::Peer& peer) {
    alignas(inotify_event) char buffer[8192];
    std::vector<std::string> named;
    for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0) named.emplace_back(event->name);
        at += sizeof(inotify_event) + event->len;
      }
    }
    if (named.empty()) return;
    Json changes = Json::array();
    for (const std::string& name : named) {
      changes.push_back({{"uri", lsp::file_path_to_uri(folder_ / name)}, {"type", 2}});
    }
    peer.notify("workspace/didChangeWatchedFiles", Json{{"changes", changes}});
  }

 private:
  int fd_;
  fs::path folder_;
};

/// What the language server shows: the first message published for each
/// document that shows any, by path below the root.
using Shown = std::map<std::string, std::string>;

class LspView {
 public:
  explicit LspView(const fs::path& root) : root_(root), server_(root) {
    server_.peer().request("initialize",
                           Json{{"rootUri", lsp::file_path_to_uri(root)}, {"capabilities", Json::object()}});
    server_.peer().notify("initialized", Json::object());
    settle();
  }
  lsp_test::Peer& peer() { return server_.peer(); }
  /// Takes every publication sent before an answer to a request sent now,
  /// noting each state it leaves in `states`.
  const Shown& settle() {
    Json answer = peer().request("textDocument/hover",
                                 Json{{"textDocument", {{"uri", lsp::file_path_to_uri(root_ / "index.kiv")}}},
                                      {"position", {{"line", 2}, {"character", 4}}}});
    EXPECT_TRUE(answer.contains("result")) << answer.dump();
    for (const Json& earlier : peer().pending()) {
      if (earlier.value("method", "") != "textDocument/publishDiagnostics") continue;
      const auto path = lsp::uri_to_file_path(earlier["params"]["uri"].get<std::string>());
      const std::string relative = path ? path->lexically_relative(root_).string() : "?";
      const Json& diagnostics = earlier["params"]["diagnostics"];
      if (diagnostics.empty()) {
        shown_.erase(relative);
      } else {
        shown_[relative] = diagnostics.front()["message"];
      }
      states.push_back(shown_);
    }
    peer().pending().clear();
    return shown_;
  }
  const Shown& shown() const { return shown_; }
  /// Each state the publications left, in order.
  std::vector<Shown> states;

 private:
  fs::path root_;
  lsp_test::KivLsp server_;
  Shown shown_;
};

/// What a fresh `kiv dev` renders on the disk as it is now; nothing when
/// it refuses to start, as it does on a project that does not compile.
std::optional<std::string> fresh_render(const fs::path& root, const fs::path& temp) {
  DevRun fresh(root, temp);
  // `eventually` reaps it once it has ended.
  EXPECT_TRUE(eventually([&] { return serving(fresh.port()) || ::kill(fresh.pid(), 0) != 0; }));
  if (!serving(fresh.port())) return std::nullopt;
  return render_page(fresh.port(), PAGE);
}

// The fault: kiv dev took a module cut inside a character by a writer that
// closes between its chunks as left out, answered 500 "Module
// components/price-tag is not defined" and announced a reload for that
// state, where the language server waited for the whole text.
TEST(MidWriteTest, BothServersShowOnlyTheStateBeforeAWriteOrWhatAFreshStartShowsAfterIt) {
  for (const Writer& writer : WRITERS) {
    SCOPED_TRACE(writer.name);
    test_support::TempDir scratch("mid-write");
    const fs::path root = scratch.path() / "project";
    const fs::path temp = scratch.path() / "tmp";
    fs::create_directories(temp);
    write_project(root);
    const fs::path module = root / "components" / "price-tag.kiv";

    DevRun dev(root, temp);
    ASSERT_TRUE(eventually([&] { return serving(dev.port()); })) << "kiv dev did not come up";
    const std::string old_page = render_page(dev.port(), PAGE);
    ASSERT_TRUE(old_page.starts_with("HTTP/1.1 200")) << old_page;
    ReloadEvents reloads(dev.port());
    LspView lsp(root);
    ASSERT_EQ(lsp.shown(), Shown{});
    EditorWatch watch(root / "components");

    std::vector<std::string> pages;
    int announced = 0;
    const pid_t pid = start_writer(writer, module);
    ASSERT_GT(pid, 0);
    int status = 0;
    std::optional<Clock::time_point> done;
    while (!done || Clock::now() < *done + AFTER_WRITER) {
      if (!done && ::waitpid(pid, &status, WNOHANG) == pid) done = Clock::now();
      watch.forward(lsp.peer());
      pages.push_back(render_page(dev.port(), PAGE));
      // Each reload announced is rendered at once, as an open page does.
      if (const int now_announced = reloads.count(); now_announced > announced) {
        announced = now_announced;
        pages.push_back(render_page(dev.port(), PAGE));
      }
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    lsp.settle();

    // Once the writer is done, each shows what a fresh start shows: for
    // kiv dev, which does not start on a project that does not compile,
    // the page of a compile error.
    const std::optional<std::string> fresh_page = fresh_render(root, temp);
    Shown fresh_shown;
    {
      LspView fresh(root);
      fresh_shown = fresh.shown();
    }
    const auto as_fresh = [&](const std::string& page) {
      return fresh_page ? page == *fresh_page : page.starts_with("HTTP/1.1 500");
    };
    // Generous: a busy machine may take the last look late.
    std::string last_page;
    EXPECT_TRUE(eventually([&] { return as_fresh(last_page = render_page(dev.port(), PAGE)); }))
        << last_page << "\nagainst a fresh start's\n" << fresh_page.value_or("refusal to start");
    EXPECT_TRUE(eventually([&] { return lsp.settle() == fresh_shown; }))
        << (lsp.shown().empty() ? "nothing shown" : lsp.shown().begin()->second);
    // The two agree: the page renders where the editor shows no error.
    EXPECT_EQ(fresh_page.has_value(), fresh_shown.empty());

    // Meanwhile, only the state before and that one.
    int wrong_pages = 0;
    std::string first_wrong;
    for (const std::string& page : pages) {
      if (page == old_page || page == last_page) continue;
      if (wrong_pages++ == 0) first_wrong = page;
    }
    EXPECT_EQ(wrong_pages, 0) << "of " << pages.size() << " renders, first:\n" << first_wrong;
    for (const Shown& state : lsp.states) {
      EXPECT_TRUE(state.empty() || state == fresh_shown) << (state.empty() ? "" : state.begin()->second);
    }
  }
}

}  // namespace
}  // namespace mid_write_test
}  // namespace e2e
