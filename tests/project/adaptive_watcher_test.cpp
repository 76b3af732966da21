/*
 * Runs an AdaptiveWatcher over a real temporary directory, changes files there and checks which
 * events its subscribers receive and which directories have a watch. EventLog reads a subscription
 * until a wanted event arrives and keeps what it passed on the way. To show that something was not
 * reported, a test writes a marker file afterwards and inspects the log up to that marker. Lost
 * notifications and unusual events are fed by hand into a WatcherState whose source reports to
 * nobody. The remaining tests cover FileWatch, which follows a single file, the error for a failed
 * watch, and the check for source files.
 */
#include "project/adaptive_watcher.hpp"

#include <gtest/gtest.h>
#include <stdio.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "support/test_support.hpp"

namespace project {
namespace adaptive_watcher_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = WatchEvent::Kind;

// Generous: the machine may be loaded; a passing test never waits this long.
constexpr auto PATIENCE = 20s;

std::string describe(const WatchEvent& event) {
  // The tables are indexed by the enum values, so their entries must keep the order of the
  // enumerators. The modify kind is printed only for Modified events.
  static const char* const names[] = {"Created", "Modified", "Removed", "Rescanned"};
  static const char* const modified[] = {"", " (metadata)", " (name)", " (written)"};
  return std::string(names[static_cast<int>(event.kind)]) +
         (event.kind == Kind::Modified ? modified[static_cast<int>(event.modify)] : "") + " " + event.path.string();
}

// Reads a receiver, keeping everything seen so tests can also check what
// did not arrive before a later marker.
struct EventLog {
  explicit EventLog(BroadcastReceiver<WatchEvent> receiver) : receiver(std::move(receiver)) {}

  /// Reads until an event of `kind` for `path` arrives (of the `modify`
  /// kind when given); false on timeout.
  bool wait_for(Kind kind, const fs::path& path, std::optional<ModifyKind> modify = std::nullopt) {
    // The deadline covers the whole search, not a single receive, so a steady stream of other
    // events cannot extend it. Receiving in slices of one second lets the loop look at the clock
    // when nothing arrives.
    auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    while (std::chrono::steady_clock::now() < deadline) {
      auto got = receiver.receive_for(1s);
      if (!got) continue;
      // Lag is not a failure here: the missed count is noted and reading goes on, since the wanted
      // event may still be among those held.
      if (auto* lagged = std::get_if<Lagged>(&*got)) {
        lags.push_back(lagged->missed);
        continue;
      }
      if (std::holds_alternative<Closed>(*got)) return false;
      const auto& event = std::get<WatchEvent>(*got);
      // Events are consumed even when they do not match. A later wait does not look back at them,
      // so waits must be written in the order in which the events are expected.
      events.push_back(event);
      if (event.kind == kind && event.path == path && (!modify || event.modify == *modify)) return true;
    }
    return false;
  }

  /// An event for a path strictly below `directory` was read.
  bool saw_path_below(const fs::path& directory) const {
    for (const auto& event : events) {
      // The path is compared as text, so the file need not exist any more. Relative to /p/dist,
      // /p/dist/a gives "a" and counts, /p/dist itself gives "." and does not, and /p/other gives
      // "../other" and does not.
      auto rest = event.path.lexically_relative(directory);
      if (!rest.empty() && rest != "." && *rest.begin() != "..") return true;
    }
    return false;
  }

  std::string dump() const {
    std::string out;
    for (const auto& event : events) out += describe(event) + "\n";
    return out;
  }

