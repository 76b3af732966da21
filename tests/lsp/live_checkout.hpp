#pragma once
// A `git checkout` in a project that `kiv lsp` serves, told to the server
// as an editor tells it: a watcher of the project's directories with
// inotify sends each batch of events as one workspace/didChangeWatchedFiles
// while they arrive. The project's two branches differ in pairs of modules:
// a library module whose one component is renamed, and the module that
// uses it, so that each state between the two branches shows an error.

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../support/git_checkout.hpp"
#include "lsp_client.hpp"

namespace lsp_test {

using git_checkout::git;
using git_checkout::letters;

/// The module `pairs/u<k>` that uses the component of `pairs/l<k>` on
/// `branch`, and the library itself.
inline std::string pair_user(int k, char branch) {
  const std::string used = "x-" + letters(k) + "-" + branch;
  return "<import component=\"" + used + "\" from=\"@/pairs/l" + std::to_string(k) + "\">\n<u-" + letters(k) +
         ">\n  <" + used + " {title: \"Seite " + std::to_string(k) + "\"}/>\n</u-" + letters(k) + ">\n";
}
inline std::string pair_library(int k, char branch) {
  const std::string name = "x-" + letters(k) + "-" + branch;
  // Branch b's component starts a line further down.
  return std::string(branch == 'b' ? "<!-- b -->\n" : "") + "<" + name + " {title: String}>\n  <h2>{title} · «Überschrift»</h2>\n</" + name + ">\n";
}

/// A project of `modules` modules in a git repository on branch `a`;
/// branch `b` changes `pairs` pairs (twice as many files). Both branches
/// check clean.
inline bool write_checkout_project(const std::filesystem::path& root, int modules, int pairs) {
  std::ofstream(root / "kiv.toml") << "[target.javascript]\noutput = \"out.js\"\n";
  std::filesystem::create_directories(root / "pairs");
  std::filesystem::create_directories(root / "rest");
  auto write_pairs = [&](char branch) {
    for (int k = 0; k < pairs; ++k) {
      std::ofstream(root / "pairs" / ("l" + std::to_string(k) + ".kiv")) << pair_library(k, branch);
      std::ofstream(root / "pairs" / ("u" + std::to_string(k) + ".kiv")) << pair_user(k, branch);
    }
  };
  write_pairs('a');
  for (int m = 0; m < modules - 2 * pairs; ++m) {
    const std::string name = "r-" + letters(m);
    std::ofstream(root / "rest" / ("r" + std::to_string(m) + ".kiv"))
        << "<" << name << " {n: String}>\n  <p>{n}</p>\n</" << name << ">\n";
  }
  if (!git(root, "init -q -b a") || !git(root, "add -A") || !git(root, "commit -q -m a")) return false;
  if (!git(root, "checkout -q -b b")) return false;
  write_pairs('b');
  if (!git(root, "commit -q -a -m b")) return false;
  return git(root, "checkout -q a");
}

/// Watches every directory below `root` but `.git` with inotify and sends
/// the events of module files and directories to `peer` as they arrive,
/// each batch read as one notification, on a thread of its own.
class LiveWatcher {
 public:
  /// `midway`, a framed message, is sent after the first notification.
  LiveWatcher(const std::filesystem::path& root, Peer& peer, std::string midway = "")
      : root_(root), peer_(peer), midway_(std::move(midway)) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0 || ::pipe(stop_) != 0) std::abort();
    watch(root);
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != decltype(it)(); ++it) {
      if (it->is_directory() && it->path().filename() == ".git") {
        it.disable_recursion_pending();
      } else if (it->is_directory()) {
        watch(it->path());
      }
    }
    thread_ = std::thread([this] { run(); });
  }
  ~LiveWatcher() { stop(); }
  LiveWatcher(const LiveWatcher&) = delete;
  LiveWatcher& operator=(const LiveWatcher&) = delete;

  /// Sends the events queued so far and stops: once the writes it is to
  /// tell of have returned, all their events are queued.
  void stop() {
    if (!thread_.joinable()) return;
    if (::write(stop_[1], "x", 1) != 1) std::abort();
    thread_.join();
    for (int fd : {fd_, stop_[0], stop_[1]}) ::close(fd);
  }
  /// The notifications sent.
  int sent() const { return sent_; }

 private:
  void watch(const std::filesystem::path& directory) {
    const int wd = ::inotify_add_watch(fd_, directory.c_str(),
                                       IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO);
    if (wd >= 0) directories_[wd] = directory;
  }
  void run() {
    while (true) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, WAIT_MS) <= 0) return;
      forward();
      if (fds[1].revents != 0) return;
    }
  }
  /// Sends what is queued, one notification a read.
  void forward() {
    alignas(inotify_event) char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
      Json changes = Json::array();
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        at += sizeof(inotify_event) + event->len;
        auto directory = directories_.find(event->wd);
        if (event->len == 0 || directory == directories_.end()) continue;
        const std::filesystem::path path = directory->second / event->name;
        const bool is_directory = (event->mask & IN_ISDIR) != 0;
        if (!is_directory && path.extension() != ".kiv") continue;
        if (is_directory && (event->mask & (IN_CREATE | IN_MOVED_TO))) watch(path);
        const int type = (event->mask & (IN_CREATE | IN_MOVED_TO))     ? 1
                         : (event->mask & (IN_DELETE | IN_MOVED_FROM)) ? 3
                                                                       : 2;
        changes.push_back(Json{{"uri", "file://" + path.string()}, {"type", type}});
      }
      if (changes.empty()) continue;
      peer_.send_raw(frame(Json{{"jsonrpc", "2.0"},
                                {"method", "workspace/didChangeWatchedFiles"},
                                {"params", {{"changes", std::move(changes)}}}}
                               .dump()));
      if (++sent_ == 1 && !midway_.empty()) peer_.send_raw(midway_);
    }
  }

  std::filesystem::path root_;
  Peer& peer_;
  std::string midway_;
  int fd_ = -1;
  int stop_[2] = {-1, -1};
  std::map<int, std::filesystem::path> directories_;
  int sent_ = 0;
  std::thread thread_;
};

