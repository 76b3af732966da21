// The development server across real `git checkout`s of many files, with
// the real watcher and reload task, while a client renders without pause:
// no render, while git runs or once it has ended, may show a state the
// disk only passed through.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dev/dev_test_support.hpp"
#include "dev/reload.hpp"
#include "project/adaptive_watcher.hpp"
#include "project/project_root.hpp"
#include "support/git_checkout.hpp"
#include "support/test_support.hpp"

namespace dev {
namespace checkout_test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int MARKERS = 1200;
constexpr int CHECKOUTS = 6;
// Generous: the machine may be loaded; a passing test never waits this long.
constexpr auto PATIENCE = std::chrono::seconds(180);
constexpr const char* REQUEST = R"({"entrypoint":"marks-page","params":{}})";

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string mark_module(int i) { return "m" + std::to_string(i); }

using git_checkout::git;
using git_checkout::mark_name;
using git_checkout::marker;

/// The marker git writes last of all (paths in byte order): its filter
/// sleeps between the removal of the old file and the write of the new, as
/// a checkout slowed by a busy disk would, so that the reload task meets a
/// state the disk passes through while git still holds the index.
constexpr int SLOW_MARKER = 999;
static_assert(SLOW_MARKER < MARKERS);

/// A repository on branch a; branch b rewrites every marker and adds the
/// module they use.
void make_repository(const fs::path& root) {
  write_file(root / "kiv.toml", "[target.javascript]\noutput = \"out/pages.js\"\n");
  std::string page;
  for (int i = 0; i < MARKERS; ++i) {
    write_file(root / "marks" / (mark_module(i) + ".kiv"), marker(i, 'a'));
    page += "<import component=\"" + mark_name(i) + "\" from=\"@/marks/" + mark_module(i) + "\">\n";
  }
  page += "\n<marks-page entrypoint>\n";
  for (int i = 0; i < MARKERS; ++i) page += "  <" + mark_name(i) + " />\n";
  write_file(root / "marks-page.kiv", page + "</marks-page>\n");
  ASSERT_TRUE(git(root, "init -q -b a") && git(root, "add -A") && git(root, "commit -qm a"));
  ASSERT_TRUE(git(root, "checkout -q -b b"));
  for (int i = 0; i < MARKERS; ++i) write_file(root / "marks" / (mark_module(i) + ".kiv"), marker(i, 'b'));
  write_file(root / "marks/newhelper.kiv", git_checkout::NEW_HELPER);
  ASSERT_TRUE(git(root, "add -A") && git(root, "commit -qm b") && git(root, "checkout -q a"));
  write_file(root / ".git/info/attributes", "marks/" + mark_module(SLOW_MARKER) + ".kiv filter=slow\n");
  ASSERT_TRUE(git(root, "config filter.slow.smudge 'sleep 1; cat'"));
}

struct Seen {
  Clock::time_point began;
  int status;
  std::string body;
};

// The faults: a reload that had given up twice during a checkout of
// thousands of files read the disk mid-checkout and then took each module
// that events still named as the shared Program held it; a module only the
// new branch has was left out though it stood on disk, and the page failed
// ("Module marks/newhelper is not defined") until the next reload. And a
// reload that read the disk while git paused between removing a module and
// writing it again published the Program without it ("Module marks/m999 is
// not defined") until the reload after git's end.
TEST(CheckoutTest, NoRenderDuringOrAfterACheckoutShowsAStateTheDiskOnlyPassesThrough) {
  if (std::system("git --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "git is not installed";
#if defined(__SANITIZE_THREAD__)
  // Its pages of 1,200 components render some fifty times slower, and the
  // reloads wait as long for the renders' read lock: the checkouts would no
  // longer meet the reloads the way this test needs.
  GTEST_SKIP() << "too slow under ThreadSanitizer";
#endif
  test_support::TempDir scratch("checkout");
  const fs::path root_dir = scratch.path() / "repo";
  make_repository(root_dir);
  if (HasFatalFailure()) return;
  auto root = project::ProjectRoot::from(root_dir);
  ASSERT_TRUE(root.ok()) << root.error().report();
  auto modules = root->load_all_kiv_modules();
  ASSERT_TRUE(modules.ok()) << modules.error().report();
  auto temp = TempDir::create();
  ASSERT_TRUE(temp.ok());
  AppState state = AppState::create(program::Program(std::move(modules).value()), temp.value()->path() / "out.css",
                                    std::string("p{}"), temp.value());
  auto server = dev_test::start_server(state);
  auto watcher = project::AdaptiveWatcher::create(root->directory, project::project_ignored_names());
  ASSERT_TRUE(watcher.ok()) << watcher.error().report();
  // The paths of the last events the task had taken each time it waited
  // with no reload due.
  std::mutex idle_mutex;
  std::condition_variable idle_changed;
  std::vector<fs::path> idle_after;
  ReloadTask task(
      *root, watcher.value()->subscribe(), state, {}, {},
      [&](const fs::path& last) {
        std::lock_guard lock(idle_mutex);
        idle_after.push_back(last);
        idle_changed.notify_all();
      },
      watcher.value()->flusher());
  // However the test ends, the watcher goes before the task: its broadcast
  // closing ends the task.
  struct WatcherCloser {
    std::unique_ptr<project::AdaptiveWatcher>& watcher;
    ~WatcherCloser() { watcher.reset(); }
  } closer{watcher.value()};
  // Writes `name`, no module, and waits until the task has taken every
  // event up to its own and has no reload due: the disk stands still.
  const auto quiet = [&](const std::string& name) {
    write_file(root_dir / name, "");
    std::unique_lock lock(idle_mutex);
    return idle_changed.wait_for(lock, PATIENCE, [&] {
      return std::find(idle_after.begin(), idle_after.end(), root_dir / name) != idle_after.end();
    });
  };

  // A client renders without pause while the test renders too, as two open
  // tabs would; each reload then waits a while for the renders' read lock,
  // as on a large project.
  std::mutex mutex;
  std::vector<Seen> seen;
  std::atomic<bool> done{false};
  std::thread client([&] {
    while (!done) {
      const auto began = Clock::now();
      dev_test::Reply reply = dev_test::render(server->port(), REQUEST);
      std::lock_guard lock(mutex);
      seen.push_back({began, reply.status, std::move(reply.body)});
    }
  });
  struct Joiner {
    std::atomic<bool>& done;
    std::thread& client;
    ~Joiner() {
      done = true;
      client.join();
    }
  } joiner{done, client};

  // The renders that failed from `began` until now, by the first one.
  const auto failed_since = [&](Clock::time_point began) {
    std::lock_guard lock(mutex);
    std::vector<std::string> failed;
    for (const Seen& render : seen) {
      if (render.began >= began && render.status != 200) failed.push_back(render.body.substr(0, 200));
    }
    seen.clear();
    return failed;
  };
  for (int checkout = 0; checkout < CHECKOUTS; ++checkout) {
    const char branch = checkout % 2 == 0 ? 'b' : 'a';
    SCOPED_TRACE(std::string("checkout of ") + branch);
    // Until git ends, the page shows the branch it leaves.
    const auto began = Clock::now();
    ASSERT_TRUE(git(root_dir, std::string("checkout -q ") + branch));
    const auto ended = Clock::now();
    const std::string last = std::string(1, branch) + "-" + mark_name(MARKERS - 1) + "</b>";
    // Shown once a render that began after git ended holds the branch.
    bool shown = false;
    const auto deadline = ended + PATIENCE;
    while (!shown && Clock::now() < deadline) {
      const dev_test::Reply reply = dev_test::render(server->port(), REQUEST);
      shown = reply.status == 200 && reply.body.find(last) != std::string::npos;
    }
    ASSERT_TRUE(shown);
    // As a user who checks out one branch after another, the next checkout
    // comes once the server has taken in this one.
    ASSERT_TRUE(quiet("quiet-" + std::to_string(checkout)));
    const std::vector<std::string> failed = failed_since(began);
    EXPECT_TRUE(failed.empty()) << failed.size() << " renders failed since git began, first:\n"
                                << (failed.empty() ? "" : failed.front());
  }
}

}  // namespace
}  // namespace checkout_test
}  // namespace dev
