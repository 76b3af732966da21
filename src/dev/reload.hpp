#pragma once
// Keeps the development server's state in step with the disk: the reload
// task rebuilds the Program when a template changes, the CSS handler takes
// in each rebuild of the compiled CSS, and both tell open pages to render
// again through the reload channel.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "dev/app_state.hpp"
#include "project/adaptive_watcher.hpp"
#include "project/project_root.hpp"

namespace dev {

/// Where the reload task reports a module file it had to leave out.
using LeftOutReporter = std::function<void(const std::vector<common::CommandError>&)>;

/// Prints each left-out module file on standard error.
void print_left_out(const std::vector<common::CommandError>& refused);

/// Loads every module, leaving out (and reporting) files that give no
/// module name, builds the Program and puts it in place of the shared one.
/// On a load failure the old Program stays. Sends one reload notice either
/// way.
void reload_program(const project::ProjectRoot& root, const AppState& state, const LeftOutReporter& report);

/// Whether a watch event calls for a reload: a path named like a module, or
/// a rescan after lost notifications.
bool needs_reload(const project::WatchEvent& event);

/// The reload task: a thread that reads the watcher's events. A relevant
/// event reloads once for everything queued behind it; a lag report (events
/// were overwritten, any of them may have been a template) reloads once and
/// goes on. It ends when the watcher's broadcast closes; the destructor
/// waits for that, so release the watcher first.
class ReloadTask {
 public:
  ReloadTask(project::ProjectRoot root, project::BroadcastReceiver<project::WatchEvent> events, AppState state,
             LeftOutReporter report = print_left_out);
  ~ReloadTask();
  ReloadTask(const ReloadTask&) = delete;
  ReloadTask& operator=(const ReloadTask&) = delete;

 private:
  std::thread thread_;
};

/// The handler of the compiled CSS's watch: on a modify event it reads the
/// file, stores the text as the current CSS (a failed read keeps the old
/// one) and sends one reload notice; other events send nothing.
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
common::Result<FileWatchers> create_file_watcher(const project::ProjectRoot& root, const AppState& state,
                                                 LeftOutReporter report = print_left_out);

}  // namespace dev
