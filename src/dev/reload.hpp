#pragma once
// Keeps the development server's state in step with the disk: the reload
// task rebuilds the Program when a template changes, the CSS handler takes
// in each rebuild of the compiled CSS, and both tell open pages to render
// again through the reload channel.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "dev/app_state.hpp"
#include "process/open_writers.hpp"
#include "project/adaptive_watcher.hpp"
#include "project/event_settling.hpp"
#include "project/read_judge.hpp"
#include "project/project_root.hpp"

namespace dev {

/// Where the reload task reports a module file it had to leave out.
using LeftOutReporter = std::function<void(const std::vector<base::CommandError>&)>;

/// Prints each left-out module file on standard error.
void print_left_out(const std::vector<base::CommandError>& refused);

/// Where the reload task reports each Program it built, before it is put in
/// place.
using CheckReporter = std::function<void(const program::Program&)>;

/// A reporter that writes to `sink`, after each Program that holds errors,
/// their excerpts as `kiv compile` shows them (without colours), and one
/// line when a Program checks cleanly after one that did not.
CheckReporter check_reporter(std::function<void(std::string_view)> sink);

/// `check_reporter` on standard error.
CheckReporter print_check_errors();

/// What a reload learns of the events that came while it read the modules
/// (flushed through the watcher first, so that none is still on its way).
struct Meanwhile {
  /// The module files they named; a change of mode alone does not count.
  std::vector<std::filesystem::path> changed;
  /// One of them began the write of a module.
  bool began = false;
  /// Events were lost: anything may have changed.
  bool lost = false;
};

/// How many reloads in a row try to read the modules settled, for at least
/// `UNSETTLED_PATIENCE` from the first that gave up: the first ones give up
/// when they were not, the last publishes all the same, taking the modules
/// still changing as the shared Program holds them, so that a module
/// written without end holds back only itself. A checkout of thousands of
/// files keeps the modules unsettled for longer than three reloads take.
inline constexpr int RELOAD_TRIES = 3;
inline constexpr std::chrono::milliseconds UNSETTLED_PATIENCE{2000};

/// What keeps a reload from publishing a state of the disk that was only
/// passing.
struct ReloadGuard {
  /// The modules being written, taken as the shared Program holds them (left
  /// out when it has none), not as they stand half written on disk.
  std::vector<std::filesystem::path> being_written;
  /// Asked once the modules are read, and again once the Program is built.
  std::function<Meanwhile()> meanwhile;
  /// Judges the reads: a read that would take a module's text away is
  /// believed only once it has stood so (see `reload_program`).
  project::ReadJudge judge;
  /// A reload that finds the modules unsettled publishes all the same,
  /// taking the unsettled ones as the shared Program holds them.
  bool last_try = false;
  /// Set by a reload that needs another at that moment, when no event may
  /// call for one.
  std::optional<std::chrono::steady_clock::time_point> reload_at;
};

/// What came of a reload.
enum class ReloadOutcome {
  /// A new Program was put in place, or the old one kept after a failed
  /// load; one reload notice went out.
  Published,
  /// A module began to be written while the modules were read: nothing was
  /// sent, and the end of the write calls for the next reload.
  WriteBegan,
  /// The modules changed while they were read, or one of them is still
  /// being changed: nothing was sent.
  Unsettled,
};

/// Loads every module, leaving out (and reporting) files that give no
/// module name, builds the Program, reports its errors and puts it in place
/// of the shared one. On a load failure the old Program stays. Sends one
/// reload notice either way. With `guard`, the reload gives up instead when
/// the modules are not settled (unless it is the last try): a file changed
/// during each of its reads; events came about modules while they were read
/// or the Program was built; or a read would take a module's text away
/// (see `project::ReadJudge::takes_text_away`). An in-place save empties the
/// file before it writes it, the file system shows the file empty before
/// the change is stamped and reported, and a writer that closes between
/// its chunks leaves it cut inside a character, so such a read is believed
/// only once it has stood, with the same stamp, for
/// `project::ReadJudge::STAND`; a file left out so is reported only then.
ReloadOutcome reload_program(const project::ProjectRoot& root, const AppState& state, const LeftOutReporter& report,
                             const CheckReporter& checked = {}, ReloadGuard* guard = nullptr);

/// Whether a watch event calls for a reload: a path named like a module, or
/// a rescan after lost notifications.
bool needs_reload(const project::WatchEvent& event);

/// When the reload task reloads, so that a module is never read half
/// written. An editor that saves in place truncates the file and writes it
/// again, so a module that is modified, or created as a file, counts as
/// being written until it is closed; it is reloaded once its write ends,
/// and a reload for other modules meanwhile takes it as it was (see
/// `being_written`). A write with no close in sight is looked at again
/// every `WRITE_PATIENCE`: it lasts as long as some process holds the
/// module open for writing, and ends with the first look that finds none.
/// A module written whole or moved into place reloads at once; a removed
/// one, or a directory or link that appears, after `ENTRY_SETTLE` (a save that
/// removes the file and creates it again arrives as several events). A
/// reload due while a git operation is under way in the work tree the
/// project is in waits for its end (see `project::EventSettling::
/// git_holds_until`): a checkout removes and writes its files one after
/// another, and a reload that read them midway would publish modules
/// missing that the disk holds at no end.
class ReloadSchedule {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds WRITE_PATIENCE{1000};
  /// How long the reload after a removal, a change of mode, or a directory
  /// or link that appears waits for the events that may follow it.
  static constexpr std::chrono::milliseconds ENTRY_SETTLE{50};
  /// How long a write lasts before its writer is named.
  static constexpr std::chrono::milliseconds NAME_WRITER_AFTER = project::ReadJudge::NAME_WRITER_AFTER;
  /// Whether some process still holds a module open for writing.
  using HeldCheck = std::function<bool(const std::filesystem::path&)>;
  /// The process that holds a module open for writing, if one is found.
  using WriterCheck = std::function<std::optional<process::Writer>(const std::filesystem::path&)>;
  /// Told once of each write that has lasted `NAME_WRITER_AFTER`.
  using WriterReporter = std::function<void(const std::filesystem::path&, const process::Writer&)>;

