// The reload task over a real project watcher on a temporary project, and
// the handler of the compiled CSS's watch.
#include "dev/reload.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "dev/dev_test_support.hpp"
#include "program/error_excerpts.hpp"
#include "render/render.hpp"
#include "support/test_support.hpp"

namespace dev {
namespace reload_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: the machine may be loaded; a passing test never waits this long.
constexpr auto PATIENCE = 20s;

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

/// Saves as editors do: the new text goes to a neighbour that is no module,
/// which is then renamed over the file, so the save is one event.
void save(const fs::path& path, const std::string& text) {
  const fs::path neighbour = path.string() + ".saving";
  write_file(neighbour, text);
  fs::rename(neighbour, path);
}

std::string home_page(const std::string& text) { return "<home-page entrypoint>\n  <p>" + text + "</p>\n</home-page>\n"; }

/// What a disk writer of `BusyMachine` writes, a megabyte at a time.
char zeros[1 << 20];

/// Keeps the cores and the disk busy while it lives: four spinning processes
/// a core this process may use, and two that write a file of 32 MB below
/// `dir` over and over, syncing each megabyte. They die with this process,
/// and each ends by itself after two minutes.
class BusyMachine {
 public:
  explicit BusyMachine(const fs::path& dir) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int cores = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    for (int i = 0; i < 4 * std::max(cores, 1); ++i) {
      start([] {
        volatile unsigned spin = 0;
        for (;;) spin = spin + 1;
      });
    }
    for (int i = 0; i < 2; ++i) {
      const std::string file = (dir / ("busy" + std::to_string(i))).string();
      start([file] {
        for (;;) {
          const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
          if (fd < 0) return;
          for (int megabyte = 0; megabyte < 32 && ::write(fd, zeros, sizeof zeros) > 0; ++megabyte) ::fdatasync(fd);
          ::close(fd);
        }
      });
    }
  }
  ~BusyMachine() {
    for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  BusyMachine(const BusyMachine&) = delete;
  BusyMachine& operator=(const BusyMachine&) = delete;

 private:
  template <typename Work>
  void start(Work work) {
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Only calls that are safe after a fork of many threads.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(0);
      ::alarm(120);
      work();
      ::_exit(0);
    }
    if (pid > 0) pids_.push_back(pid);
  }

  std::vector<pid_t> pids_;
};