  BroadcastReceiver<WatchEvent> receiver;
  std::vector<WatchEvent> events;
  // Holds one missed count per lag notice. Those events are not in the list above.
  std::vector<std::uint64_t> lags;
};

// Polls a condition that no event announces (a watch added by a walk).
template <typename Predicate>
bool eventually(Predicate predicate) {
  auto deadline = std::chrono::steady_clock::now() + PATIENCE;
  // The condition is tested before the clock, so it gets at least one try.
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Gives each test its own project directory inside a temporary one. A test may point root_
// elsewhere, or fill it with files, before it calls start().
class AdaptiveWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root_); }
  // Stops the watcher while the directory still exists. The temporary directory goes later, when
  // the fixture is destroyed.
  void TearDown() override { watcher_.reset(); }

  static void write(const fs::path& path, std::string_view text = "<x></x>") {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so the file is closed at the end of this statement. That close is
    // what produces the Written event.
    std::ofstream(path, std::ios::binary) << text;
  }

  EventLog start(const std::vector<std::string>& ignored = project_ignored_names()) {
    auto created = AdaptiveWatcher::create(root_, ignored);
    if (!created.ok()) {
      ADD_FAILURE() << created.error().report();
      // There is no log to return without a watcher, and a fatal assertion cannot be used in a
      // function that returns a value. The report is printed before the process ends.
      std::abort();
    }
    watcher_ = std::move(created).value();
    // The subscription starts after the initial walk, so files made before start() are covered by
    // watches without appearing as events in the log.
    return EventLog(watcher_->subscribe());
  }

  // Needs a started watcher, since it reads the state through watcher_.
  bool watched(const fs::path& path) { return watcher_->state()->is_watched(path); }

  // A state over a source that reports to nobody, driven by hand.
  std::unique_ptr<WatcherState> detached_state(std::set<std::string> ignored) {
    auto source = FileEventSource::create([](base::Result<FileEvent>) {});
    EXPECT_TRUE(source.ok());
    auto state = std::make_unique<WatcherState>();
    if (source.ok()) state->watcher = std::move(source).value();
    state->root = root_;
    state->ignored_names = std::move(ignored);
    return state;
  }

  // The order of these members matters: base_ refers into temp_, and root_ is built from base_.
  // Keeping the project one level down leaves room beside it for files that are outside the watch
  // but can be moved in with a rename.
  test_support::TempDir temp_{"watcher-test"};
  const fs::path& base_ = temp_.path();
  fs::path root_ = base_ / "project";
  std::unique_ptr<AdaptiveWatcher> watcher_;
};

// A write says when it ends: the reload waits for the close, so that a file
// saved in place (truncated, then written) is never read half done.
TEST_F(AdaptiveWatcherTest, CreateWriteCloseMoveAndRemoveOfAFileArePublished) {
  auto log = start();
  write(root_ / "home.kiv");
  EXPECT_TRUE(log.wait_for(Kind::Created, root_ / "home.kiv")) << log.dump();
  EXPECT_TRUE(log.wait_for(Kind::Modified, root_ / "home.kiv", ModifyKind::Data)) << log.dump();
  EXPECT_TRUE(log.wait_for(Kind::Modified, root_ / "home.kiv", ModifyKind::Written)) << log.dump();
  // Written outside the root, so only the rename is seen. Replacing an existing file this way
  // arrives as a name change of the target, not as a creation.
  write(base_ / "saving.kiv", "<y></y>");
  fs::rename(base_ / "saving.kiv", root_ / "home.kiv");
  EXPECT_TRUE(log.wait_for(Kind::Modified, root_ / "home.kiv", ModifyKind::Name)) << log.dump();
  fs::remove(root_ / "home.kiv");
  EXPECT_TRUE(log.wait_for(Kind::Removed, root_ / "home.kiv")) << log.dump();
}

// The fault: a reload looked at the events queued so far to learn whether a
// module changed while it read it, and one still on its way from the event
// source was missed. After a flush, every change made before it is there.
TEST_F(AdaptiveWatcherTest, AFlushPublishesEveryChangeMadeBeforeItAndFailsOnceTheWatcherIsGone) {
  auto log = start();
  // Taken while the watcher is alive and called once more after it is gone, when it must return
  // false.
  const std::function<bool()> flush = watcher_->flusher();
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    const fs::path file = root_ / ("page" + std::to_string(i) + ".kiv");
    write(file);
    ASSERT_TRUE(flush());
    // Taken without waiting: the close of the write must be queued already.
    bool closed = false;
    // Reads until the queue is empty, so the next round starts without leftovers from this one.
    while (auto got = log.receiver.receive_for(0ms)) {
      const auto* event = std::get_if<WatchEvent>(&*got);
      if (event == nullptr) continue;
      log.events.push_back(*event);
      closed = closed || (event->path == file && event->kind == Kind::Modified && event->modify == ModifyKind::Written);
    }
    ASSERT_TRUE(closed) << log.dump();
  }
  watcher_.reset();
  EXPECT_FALSE(flush());
}