/// What the server sent from the start of a checkout until its answer to
/// a request sent once the checkout's events were.
struct CheckoutSeen {
  /// The publications, in order.
  std::vector<Json> publications;
  /// The notifications the watcher sent.
  int events = 0;
  /// The request's answer, and that of the same request sent after the
  /// first notification.
  Json answer, midway_answer;
  /// From the end of the checkout until the request's answer.
  double end_to_answer_ms = 0;
};

/// Checks out `branch` in `root` while `server` is told of it live; the
/// request `method` with `params` is sent after the watcher's first
/// notification and once it has sent every event.
inline CheckoutSeen live_checkout(KivLsp& server, const std::filesystem::path& root, const std::string& branch,
                                  const std::string& method, const Json& params, bool* checked_out) {
  constexpr int REQUEST_ID = 900000, MIDWAY_ID = 900001;
  auto request = [&](int id) {
    return frame(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump());
  };
  CheckoutSeen seen;
  // Reads all the while, so that the server never waits to write.
  std::thread reader([&] {
    while (true) {
      Json message = server.peer().read();
      if (message.is_null()) return;
      // The two answers may come in either order.
      if (message.value("id", 0) == MIDWAY_ID) seen.midway_answer = message;
      if (message.value("id", 0) == REQUEST_ID) seen.answer = message;
      if (!seen.answer.is_null() && !seen.midway_answer.is_null()) return;
      if (message.value("method", "") == "textDocument/publishDiagnostics") seen.publications.push_back(message);
    }
  });
  LiveWatcher watcher(root, server.peer(), request(MIDWAY_ID));
  *checked_out = git(root, "checkout -q " + branch);
  const auto end = std::chrono::steady_clock::now();
  watcher.stop();
  seen.events = watcher.sent();
  server.peer().send_raw(request(REQUEST_ID));
  reader.join();
  seen.end_to_answer_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - end).count();
  return seen;
}

}  // namespace lsp_test
