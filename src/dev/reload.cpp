#include "dev/reload.hpp"

#include <chrono>
#include <variant>

#include "terminal/style.hpp"

namespace dev {

namespace fs = std::filesystem;
using project::WatchEvent;

void print_left_out(const std::vector<common::CommandError>& refused) {
  for (const auto& error : refused) {
    terminal::eprint(terminal::yellow("warning", terminal::Stream::Stderr) + ": left out of the reload: " +
                     error.message() + "\n");
  }
}

void reload_program(const project::ProjectRoot& root, const AppState& state, const LeftOutReporter& report) {
  std::vector<common::CommandError> refused;
  auto modules = root.load_all_kiv_modules(&refused);
  if (!refused.empty() && report) report(refused);
  if (modules) {
    // Built before the lock is taken, so a render waits only for the swap.
    kiv::Program fresh(std::move(modules).value());
    state.program->write([&](kiv::Program& current) { std::swap(current, fresh); });
    // `fresh` now holds the old model, destroyed outside the lock.
  }
  state.reload_tx.send();
}

bool needs_reload(const WatchEvent& event) {
  return event.kind == WatchEvent::Kind::Rescanned || project::is_kiv_source(event.path);
}

namespace {

void run_reload_task(const project::ProjectRoot& root, project::BroadcastReceiver<WatchEvent>& events,
                     const AppState& state, const LeftOutReporter& report) {
  for (;;) {
    auto received = events.receive();
    if (std::holds_alternative<project::Closed>(received)) return;
    // A lag report counts as a change: the overwritten events may have
    // named a template.
    if (const auto* event = std::get_if<WatchEvent>(&received); event != nullptr && !needs_reload(*event)) {
      continue;
    }
    // Everything already queued is covered by the reload about to run.
    for (;;) {
      auto pending = events.receive_for(std::chrono::milliseconds(0));
      if (!pending || std::holds_alternative<project::Closed>(*pending)) break;
    }
    try {
      reload_program(root, state, report);
    } catch (const common::InvariantViolation&) {
      // A broken invariant while building the model costs this reload
      // only; the next save tries again.
      state.reload_tx.send();
    }
  }
}

}  // namespace

ReloadTask::ReloadTask(project::ProjectRoot root, project::BroadcastReceiver<WatchEvent> events, AppState state,
                       LeftOutReporter report)
    : thread_([root = std::move(root), events = std::move(events), state = std::move(state),
               report = std::move(report)]() mutable { run_reload_task(root, events, state, report); }) {}

ReloadTask::~ReloadTask() {
  if (thread_.joinable()) thread_.join();
}

void handle_css_event(const AppState& state, const project::FileEvent& event) {
  if (event.kind != project::FileEventKind::Modify) return;
  auto text = project::read_utf8_file(*state.tailwind_output_path);
  if (text) {
    state.tailwind_css->write([&](std::optional<std::string>& css) { css = std::move(text).value(); });
  }
  state.reload_tx.send();
}

common::Result<FileWatchers> create_file_watcher(const project::ProjectRoot& root, const AppState& state,
                                                 LeftOutReporter report) {
  FileWatchers watchers;
  auto project_watcher = project::AdaptiveWatcher::create(root.directory, project::project_ignored_names());
  if (!project_watcher) return std::move(project_watcher).error();
  watchers.project_watcher = std::move(project_watcher).value();
  watchers.reload_task =
      std::make_unique<ReloadTask>(root, watchers.project_watcher->subscribe(), state, std::move(report));
  auto css_watcher = project::FileWatch::create(
      *state.tailwind_output_path, [state](const project::FileEvent& event) { handle_css_event(state, event); });
  if (!css_watcher) return std::move(css_watcher).error();
  watchers.css_watcher = std::move(css_watcher).value();
  return watchers;
}

}  // namespace dev