TEST_F(AdaptiveWatcherTest, NestedDirectoriesCreatedAtOnceAllGetWatches) {
  auto log = start();
  fs::create_directories(root_ / "a/b/c");
  EXPECT_TRUE(log.wait_for(Kind::Created, root_ / "a")) << log.dump();
  // No event tells that the inner directories have been reached, because they may be created
  // before their parent has a watch. So the state is polled, and the write below waits until the
  // deepest one is covered.
  ASSERT_TRUE(eventually([&] { return watched(root_ / "a/b/c"); }));
  EXPECT_TRUE(watched(root_ / "a/b"));
  write(root_ / "a/b/c/page.kiv");
  EXPECT_TRUE(log.wait_for(Kind::Created, root_ / "a/b/c/page.kiv")) << log.dump();
}

TEST_F(AdaptiveWatcherTest, IgnoredDirectoriesGetNoWatchButTheirCreationIsPublished) {
  write(root_ / "node_modules/pkg/index.kiv");
  write(root_ / ".git/HEAD");
  // The ignored name sits one level down here, which shows that names are matched at every depth
  // below the root and not just at the top.
  write(root_ / "src/target/out.kiv");
  auto log = start();
  EXPECT_TRUE(watched(root_));
  EXPECT_TRUE(watched(root_ / "src"));
  for (const char* ignored : {"node_modules", "node_modules/pkg", ".git", "src/target"}) {
    EXPECT_FALSE(watched(root_ / ignored)) << ignored;
  }

  fs::create_directory(root_ / "dist");
  // The creation is seen through the watch on the root. Only what happens inside the directory
  // stays silent.
  EXPECT_TRUE(log.wait_for(Kind::Created, root_ / "dist")) << log.dump();
  EXPECT_FALSE(watched(root_ / "dist"));
  write(root_ / "dist/bundle.kiv");
  write(root_ / "node_modules/pkg/index.kiv", "changed");
  // Written last, so once its creation has been read, an event from the two ignored directories
  // would already be in the log.
  write(root_ / "marker.kiv");
  ASSERT_TRUE(log.wait_for(Kind::Created, root_ / "marker.kiv")) << log.dump();
  EXPECT_FALSE(log.saw_path_below(root_ / "dist")) << log.dump();
  EXPECT_FALSE(log.saw_path_below(root_ / "node_modules")) << log.dump();
}