  /// `held` defaults to `process::is_open_for_writing`, asked at each look;
  /// `writer` to `process::writer_of`, asked only to name a writer;
  /// `settling` says whether git holds the project's work tree (by default
  /// it never does).
  explicit ReloadSchedule(HeldCheck held = {}, WriterReporter named = {}, WriterCheck writer = {},
                          project::EventSettling settling = {});

  /// Takes in one event at `now`; true when it begins the write of a module.
  bool take(const project::WatchEvent& event, Clock::time_point now);
  /// Events were overwritten unread: reload at once, forgetting the writes
  /// in progress, whose ends may be among them.
  void lost(Clock::time_point now);
  /// Whether a reload is due at `now`. Of the writes that outlived their
  /// patience, those no process holds any more count as ended (and call
  /// for a reload), the others are given as much again. A reload due while
  /// git holds the work tree is put off until it is looked at again.
  bool due(Clock::time_point now);
  /// A reload ran: nothing is due until the next event.
  void reloaded() {
    due_.reset();
    held_since_.reset();
  }
  /// A reload found the modules still changing: another is due at `when`,
  /// or sooner when an event calls for it.
  void again_at(Clock::time_point when) { due_by(when); }
  /// The modules being written now, which a reload takes as they were.
  std::vector<std::filesystem::path> being_written() const;
  /// How long to wait for an event before `due` may change; nothing when
  /// only an event can change it.
  std::optional<std::chrono::milliseconds> wait(Clock::time_point now) const;

 private:
  struct Write {
    Clock::time_point began;
    /// When it is looked at again.
    Clock::time_point look;
    bool named = false;
  };

  void due_by(Clock::time_point when);

  HeldCheck held_;
  WriterReporter named_;
  WriterCheck writer_;
  project::EventSettling settling_;
  std::optional<Clock::time_point> due_;
  /// When the reload due was first put off for git.
  std::optional<Clock::time_point> held_since_;
  std::map<std::filesystem::path, Write> writing_;
};

/// Prints on standard error the line that names a module's writer.
void print_writer(const std::filesystem::path& path, const process::Writer& writer);

/// Told by the reload task each time it has taken every event queued and
/// waits with no reload due: the path of the last event it took (empty
/// after a lag report or before any event).
using IdleReporter = std::function<void(const std::filesystem::path& last)>;

/// The reload task: a thread that reads the watcher's events and reloads
/// when its `ReloadSchedule` says, once for everything queued by then; a lag
/// report (events were overwritten, any of them may have been a template)
/// reloads once and goes on. A reload during which a module began to be
/// written is dropped and runs again once the write ends; one that found the
/// modules unsettled runs again once they may have settled (see
/// `reload_program`), the third in a row publishing all the same (see
/// `RELOAD_TRIES`). `flush`, the watcher's `flusher`, makes sure before each
/// look at what came meanwhile that no event is still on its way. It ends
/// when the watcher's broadcast closes; the destructor waits for that, so
/// release the watcher first.
class ReloadTask {
 public:
  ReloadTask(project::ProjectRoot root, project::BroadcastReceiver<project::WatchEvent> events, AppState state,
             LeftOutReporter report = print_left_out, CheckReporter checked = {}, IdleReporter idle = {},
             std::function<bool()> flush = {});
  ~ReloadTask();
  ReloadTask(const ReloadTask&) = delete;
  ReloadTask& operator=(const ReloadTask&) = delete;

 private:
  std::thread thread_;
};

/// The handler of the compiled CSS's watch: once the file is written whole
/// (closed after writing, or moved into place) it reads it, stores the text
/// as the current CSS (a failed read keeps the old one) and sends one reload
/// notice; other events, a write still in progress among them, send nothing.
void handle_css_event(const AppState& state, const project::FileEvent& event);

/// What `create_file_watcher` starts; the caller keeps it until `dev` ends.
/// Members are released in reverse order: the CSS watch, the project
/// watcher (closing its broadcast), then the reload task, which ends.
struct FileWatchers {
  std::unique_ptr<ReloadTask> reload_task;
  std::unique_ptr<project::AdaptiveWatcher> project_watcher;
  std::unique_ptr<project::FileWatch> css_watcher;
};

/// Starts the project watcher on `root`, the reload task over it, and the
/// watch on the compiled CSS file.
base::Result<FileWatchers> create_file_watcher(const project::ProjectRoot& root, const AppState& state,
                                                 LeftOutReporter report = print_left_out,
                                                 CheckReporter checked = print_check_errors());

}  // namespace dev