/// Holds a reload inside the reporter, which the task calls while a reload
/// runs (the project holds a badly named module, so every reload reports).
class Gate {
 public:
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    entered_ = false;
  }
  void open() {
    std::lock_guard lock(mutex_);
    closed_ = false;
    changed_.notify_all();
  }
  /// Waits until a reload is held at the gate.
  bool wait_entered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, PATIENCE, [&] { return entered_; });
  }
  void pass() {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, PATIENCE, [&] { return !closed_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  bool entered_ = false;
};

/// A project in a temporary directory with `home.kiv`, the shared state over
/// it, the real watcher and the reload task.
class ReloadTaskTest : public testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "kiv.toml", "[target.javascript]\noutput = \"out/pages.js\"\n");
    write_file(dir_ / "home.kiv", home_page("one"));
  }

  void TearDown() override { stop(); }

  /// Builds the state from the disk and starts watching.
  void start() {
    auto root = project::ProjectRoot::from(dir_);
    ASSERT_TRUE(root.ok()) << root.error().report();
    std::vector<base::CommandError> left_out;
    auto modules = root->load_all_kiv_modules(&left_out);
    ASSERT_TRUE(modules.ok()) << modules.error().report();
    auto temp = TempDir::create();
    ASSERT_TRUE(temp.ok());
    state_.emplace(AppState::create(program::Program(std::move(modules).value()),
                                    temp.value()->path() / "tailwind-output.css", std::nullopt, temp.value()));
    notices_.emplace(state_->reload_tx.subscribe());
    auto watcher = project::AdaptiveWatcher::create(root->directory, project::project_ignored_names());
    ASSERT_TRUE(watcher.ok()) << watcher.error().report();
    watcher_ = std::move(watcher).value();
    observer_.emplace(watcher_->subscribe());
    task_ = std::make_unique<ReloadTask>(
        *root, watcher_->subscribe(), *state_,
        [this](const std::vector<base::CommandError>& refused) {
          {
            std::lock_guard lock(reports_mutex_);
            for (const auto& error : refused) reports_.push_back(error.message());
          }
          gate_.pass();
        },
        [this](const program::Program& program) {
          // A module read half written either does not parse or has lost
          // the page.
          if (program::has_errors(program) || program::entrypoint_modules(program, "home-page").empty()) ++broken_;
        },
        [this](const fs::path& last) {
          std::lock_guard lock(idle_mutex_);
          idle_after_.push_back(last);
          idle_changed_.notify_all();
        },
        watcher_->flusher());
  }

  /// Writes `name`, no module, and waits until the task has taken its event
  /// and everything before it and waits with no reload due: every reload
  /// the earlier events call for has sent its notice by then.
  bool settled(const std::string& name) {
    write_file(dir_ / name, "");
    std::unique_lock lock(idle_mutex_);
    return idle_changed_.wait_for(lock, PATIENCE, [&] {
      return std::find(idle_after_.begin(), idle_after_.end(), dir_ / name) != idle_after_.end();
    });
  }

  /// Releases the watcher first: its broadcast closing ends the task.
  void stop() {
    gate_.open();
    watcher_.reset();
    task_.reset();
  }

  /// The page the shared Program renders now, or its error.
  std::string rendered() {
    auto html = state_->program->read([](const program::Program& program) {
      auto page = render::evaluate_ir_entrypoint(program, "home-page", {}, "dev", std::nullopt);
      return page.ok() ? page.value() : "error: " + page.error().message();
    });
    return html.value_or("poisoned");
  }

  /// Waits until the Program renders a page holding `text`.
  bool renders_eventually(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    while (rendered().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  /// Reload notices received so far.
  std::size_t notices() {
    for (;;) {
      RecvResult got = notices_->try_recv();
      if (got.kind == RecvKind::Notice) {
        ++notice_count_;
      } else if (got.kind != RecvKind::Lagged) {
        return notice_count_;
      }
    }
  }

  /// Waits until at least `count` notices have arrived.
  bool notices_reach(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    while (notices() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  /// Reads the watcher's events until one for `path` arrives: everything the
  /// disk reported before it has then been published to the task too.
  bool observed(const fs::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    while (std::chrono::steady_clock::now() < deadline) {
      auto got = observer_->receive_for(1s);
      if (!got) continue;
      if (std::holds_alternative<project::Closed>(*got)) return false;
      const auto* event = std::get_if<project::WatchEvent>(&*got);
      if (event != nullptr && event->path == path) return true;
    }
    return false;
  }

  std::vector<std::string> reports() {
    std::lock_guard lock(reports_mutex_);
    return reports_;
  }

  test_support::TempDir temp_{"reload-test"};
  const fs::path dir_ = temp_.path();
  std::optional<AppState> state_;
  Gate gate_;
  std::optional<ReloadReceiver> notices_;
  std::size_t notice_count_ = 0;
  std::optional<project::BroadcastReceiver<project::WatchEvent>> observer_;
  std::unique_ptr<project::AdaptiveWatcher> watcher_;
  std::unique_ptr<ReloadTask> task_;
  std::mutex reports_mutex_;
  std::vector<std::string> reports_;
  /// Programs put in place that hold errors or lack the page.
  std::atomic<int> broken_ = 0;
  std::mutex idle_mutex_;
  std::condition_variable idle_changed_;
  /// The last event the task had taken each time it fell idle.
  std::vector<fs::path> idle_after_;
};

TEST_F(ReloadTaskTest, OnlyAFileNamedLikeAModuleReloads) {
  start();
  ASSERT_NE(rendered().find("<p>one</p>"), std::string::npos) << rendered();
  for (const char* name : {"notes.txt", "home.KIV", "home.kiv.bak"}) {
    SCOPED_TRACE(name);
    write_file(dir_ / name, home_page("not a module"));
    ASSERT_TRUE(observed(dir_ / name));
  }
  ASSERT_TRUE(settled("idle-1.txt"));
  EXPECT_EQ(notices(), 0u);
  EXPECT_NE(rendered().find("<p>one</p>"), std::string::npos) << rendered();

  save(dir_ / "home.kiv", home_page("two"));
  ASSERT_TRUE(renders_eventually("<p>two</p>")) << rendered();
  ASSERT_TRUE(notices_reach(1));
  ASSERT_TRUE(settled("idle-2.txt"));
  EXPECT_EQ(notices(), 1u);  // the save was one event
  EXPECT_TRUE(reports().empty());
}

TEST_F(ReloadTaskTest, ABurstBeyondTheCapacityDuringAReloadIsCoveredAndLaterSavesStillReload) {
  write_file(dir_ / "a.b.kiv", "");  // makes every reload pass the reporter
  start();
  gate_.close();
  save(dir_ / "home.kiv", home_page("two"));
  ASSERT_TRUE(gate_.wait_entered());
  // Far more events than the broadcast holds, while the task is busy: it
  // falls behind and gets a lag report.
  const std::size_t burst = project::WATCH_EVENT_CAPACITY + 500;
  for (std::size_t i = 0; i < burst; ++i) write_file(dir_ / ("note" + std::to_string(i) + ".txt"), "x");
  ASSERT_TRUE(observed(dir_ / ("note" + std::to_string(burst - 1) + ".txt")));
  gate_.open();
  ASSERT_TRUE(renders_eventually("<p>two</p>")) << rendered();
  // Events were lost while the held reload read: it gives up, and the
  // reload for the lag sends the notice.
  ASSERT_TRUE(notices_reach(1));

  save(dir_ / "home.kiv", home_page("three"));
  ASSERT_TRUE(renders_eventually("<p>three</p>")) << rendered();
  ASSERT_TRUE(settled("idle.txt"));
  // Whatever the burst cost, it was not a reload per event.
  EXPECT_LE(notices(), 5u);
}

TEST_F(ReloadTaskTest, ModuleSavesQueuedDuringAReloadMergeIntoOne) {
  write_file(dir_ / "a.b.kiv", "");
  start();
  gate_.close();
  save(dir_ / "home.kiv", home_page("two"));
  ASSERT_TRUE(gate_.wait_entered());
  for (int i = 0; i < 5; ++i) save(dir_ / ("part" + std::to_string(i) + ".kiv"), "");
  save(dir_ / "home.kiv", home_page("three"));
  // The marker comes after every save on the same event queue.
  write_file(dir_ / "marker.txt", "");
  ASSERT_TRUE(observed(dir_ / "marker.txt"));
  gate_.open();
  ASSERT_TRUE(renders_eventually("<p>three</p>")) << rendered();
  ASSERT_TRUE(settled("idle.txt"));
  // The modules changed while the held reload read them: it gave up, and
  // one reload covers every save.
  EXPECT_EQ(notices(), 1u);
}

TEST_F(ReloadTaskTest, ABadlyNamedModuleIsLeftOutAndReportedWhileTheRestLoads) {
  start();
  write_file(dir_ / "a.b.kiv", "<broken");
  save(dir_ / "home.kiv", home_page("two"));
  ASSERT_TRUE(renders_eventually("<p>two</p>")) << rendered();
  const std::vector<std::string> seen = reports();
  ASSERT_FALSE(seen.empty());
  EXPECT_NE(seen.front().find("a.b.kiv"), std::string::npos) << seen.front();
}

TEST_F(ReloadTaskTest, AModuleThatIsNotUtf8IsLeftOutAndReportedWhileTheRestLoads) {
  start();
  save(dir_ / "other.kiv", std::string("\xff\xfe", 2));
  save(dir_ / "home.kiv", home_page("two"));
  ASSERT_TRUE(renders_eventually("<p>two</p>")) << rendered();
  const std::vector<std::string> seen = reports();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "Failed to read file " + project::quoted_path(dir_ / "other.kiv") +
                              ": stream did not contain valid UTF-8");
}

TEST_F(ReloadTaskTest, ALoadFailureKeepsTheOldProgramAndStillNotifies) {
  start();
  // Not a regular file: the module cannot be read, so the project does not load.
  ASSERT_EQ(::mkfifo((dir_ / "other.kiv").c_str(), 0644), 0);
  ASSERT_TRUE(notices_reach(1));
  save(dir_ / "home.kiv", home_page("two"));
  ASSERT_TRUE(notices_reach(2));
  EXPECT_NE(rendered().find("<p>one</p>"), std::string::npos) << rendered();

  fs::remove(dir_ / "other.kiv");
  ASSERT_TRUE(renders_eventually("<p>two</p>")) << rendered();
}

// The fault: a module held open for writing held back the reload of every
// other module for as long as it was held.
TEST_F(ReloadTaskTest, AModuleHeldOpenForWritingHoldsBackOnlyItself) {
  const std::string about = "<about-page entrypoint>\n  <p>about one</p>\n</about-page>\n";
  write_file(dir_ / "about.kiv", about);
  start();
  const auto about_page = [&] {
    return state_->program
        ->read([](const program::Program& program) {
          auto page = render::evaluate_ir_entrypoint(program, "about-page", {}, "dev", std::nullopt);
          return page.ok() ? page.value() : "error: " + page.error().message();
        })
        .value_or("poisoned");
  };
  {
    // Truncated and half written, and held open by this process meanwhile.
    std::ofstream writing(dir_ / "about.kiv", std::ios::binary | std::ios::trunc);
    writing << "<about-page entr" << std::flush;
    ASSERT_TRUE(observed(dir_ / "about.kiv"));
    save(dir_ / "home.kiv", home_page("two"));
    ASSERT_TRUE(renders_eventually("<p>two</p>")) << rendered();
    // The reload took the held module as it was before its write began.
    EXPECT_NE(about_page().find("<p>about one</p>"), std::string::npos) << about_page();
    EXPECT_EQ(broken_.load(), 0);
    writing << "ypoint>\n  <p>about two</p>\n</about-page>\n";
  }
  const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
  while (about_page().find("<p>about two</p>") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_NE(about_page().find("<p>about two</p>"), std::string::npos) << about_page();
  EXPECT_EQ(broken_.load(), 0);
}

// The fault: a module held open for good held the reload back with nothing
// said; now its writer is named, once, after ten seconds.
TEST(ReloadScheduleTest, AWriterThatHoldsAModuleTenSecondsIsNamedOnce) {
  const fs::path file = "/project/page.kiv";
  std::vector<std::string> named;
  int looked_for_names = 0;
  ReloadSchedule schedule(
      [](const fs::path&) { return true; },
      [&](const fs::path& path, const process::Writer& writer) {
        named.push_back(path.string() + " " + writer.name + " " + std::to_string(writer.pid));
      },
      [&](const fs::path&) {
        ++looked_for_names;
        return std::optional<process::Writer>({4242, "editor"});
      });
  const auto origin = ReloadSchedule::Clock::now();
  EXPECT_TRUE(schedule.take({project::WatchEvent::Kind::Modified, file, project::ModifyKind::Data}, origin));
  int named_at = -1;
  for (int ms = 0; ms <= 30000; ms += 10) {
    EXPECT_FALSE(schedule.due(origin + std::chrono::milliseconds(ms)));
    if (named_at < 0 && !named.empty()) named_at = ms;
  }
  EXPECT_EQ(named, std::vector<std::string>{"/project/page.kiv editor 4242"});
  EXPECT_EQ(named_at, 10000);
  // The look that names a writer, which reads every process's open files,
  // is taken once, not at every look that finds the module held.
  EXPECT_EQ(looked_for_names, 1);
}

// The fault: an editor that saves in place truncates the file and then
// writes it, and a reload that read it in between put an empty or cut-off
// module in place; the browser flashed an empty page.
TEST_F(ReloadTaskTest, NoneOf300InPlaceSavesIsReadHalfWritten) {
  start();
  for (int i = 0; i < 300; ++i) {
    const std::string marker = "save " + std::to_string(i) + " ";
    const std::string text = home_page(marker + std::string(4000, 'x'));
    {
      // Truncated at the open; each pause gives a reload time to read the
      // file as it stands.
      std::ofstream out(dir_ / "home.kiv", std::ios::binary | std::ios::trunc);
      std::this_thread::sleep_for(1ms);
      out << text.substr(0, text.size() / 2) << std::flush;
      std::this_thread::sleep_for(1ms);
      out << text.substr(text.size() / 2);
    }
    ASSERT_TRUE(renders_eventually(marker)) << rendered();
  }
  EXPECT_EQ(broken_.load(), 0);
}

// The fault: with the cores and the disk busy, an in-place save was read
// between its truncation and its write (the file system shows the file
// empty before it stamps the change and tells the watcher), and the event
// stream made the page render from the empty module.
TEST_F(ReloadTaskTest, InPlaceSavesWhileTheCoresAndTheDiskAreBusyAreNeverRenderedHalfWritten) {
  start();
  auto server = dev_test::start_server(*state_);
  dev_test::EventStream stream(server->port());
  ASSERT_NE(stream.read_head().find("HTTP/1.1 200 OK"), std::string::npos);
  const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
  while (state_->reload_tx.receiver_count() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(state_->reload_tx.receiver_count(), 2u);

  test_support::TempDir scratch("reload-busy");
  BusyMachine busy(scratch.path());
  constexpr int SAVES = 100;
  const auto page = [](int save) { return home_page("save " + std::to_string(save) + " " + std::string(16000, 'x')); };
  std::thread saver([&] {
    for (int save = 1; save <= SAVES; ++save) {
      // Opened with truncation, written at one go, closed.
      const std::string text = page(save);
      const int fd = ::open((dir_ / "home.kiv").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (fd >= 0) {
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
      }
      // Up to two milliseconds apart, so that a save often begins while
      // the reload of the last one reads.
      std::this_thread::sleep_for(std::chrono::microseconds(500 * (save % 5)));
    }
  });
  const std::string last = "<p>save " + std::to_string(SAVES) + " ";
  int renders = 0;
  std::vector<std::string> broken;
  for (bool shown = false; !shown;) {
    const std::string event = stream.read_body(std::string_view("data: reload\n\n").size());
    if (event != "data: reload\n\n") {
      ADD_FAILURE() << "no reload event, after " << renders << " renders: " << event;
      break;
    }
    const dev_test::Reply reply = dev_test::render(server->port(), R"({"entrypoint":"home-page","params":{}})");
    ++renders;
    // The page as one of the saves left it, or as it was before them.
    const bool whole = reply.body.find("<p>save ") != std::string::npos || reply.body.find("<p>one</p>") != std::string::npos;
    if (reply.status != 200 || !whole) {
      broken.push_back(std::to_string(reply.status) + " " + reply.body.substr(0, 200));
    }
    shown = reply.body.find(last) != std::string::npos;
  }
  saver.join();
  EXPECT_TRUE(broken.empty()) << broken.size() << " of " << renders << " renders were not a whole page, first:\n"
                              << (broken.empty() ? "" : broken.front());
  EXPECT_EQ(broken_.load(), 0);
}

TEST(ReloadScheduleTest, ReloadsWhenAModuleIsWrittenWhole) {
  test_support::TempDir temp("reload-schedule");
  const fs::path file = temp.path() / "page.kiv";
  const fs::path other = temp.path() / "other.kiv";
  const fs::path directory = temp.path() / "folder.kiv";
  write_file(file, "");
  write_file(other, "");
  fs::create_directory(directory);
  using project::ModifyKind;
  using Kind = project::WatchEvent::Kind;
  struct Step {
    Kind kind;
    ModifyKind modify;
    fs::path path;
    int at_ms;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    /// The first moment, from the last step on, at which a reload is due;
    /// -1 for none within three seconds.
    int due_ms;
    /// The modules still being written then, which the reload takes as
    /// they were.
    std::vector<fs::path> being_written{};
  };
  const Case cases[] = {
      {"saved in place: truncated, written, closed",
       {{Kind::Modified, ModifyKind::Data, file, 0}, {Kind::Modified, ModifyKind::Data, file, 1},
        {Kind::Modified, ModifyKind::Written, file, 3}},
       3},
      {"truncated and never closed: patience",
       {{Kind::Modified, ModifyKind::Data, file, 0}, {Kind::Modified, ModifyKind::Data, file, 400}},
       1000},
      {"moved into place", {{Kind::Modified, ModifyKind::Name, file, 0}}, 0},
      {"removed", {{Kind::Removed, ModifyKind::Data, file, 0}}, 50},
      {"removed and written again",
       {{Kind::Removed, ModifyKind::Data, file, 0}, {Kind::Created, ModifyKind::Data, file, 1},
        {Kind::Modified, ModifyKind::Data, file, 2}, {Kind::Modified, ModifyKind::Written, file, 80}},
       80},
      {"a file created by its writer waits for the close", {{Kind::Created, ModifyKind::Data, file, 0}}, 1000},
      {"a directory created", {{Kind::Created, ModifyKind::Data, directory, 0}}, 50},
      {"the mode set after the write", {{Kind::Modified, ModifyKind::Data, file, 0},
        {Kind::Modified, ModifyKind::Written, file, 1}, {Kind::Modified, ModifyKind::Metadata, file, 2}},
       2},
      {"the mode alone", {{Kind::Modified, ModifyKind::Metadata, file, 0}}, 50},
      {"a write elsewhere holds back only that module",
       {{Kind::Modified, ModifyKind::Data, other, 0}, {Kind::Modified, ModifyKind::Data, file, 1},
        {Kind::Modified, ModifyKind::Written, file, 3}},
       3,
       {other}},
      {"a write alone calls for no reload until it ends",
       {{Kind::Modified, ModifyKind::Data, file, 0}, {Kind::Modified, ModifyKind::Data, other, 2},
        {Kind::Modified, ModifyKind::Written, other, 20}},
       20,
       {file}},
      {"lost events end the writes in progress",
       {{Kind::Modified, ModifyKind::Data, file, 0}, {Kind::Rescanned, ModifyKind::Data, temp.path(), 5}},
       5},
      {"not a module", {{Kind::Modified, ModifyKind::Written, temp.path() / "notes.txt", 0}}, -1},
  };
  const auto origin = ReloadSchedule::Clock::now();
  const auto at = [&](int ms) { return origin + std::chrono::milliseconds(ms); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReloadSchedule schedule;
    for (const Step& step : c.steps) {
      (void)schedule.take(project::WatchEvent{step.kind, step.path, step.modify}, at(step.at_ms));
    }
    const int last = c.steps.back().at_ms;
    // The task sleeps as long as this says before it looks again.
    const auto wake = schedule.wait(at(last));
    int due = -1;
    for (int ms = last; ms <= 3000 && due < 0; ++ms) {
      if (schedule.due(at(ms))) due = ms;
    }
    EXPECT_EQ(due, c.due_ms);
    if (due < 0) continue;
    ASSERT_TRUE(wake.has_value());
    EXPECT_EQ(at(last) + *wake, at(due));
    EXPECT_EQ(schedule.being_written(), c.being_written);
    schedule.reloaded();
    if (c.being_written.empty()) {
      EXPECT_FALSE(schedule.due(at(due + 5000)));
      EXPECT_EQ(schedule.wait(at(due)), std::nullopt);
    } else {
      // The write still in progress is looked at again after its patience,
      // and its end (no process holds these files) calls for the next reload.
      EXPECT_TRUE(schedule.wait(at(due)).has_value());
      EXPECT_TRUE(schedule.due(at(due + 5000)));
      EXPECT_TRUE(schedule.being_written().empty());
    }
  }
}

// The fault: a reload due while git checked out the project read it between
// the removal of a module and its new write, and published it without it.
TEST(ReloadScheduleTest, AReloadWaitsWhileGitHoldsTheIndex) {
  test_support::TempDir temp("reload-git");
  const fs::path lock = temp.path() / ".git/index.lock";
  fs::create_directory(temp.path() / ".git");
  const project::WatchEvent written{project::WatchEvent::Kind::Modified, temp.path() / "page.kiv",
                                    project::ModifyKind::Written};
  using std::chrono::milliseconds;
  const auto now = ReloadSchedule::Clock::now();
  {
    SCOPED_TRACE("held, then let go");
    write_file(lock, "");
    ReloadSchedule schedule({}, {}, {}, project::EventSettling(temp.path()));
    (void)schedule.take(written, now);
    EXPECT_FALSE(schedule.due(now));
    EXPECT_FALSE(schedule.due(now + milliseconds(500)));
    EXPECT_EQ(schedule.wait(now + milliseconds(500)), project::EventSettling::LOCK_LOOK);
    fs::remove(lock);
    EXPECT_TRUE(schedule.due(now + milliseconds(510)));
  }
  {
    SCOPED_TRACE("held past the limit");
    write_file(lock, "");
    ReloadSchedule schedule({}, {}, {}, project::EventSettling(temp.path()));
    (void)schedule.take(written, now);
    EXPECT_FALSE(schedule.due(now));
    EXPECT_TRUE(schedule.due(now + project::EventSettling::HOLD_LIMIT));
  }
  {
    SCOPED_TRACE("a lock left behind");
    fs::last_write_time(lock, fs::file_time_type::clock::now() - std::chrono::minutes(1));
    ReloadSchedule schedule({}, {}, {}, project::EventSettling(temp.path()));
    (void)schedule.take(written, now);
    EXPECT_TRUE(schedule.due(now));
  }
}

// The fault: a writer that paused for more than a second between the parts
// of a module had it read half written, though it still held it open.
TEST(ReloadScheduleTest, AWriteLastsAsLongAsItsWriterHoldsTheModule) {
  const fs::path file = "/project/page.kiv";
  struct Case {
    const char* name;
    /// From when the writer no longer holds the module; -1 for never.
    int let_go_ms;
    /// When the close arrives; -1 for never.
    int closed_ms;
    int due_ms;
  };
  const Case cases[] = {
      {"held past two patiences, then closed", -1, 2500, 2500},
      {"closed before the first look", -1, 600, 600},
      {"let go without a close: the next look", 1700, -1, 2000},
      {"no writer at the first look", 0, -1, 1000},
  };
  const auto origin = ReloadSchedule::Clock::now();
  const auto at = [&](int ms) { return origin + std::chrono::milliseconds(ms); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int now = 0;
    std::vector<fs::path> asked;
    ReloadSchedule schedule([&](const fs::path& path) {
      asked.push_back(path);
      return c.let_go_ms < 0 || now < c.let_go_ms;
    });
    EXPECT_TRUE(schedule.take({project::WatchEvent::Kind::Modified, file, project::ModifyKind::Data}, at(0)));
    int due = -1;
    for (now = 0; now <= 4000 && due < 0; ++now) {
      if (now == c.closed_ms) {
        (void)schedule.take({project::WatchEvent::Kind::Modified, file, project::ModifyKind::Written}, at(now));
      }
      if (schedule.due(at(now))) due = now;
    }
    EXPECT_EQ(due, c.due_ms);
    EXPECT_TRUE(std::all_of(asked.begin(), asked.end(), [&](const fs::path& path) { return path == file; }));
    // Looked at once a patience, not at every wake-up.
    EXPECT_LE(asked.size(), static_cast<std::size_t>(due / 1000));
  }
}

// The fault: kiv dev said nothing in its terminal when a save broke the
// project.
TEST(CheckReporterTest, ExcerptsAfterEveryBrokenProgramAndOneLineWhenClean) {
  setenv("NO_COLOR", "1", 1);
  std::string said;
  CheckReporter report = check_reporter([&](std::string_view text) { said += text; });
  const auto program = [](std::string source) {
    std::unordered_map<kiv::ModuleName, std::string> modules;
    modules.emplace(kiv::ModuleName::known_valid("home"), std::move(source));
    return program::Program(std::move(modules));
  };
  const std::string broken =
      "  ✗ Compilation failed:\n"
      "error: Undefined variable: nope\n"
      "  --> home.kiv (line 2, col 7)\n"
      "1 | <home-page entrypoint>\n"
      "2 |   <p>{nope}</p>\n"
      "  |       ^^^^\n"
      "\n";
  const std::string clean = "  ✓ The project checks cleanly again\n";
  struct Step {
    std::string source;
    std::string said;
  };
  const Step steps[] = {
      {home_page("fine"), ""},
      {home_page("{nope}"), broken},
      {home_page("{nope}"), broken},
      {home_page("fine"), clean},
      {home_page("fine again"), ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.source);
    said.clear();
    report(program(step.source));
    EXPECT_EQ(said, step.said);
  }
}

TEST(ReloadProgramTest, ReplacesTheProgramAndSendsOneNotice) {
  test_support::TempDir temp("reload-program");
  write_file(temp.path() / "kiv.toml", "[target.javascript]\noutput = \"out/pages.js\"\n");
  write_file(temp.path() / "home.kiv", home_page("fresh"));
  auto root = project::ProjectRoot::from(temp.path());
  ASSERT_TRUE(root.ok());
  AppState state = AppState::create(program::Program(), temp.path() / "out.css", std::nullopt, nullptr);
  ReloadReceiver receiver = state.reload_tx.subscribe();
  bool reported = false;
  reload_program(*root, state, [&](const std::vector<base::CommandError>&) { reported = true; });
  EXPECT_FALSE(reported);
  EXPECT_EQ(receiver.try_recv().kind, RecvKind::Notice);
  EXPECT_EQ(receiver.try_recv().kind, RecvKind::Empty);
  auto names = state.program->read([](const program::Program& program) { return program.module_names().size(); });
  EXPECT_EQ(names, std::optional<std::size_t>(1));
}

/// A project in a temporary directory whose shared Program holds `home`
/// as "old" while the disk holds it as "fresh", for one reload.
class GuardedReloadTest : public testing::Test {
 protected:
  void SetUp() override {
    write_file(temp_.path() / "kiv.toml", "[target.javascript]\noutput = \"out/pages.js\"\n");
    write_file(home_, home_page("fresh"));
    write_file(note_, "");
    std::unordered_map<kiv::ModuleName, std::string> held;
    held.emplace(kiv::ModuleName::known_valid("home"), home_page("old"));
    held.emplace(kiv::ModuleName::known_valid("note"), "");
    state_.emplace(AppState::create(program::Program(std::move(held)), temp_.path() / "out.css", std::nullopt, nullptr));
    receiver_.emplace(state_->reload_tx.subscribe());
  }

  ReloadOutcome reload(ReloadGuard& guard) {
    auto root = project::ProjectRoot::from(temp_.path());
    EXPECT_TRUE(root.ok());
    return reload_program(*root, *state_, {}, {}, &guard);
  }

  /// The text of the shared Program's page, or its error.
  std::string shown() {
    return state_->program
        ->read([](const program::Program& program) {
          auto page = render::evaluate_ir_entrypoint(program, "home-page", {}, "dev", std::nullopt);
          return page.ok() ? page.value() : "error: " + page.error().message();
        })
        .value_or("poisoned");
  }

  std::size_t notices() {
    std::size_t count = 0;
    while (receiver_->try_recv().kind == RecvKind::Notice) ++count;
    return count;
  }

  test_support::TempDir temp_{"guarded-reload"};
  const fs::path home_ = temp_.path() / "home.kiv";
  const fs::path note_ = temp_.path() / "note.kiv";
  std::optional<AppState> state_;
  std::optional<ReloadReceiver> receiver_;
};

// The fault: a reload published what it read though modules changed while
// it read them or built the model: pages showed a state the disk held only
// in passing.
TEST_F(GuardedReloadTest, GivesUpWhenModulesChangedMeanwhileUnlessItIsTheLastTry) {
  struct Case {
    const char* name;
    /// What came while the modules were read, then while the model was built.
    std::vector<Meanwhile> answers;
    bool last_try;
    ReloadOutcome outcome;
    const char* shows;
    /// How often the reload asked what came.
    std::size_t asked;
    /// Still being written when the reload began.
    std::vector<fs::path> being_written = {};
    /// What `home` holds from the first answer on (empty: as it was).
    std::string saved_meanwhile = {};
  };
  const fs::path home = temp_.path() / "home.kiv";
  const fs::path note = temp_.path() / "note.kiv";
  const Case cases[] = {
      {"nothing came", {{}, {}}, false, ReloadOutcome::Published, "<p>fresh</p>", 2},
      {"a module saved while read", {{{home}}}, false, ReloadOutcome::Unsettled, "<p>old</p>", 1},
      {"a write began while read", {{{home}, true}}, false, ReloadOutcome::WriteBegan, "<p>old</p>", 1},
      {"events lost while read", {{{}, false, true}}, false, ReloadOutcome::Unsettled, "<p>old</p>", 1},
      {"a module saved while the model was built", {{}, {{note}}}, false, ReloadOutcome::Unsettled, "<p>old</p>", 2},
      // The last try publishes whatever comes after the read: a module still
      // being written as it was, one saved since it was read as it is now.
      {"the last try takes a module still being written as it was", {{{home}, true}}, true,
       ReloadOutcome::Published, "<p>old</p>", 1, {home}},
      {"the last try reads again a module saved since it was read", {{{home}}}, true, ReloadOutcome::Published,
       "<p>saved meanwhile</p>", 1, {}, home_page("saved meanwhile")},
      {"the last try takes the rest as read", {{{note}}}, true, ReloadOutcome::Published, "<p>fresh</p>", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    std::size_t asked = 0;
    ReloadGuard guard;
    guard.last_try = c.last_try;
    guard.being_written = c.being_written;
    guard.meanwhile = [&] {
      if (asked == 0 && !c.saved_meanwhile.empty()) write_file(home, c.saved_meanwhile);
      return asked < c.answers.size() ? c.answers[asked++] : Meanwhile{};
    };
    EXPECT_EQ(reload(guard), c.outcome);
    EXPECT_NE(shown().find(c.shows), std::string::npos) << shown();
    EXPECT_EQ(notices(), c.outcome == ReloadOutcome::Published ? 1u : 0u);
    EXPECT_EQ(asked, c.asked);
  }
}

// The fault: an in-place save was read after its truncation had emptied the
// file but before the file system had stamped the change or told the
// watcher, and the empty module was published.
TEST_F(GuardedReloadTest, AModuleThatHeldTextIsBelievedEmptyOnlyOnceItStaysSoAWhile) {
  using Clock = ReloadSchedule::Clock;
  const auto patience = project::ReadJudge::STAND;
  struct Case {
    const char* name;
    /// What an earlier reload saw: read empty how long ago, and with another
    /// stamp; nothing when it did not.
    std::optional<Clock::duration> empty_for;
    bool other_stamp;
    bool last_try;
    ReloadOutcome outcome;
    const char* shows;
    /// Whether the reload asks to look again a patience after the file was
    /// first read empty.
    bool looks_again;
  };
  const char* const gone = "error: Entrypoint 'home-page' not found";
  const Case cases[] = {
      {"read empty for the first time", std::nullopt, false, false, ReloadOutcome::Unsettled, "<p>old</p>", true},
      {"empty, but not for long", patience / 2, false, false, ReloadOutcome::Unsettled, "<p>old</p>", true},
      {"the last try keeps the old text", std::nullopt, false, true, ReloadOutcome::Published, "<p>old</p>", true},
      {"empty a patience long", patience, false, false, ReloadOutcome::Published, gone, false},
      {"empty so long, but changed meanwhile", patience, true, false, ReloadOutcome::Unsettled, "<p>old</p>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    write_file(home_, "");
    auto now = project::read_steadily(home_);
    ASSERT_TRUE(now.ok());
    ReloadGuard guard;
    guard.last_try = c.last_try;
    const auto before = Clock::now();
    if (c.empty_for) {
      project::FileStamp seen = now->stamp;
      if (c.other_stamp) seen.changed_ns -= 1;
      // An earlier reload's judgement of the empty read.
      (void)guard.judge.passing(home_, {seen, true, false, true, true}, [] { return true; }, before - *c.empty_for);
    }
    EXPECT_EQ(reload(guard), c.outcome);
    EXPECT_NE(shown().find(c.shows), std::string::npos) << shown();
    EXPECT_EQ(notices(), c.outcome == ReloadOutcome::Published ? 1u : 0u);
    ASSERT_EQ(guard.reload_at.has_value(), c.looks_again);
    if (c.looks_again) {
      const auto first_empty = c.empty_for && !c.other_stamp ? before - *c.empty_for : before;
      EXPECT_GE(*guard.reload_at, first_empty + patience);
      EXPECT_LE(*guard.reload_at, Clock::now() + patience);
    }
    // Once the page shows the module empty, an empty read is believed at once.
    EXPECT_EQ(guard.judge.standing(home_), c.shows != gone);
  }
  // A module empty in the shared Program too is taken as read.
  SetUp();
  write_file(home_, "");
  state_->program->write([](program::Program& current) {
    std::unordered_map<kiv::ModuleName, std::string> held;
    held.emplace(kiv::ModuleName::known_valid("home"), "");
    current = program::Program(std::move(held));
  });
  ReloadGuard guard;
  EXPECT_EQ(reload(guard), ReloadOutcome::Published);
  EXPECT_FALSE(guard.reload_at.has_value());
}

// ---- the compiled CSS ----

class CssEventTest : public testing::Test {
 protected:
  std::optional<std::string> css() {
    return state_.tailwind_css->read([](const std::optional<std::string>& css) { return css; }).value();
  }

  std::size_t drain() {
    std::size_t count = 0;
    while (receiver_.try_recv().kind == RecvKind::Notice) ++count;
    return count;
  }

  test_support::TempDir temp_{"css-event"};
  const fs::path css_path_ = temp_.path() / "tailwind-output.css";
  AppState state_ = AppState::create(program::Program(), css_path_, std::string("old{}"), nullptr);
  ReloadReceiver receiver_ = state_.reload_tx.subscribe();
};

TEST_F(CssEventTest, AFileWrittenWholeIsTakenInWithOneNotice) {
  write_file(css_path_, "p{color:red}");
  handle_css_event(state_, {project::FileEventKind::Modify, project::ModifyKind::Written, {css_path_}, false});
  EXPECT_EQ(css(), std::optional<std::string>("p{color:red}"));
  EXPECT_EQ(drain(), 1u);
}

// The fault: the CSS tool rewrites its output in place, truncating it first,
// and the handler read it on that first change: pages got an empty style.
TEST_F(CssEventTest, AWriteStillInProgressIsNotRead) {
  write_file(css_path_, "");
  for (auto modify : {project::ModifyKind::Data, project::ModifyKind::Metadata}) {
    handle_css_event(state_, {project::FileEventKind::Modify, modify, {css_path_}, false});
    EXPECT_EQ(css(), std::optional<std::string>("old{}"));
    EXPECT_EQ(drain(), 0u);
  }
}

TEST_F(CssEventTest, AFailedReadKeepsTheOldTextAndStillNotifies) {
  // No file: the read fails.
  handle_css_event(state_, {project::FileEventKind::Modify, project::ModifyKind::Name, {css_path_}, false});
  EXPECT_EQ(css(), std::optional<std::string>("old{}"));
  EXPECT_EQ(drain(), 1u);
}

TEST_F(CssEventTest, OtherEventKindsSendNothing) {
  write_file(css_path_, "p{color:blue}");
  for (auto kind : {project::FileEventKind::Any, project::FileEventKind::Access, project::FileEventKind::Create,
                    project::FileEventKind::Remove, project::FileEventKind::Other}) {
    SCOPED_TRACE(static_cast<int>(kind));
    handle_css_event(state_, {kind, project::ModifyKind::Data, {css_path_}, false});
    EXPECT_EQ(css(), std::optional<std::string>("old{}"));
    EXPECT_EQ(drain(), 0u);
  }
}

}  // namespace
}  // namespace reload_test
}  // namespace dev