TEST_F(AdaptiveWatcherTest, WatchesAreSkippedForEveryNameTheModuleLoaderSkips) {
  const std::vector<std::string> names = project_ignored_names();
  for (const char* expected : {".git", ".direnv", "node_modules", "target", "dist", "build", ".venv"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  }
}

TEST_F(AdaptiveWatcherTest, ADirectoryMovedInIsWatchedLikeACreatedOne) {
  write(base_ / "outside/moved/sub/old.kiv");
  auto log = start();
  // A move gives one event for the directory and none for its contents, so the subdirectory has to
  // be found by walking the tree.
  fs::rename(base_ / "outside/moved", root_ / "moved");
  EXPECT_TRUE(log.wait_for(Kind::Modified, root_ / "moved", ModifyKind::Name)) << log.dump();
  // Checked without polling: by the time the event is published, the watches for the whole moved
  // tree are in place.
  EXPECT_TRUE(watched(root_ / "moved"));
  EXPECT_TRUE(watched(root_ / "moved/sub"));
  write(root_ / "moved/sub/new.kiv");
  EXPECT_TRUE(log.wait_for(Kind::Created, root_ / "moved/sub/new.kiv")) << log.dump();
}

TEST_F(AdaptiveWatcherTest, ARemovedDirectoryLosesItsWatchAndIsWatchedAgainWhenRecreated) {
  write(root_ / "pages/sub/home.kiv");
  auto log = start();
  ASSERT_TRUE(watched(root_ / "pages/sub"));
  fs::remove_all(root_ / "pages");
  EXPECT_TRUE(log.wait_for(Kind::Removed, root_ / "pages")) << log.dump();
  // The subdirectory must lose its entry as well. A stale one would make the path look covered
  // although the directory behind it is gone.
  EXPECT_FALSE(watched(root_ / "pages"));
  EXPECT_FALSE(watched(root_ / "pages/sub"));

  fs::create_directory(root_ / "pages");
  EXPECT_TRUE(log.wait_for(Kind::Created, root_ / "pages")) << log.dump();
  // An event from inside the new directory shows that it has a working watch and not just an entry
  // in the state.
  write(root_ / "pages/again.kiv");
  EXPECT_TRUE(log.wait_for(Kind::Created, root_ / "pages/again.kiv")) << log.dump();
}

TEST_F(AdaptiveWatcherTest, ADirectoryMovedOutStopsReportingUnderItsOldPath) {
  write(root_ / "old/sub/a.kiv");
  fs::create_directories(base_ / "elsewhere");
  auto log = start();
  // An inotify watch stays with the directory itself and not with its path. Unless the watches
  // below are dropped, later changes would be reported under the old name.
  fs::rename(root_ / "old", base_ / "elsewhere/old");
  EXPECT_TRUE(log.wait_for(Kind::Removed, root_ / "old")) << log.dump();
  EXPECT_FALSE(watched(root_ / "old/sub"));
  write(base_ / "elsewhere/old/sub/b.kiv");
  write(root_ / "marker.kiv");
  ASSERT_TRUE(log.wait_for(Kind::Created, root_ / "marker.kiv")) << log.dump();
  EXPECT_FALSE(log.saw_path_below(root_ / "old")) << log.dump();
}

TEST_F(AdaptiveWatcherTest, AProjectBelowADirectoryNamedLikeAnIgnoredOneStillWatchesNewDirectories) {
  // The ignored name lies above the root here. It must not count, or new directories in such a
  // project would get no watch.
  root_ = base_ / "target/site";
  fs::create_directories(root_ / "pages");
  auto log = start();
  EXPECT_TRUE(watched(root_ / "pages"));
  fs::create_directory(root_ / "components");
  EXPECT_TRUE(log.wait_for(Kind::Created, root_ / "components")) << log.dump();
  EXPECT_TRUE(watched(root_ / "components"));
  write(root_ / "components/card.kiv");
  EXPECT_TRUE(log.wait_for(Kind::Created, root_ / "components/card.kiv")) << log.dump();
}

TEST_F(AdaptiveWatcherTest, AnOverflowRescansTheTreeAndIsReported) {
  // A state whose source reports to nobody: every change below stands for
  // one whose notification was lost.
  auto owned = detached_state({"node_modules"});
  WatcherState& state = *owned;
  state.add_watch(root_);
  ASSERT_TRUE(state.is_watched(root_));
  // The root already has its watch, but the creations are not reported to the state, so these
  // directories stay unknown until the rescan.
  fs::create_directories(root_ / "unseen/deep");
  fs::create_directories(root_ / "unseen/node_modules/pkg");
  fs::create_directories(root_ / "vanished");
  // Gives the state an entry for a directory that is then deleted without notice. The rescan has
  // to remove such entries as well as add new ones.
  state.add_watch(root_ / "vanished");
  fs::remove(root_ / "vanished");

  BroadcastSender<WatchEvent> sender(WATCH_EVENT_CAPACITY);
  auto receiver = sender.subscribe();
  // The event has no paths, only the final flag that calls for a rescan. Subscribers get one
  // Rescanned event for the root in place of the changes that were lost.
  WatcherState::handle_notify_event(state, FileEvent{FileEventKind::Other, ModifyKind::Data, {}, true}, sender);
  EXPECT_EQ(receiver.receive_for(1s), Received<WatchEvent>(WatchEvent{Kind::Rescanned, root_}));
  EXPECT_TRUE(state.is_watched(root_ / "unseen"));
  EXPECT_TRUE(state.is_watched(root_ / "unseen/deep"));
  // The rescan follows the same ignore rules as the first walk.
  EXPECT_FALSE(state.is_watched(root_ / "unseen/node_modules"));
  EXPECT_FALSE(state.is_watched(root_ / "vanished"));
}

TEST_F(AdaptiveWatcherTest, EventsWithoutPathsOrOfOtherKindsPublishNothingAndSeveralPathsKeepTheirOrder) {
  auto owned = detached_state({});
  WatcherState& state = *owned;
  BroadcastSender<WatchEvent> sender(WATCH_EVENT_CAPACITY);
  auto receiver = sender.subscribe();
  for (auto kind : {FileEventKind::Any, FileEventKind::Access, FileEventKind::Other}) {
    WatcherState::handle_notify_event(state, FileEvent{kind, ModifyKind::Data, {root_ / "x.kiv"}, false}, sender);
  }
  WatcherState::handle_notify_event(state, FileEvent{FileEventKind::Create, ModifyKind::Data, {}, false}, sender);
  WatcherState::handle_notify_event(
      state, FileEvent{FileEventKind::Remove, ModifyKind::Data, {root_ / "b.kiv", root_ / "a.kiv"}, false}, sender);
  // This is the first event to arrive, which shows that the four calls before it published
  // nothing. b comes before a, so the given order is kept and not sorted.
  EXPECT_EQ(receiver.receive_for(1s), Received<WatchEvent>(WatchEvent{Kind::Removed, root_ / "b.kiv"}));
  EXPECT_EQ(receiver.receive_for(1s), Received<WatchEvent>(WatchEvent{Kind::Removed, root_ / "a.kiv"}));
  EXPECT_EQ(receiver.receive_for(50ms), std::nullopt);
}

TEST_F(AdaptiveWatcherTest, ABurstBeyondTheCapacityIsReportedAsLagAndLaterEventsStillArrive) {
  auto log = start();
  // A second reader, on its own thread, tells when the whole burst went out
  // and how much it was.
  EventLog probe(watcher_->subscribe());
  bool probe_done = false;
  // The probe reads while the burst is being written. probe_done is a plain bool, so it may be
  // read only after the join.
  std::thread reader([&] { probe_done = probe.wait_for(Kind::Modified, root_ / "last.kiv", ModifyKind::Written); });
  const int burst = 1500;
  for (int i = 0; i < burst; ++i) write(root_ / ("dist-" + std::to_string(i) + ".js"));
  write(root_ / "last.kiv");
  reader.join();
  ASSERT_TRUE(probe_done) << probe.dump();
  // The probe can fall behind too, so the total is what it read plus what it was told it missed.
  std::uint64_t published = probe.events.size();
  for (auto missed : probe.lags) published += missed;
  ASSERT_GT(published, static_cast<std::uint64_t>(burst));

  auto first = log.receiver.receive_for(PATIENCE);
  ASSERT_TRUE(first.has_value());
  // This reader has taken nothing so far, so only the newest events up to the capacity are left.
  // If 4500 were published and the capacity were 1000, the notice would say 3500.
  EXPECT_EQ(*first, Received<WatchEvent>(Lagged{published - WATCH_EVENT_CAPACITY}));
  // The newest values are still held, the burst's last one last.
  ASSERT_TRUE(log.wait_for(Kind::Modified, root_ / "last.kiv", ModifyKind::Written));
  EXPECT_EQ(log.events.size(), WATCH_EVENT_CAPACITY);
  write(root_ / "home.kiv");
  EXPECT_TRUE(log.wait_for(Kind::Created, root_ / "home.kiv"));
  // The lag notice was taken straight from the receiver above, so the log would hold an entry only
  // if a second lag had happened.
  EXPECT_TRUE(log.lags.empty());
}

TEST_F(AdaptiveWatcherTest, RootErrorsAreReportedWithTheQuotedPath) {
  write(root_ / "file.txt");
  struct Case {
    fs::path root;
    std::string error;
  };
  const Case cases[] = {
      {root_ / "missing", "Root path does not exist: \"" + (root_ / "missing").string() + "\""},
      {root_ / "file.txt", "Root path must be a directory: \"" + (root_ / "file.txt").string() + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    auto created = AdaptiveWatcher::create(c.root, project_ignored_names());
    ASSERT_FALSE(created.ok());
    // The whole message is compared, so the two causes stay distinct: a missing path and a path
    // that is no directory.
    EXPECT_EQ(created.error().message(), c.error);
  }
}

TEST_F(AdaptiveWatcherTest, ARootWhoseOwnNameIsIgnoredWatchesNothing) {
  root_ = base_ / "node_modules";
  fs::create_directories(root_ / "inner");
  // Starting still succeeds. The root's own name is matched against the ignored ones, unlike the
  // names of the directories above it, and the walk stops there.
  start();
  EXPECT_FALSE(watched(root_));
  EXPECT_FALSE(watched(root_ / "inner"));
}

TEST(WatchErrorTest, TheWatchLimitIsNamedWithHowToRaiseIt) {
  // On Linux, ENOSPC from inotify means that the user's limit on watches is reached, not that the
  // disk is full. That is why this code gets an additional cause with advice.
  auto error = watch_error("/p/dir", ENOSPC);
  EXPECT_EQ(error.message(), "Failed to watch directory \"/p/dir\"");
  ASSERT_EQ(error.causes().size(), 2u);
  // Only the text up to the equals sign is compared, because the value depends on the machine.
  EXPECT_NE(error.causes()[0].find("fs.inotify.max_user_watches = "), std::string::npos) << error.causes()[0];
  EXPECT_NE(error.causes()[0].find("sudo sysctl fs.inotify.max_user_watches="), std::string::npos);
  EXPECT_EQ(watch_error("/p/dir", ENOENT).causes().size(), 1u);
}

TEST(IsKivSourceTest, OnlyTheExactLastExtensionKivCounts) {
  struct Case {
    const char* path;
    bool kiv;
  };
  // A name that is nothing but ".kiv" has no extension by the rules of std::filesystem. The match
  // is case-sensitive, takes the last extension only and ignores those of parent directories.
  const Case cases[] = {
      {"/p/pages/home.kiv", true}, {"home.kiv", true},        {"/p/notes.txt", false}, {"/p/home.KIV", false},
      {"/p/home.kiv.bak", false},  {"/p/.kiv", false},        {"/p/kiv", false},       {"/p/a.b.kiv", true},
      {"/p/dir.kiv/x", false},     {"/p/home.kiv~", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_kiv_source(c.path), c.kiv);
  }
}

// Borrows the directory and write() from the base. start() is not called here, so watcher_ stays
// empty.
class FileWatchTest : public AdaptiveWatcherTest {};

TEST_F(FileWatchTest, SurvivesTheFileBeingReplacedByARenameAndIgnoresItsNeighbours) {
  fs::path css = root_ / "tailwind-output.css";
  write(css, "a{}");
  // Carries events from the callback to the test. It is declared before the watch and so destroyed
  // after it, which matters because the callback refers to it.
  BroadcastSender<FileEvent> seen(1000);
  auto receiver = seen.subscribe();
  auto watch = FileWatch::create(css, [&](const FileEvent& event) { (void)seen.send(event); });
  ASSERT_TRUE(watch.ok()) << watch.error().report();

  auto next_modify = [&]() -> std::optional<FileEvent> {
    auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    while (std::chrono::steady_clock::now() < deadline) {
      auto got = receiver.receive_for(1s);
      if (!got) continue;
      auto* event = std::get_if<FileEvent>(&*got);
      if (event == nullptr) return std::nullopt;
      // Checked on every event read, so one that names a neighbour or the temporary file fails the
      // test even if it is not a modification.
      EXPECT_EQ(event->paths, std::vector<fs::path>{css});
      if (event->kind == FileEventKind::Modify) return *event;
    }
    return std::nullopt;
  };
  // Each rename puts a different file under the same name. A watch tied to the first file would go
  // silent after one replacement, so the rounds repeat it.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    write(root_ / "neighbour.txt", "noise");
    write(root_ / "tailwind-output.css.tmp", "b{}");
    fs::rename(root_ / "tailwind-output.css.tmp", css);
    ASSERT_TRUE(next_modify().has_value());
  }
  // After the replacements, a plain write in place must still be reported for the file that now
  // has the name.
  write(css, "c{}");
  EXPECT_TRUE(next_modify().has_value());
}

}  // namespace
}  // namespace adaptive_watcher_test
}  // namespace project
