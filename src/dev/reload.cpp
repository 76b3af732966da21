#include "dev/reload.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <variant>

#include "base/task_boundary.hpp"
#include "dev/task_failure.hpp"
#include "program/error_excerpts.hpp"
#include "terminal/style.hpp"

namespace dev {

namespace fs = std::filesystem;
using project::WatchEvent;

void print_left_out(const std::vector<base::CommandError>& refused) {
  for (const auto& error : refused) {
    terminal::eprint(terminal::yellow("warning", terminal::Stream::Stderr) + ": left out of the reload: " +
                     error.message() + "\n");
  }
}

CheckReporter check_reporter(std::function<void(std::string_view)> sink) {
  return [sink = std::move(sink), had_errors = false](const program::Program& program) mutable {
    std::string text;
    const bool failed =
        program::write_error_excerpts(program, [&](std::string_view excerpt) { text += excerpt; });
    if (failed) {
      sink("  " + terminal::red("✗", terminal::Stream::Stderr) + " Compilation failed:\n" + text + "\n");
    } else if (had_errors) {
      sink("  " + terminal::green("✓", terminal::Stream::Stderr) + " The project checks cleanly again\n");
    }
    had_errors = failed;
  };
}

CheckReporter print_check_errors() { return check_reporter(terminal::eprint); }

void reload_program(const project::ProjectRoot& root, const AppState& state, const LeftOutReporter& report,
                    const CheckReporter& checked, const std::function<bool()>& still_whole,
                    const std::vector<fs::path>& being_written) {
  std::vector<base::CommandError> refused;
  auto modules = root.load_all_kiv_modules(&refused);
  if (!refused.empty() && report) report(refused);
  if (modules) {
    for (const fs::path& path : being_written) {
      auto name = root.path_to_module_name(path);
      if (!name) continue;
      const auto whole = state.program->read([&](const program::Program& current) -> std::optional<std::string> {
        const std::string* text = current.text(*name);
        return text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
      });
      if (whole && *whole) {
        (*modules)[*name] = std::move(**whole);
      } else {
        modules->erase(*name);
      }
    }
    // Built before the lock is taken, so a render waits only for the swap.
    program::Program fresh(std::move(modules).value());
    if (still_whole && !still_whole()) return;
    if (checked) checked(fresh);
    state.program->write([&](program::Program& current) { std::swap(current, fresh); });
    // `fresh` now holds the old model, destroyed outside the lock.
  }
  state.reload_tx.send();
}

bool needs_reload(const WatchEvent& event) {
  return event.kind == WatchEvent::Kind::Rescanned || project::is_kiv_source(event.path);
}

namespace {

bool is_plain_file(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

void ReloadSchedule::due_by(Clock::time_point when) {
  if (!due_ || when < *due_) due_ = when;
}

bool ReloadSchedule::take(const WatchEvent& event, Clock::time_point now) {
  if (!needs_reload(event)) return false;
  switch (event.kind) {
    case WatchEvent::Kind::Rescanned:
      lost(now);
      return false;
    case WatchEvent::Kind::Modified:
      switch (event.modify) {
        case project::ModifyKind::Written:
        case project::ModifyKind::Name:
          writing_.erase(event.path);
          due_by(now);
          return false;
        case project::ModifyKind::Metadata:
          // Editors set a file's mode after writing it; that ends nothing
          // and begins nothing.
          due_by(now + SETTLE);
          return false;
        case project::ModifyKind::Data:
          break;
      }
      break;
    case WatchEvent::Kind::Removed:
      writing_.erase(event.path);
      due_by(now + SETTLE);
      return false;
    case WatchEvent::Kind::Created:
      // A file is created by the open of its writer, which closes it; a
      // directory or a link arrives whole.
      if (!is_plain_file(event.path)) {
        due_by(now + SETTLE);
        return false;
      }
      break;
  }
  // A later change of the same write keeps its first look: whether its
  // writer still holds the module is asked a patience after it began. The
  // reload it calls for comes when it ends.
  writing_.emplace(event.path, Write{now, now + WRITE_PATIENCE});
  return true;
}

void ReloadSchedule::lost(Clock::time_point now) {
  writing_.clear();
  due_by(now);
}

ReloadSchedule::ReloadSchedule(WriterCheck held, WriterReporter named)
    : held_(held ? std::move(held) : WriterCheck(process::writer_of)), named_(std::move(named)) {}

bool ReloadSchedule::due(Clock::time_point now) {
  for (auto entry = writing_.begin(); entry != writing_.end();) {
    Write& write = entry->second;
    if (write.look > now) {
      ++entry;
    } else if (const auto writer = held_(entry->first)) {
      // A slow writer pauses between its parts: its close ends the write.
      write.look = now + WRITE_PATIENCE;
      if (!write.named && now - write.began >= NAME_WRITER_AFTER) {
        write.named = true;
        if (named_) named_(entry->first, *writer);
      }
      ++entry;
    } else {
      entry = writing_.erase(entry);
      due_by(now);
    }
  }
  return due_ && *due_ <= now;
}

std::vector<fs::path> ReloadSchedule::being_written() const {
  std::vector<fs::path> paths;
  for (const auto& entry : writing_) paths.push_back(entry.first);
  return paths;
}

std::optional<std::chrono::milliseconds> ReloadSchedule::wait(Clock::time_point now) const {
  // The next moment `due` may change: the reload due, or a write's look.
  std::optional<Clock::time_point> next = due_;
  for (const auto& entry : writing_) {
    if (!next || entry.second.look < *next) next = entry.second.look;
  }
  if (!next) return std::nullopt;
  // Rounded up, so a wake-up never comes before the moment.
  return std::chrono::ceil<std::chrono::milliseconds>(std::max(*next - now, Clock::duration::zero()));
}

void print_writer(const fs::path& path, const process::Writer& writer) {
  terminal::eprint(terminal::yellow("warning", terminal::Stream::Stderr) + ": " + writer.name + " (pid " +
                   std::to_string(writer.pid) + ") still holds " + path.string() +
                   " open for writing; it is reloaded once closed, the other modules meanwhile\n");
}

namespace {

using Received = project::Received<WatchEvent>;

// Takes one received item into the schedule, noting in `last` the path of
// the event (nothing for a lag report); whether it began a write.
bool take(ReloadSchedule& schedule, const Received& received, fs::path& last) {
  const auto now = ReloadSchedule::Clock::now();
  last.clear();
  if (std::holds_alternative<project::Lagged>(received)) {
    // The overwritten events may have named a template.
    schedule.lost(now);
    return false;
  }
  if (const auto* event = std::get_if<WatchEvent>(&received)) {
    last = event->path;
    return schedule.take(*event, now);
  }
  return false;
}

// Takes everything already queued; whether the broadcast closed, and in
// `began` whether a write began.
bool take_queued(project::BroadcastReceiver<WatchEvent>& events, ReloadSchedule& schedule, bool& began,
                 fs::path& last) {
  while (auto queued = events.receive_for(std::chrono::milliseconds(0))) {
    if (std::holds_alternative<project::Closed>(*queued)) return true;
    began = take(schedule, *queued, last) || began;
  }
  return false;
}

void run_reload_task(const project::ProjectRoot& root, project::BroadcastReceiver<WatchEvent>& events,
                     const AppState& state, const LeftOutReporter& report, const CheckReporter& checked,
                     const IdleReporter& idle) {
  ReloadSchedule schedule({}, print_writer);
  bool closed = false;
  fs::path last;
  while (!closed) {
    const auto wait = schedule.wait(ReloadSchedule::Clock::now());
    if (!wait && idle) idle(last);
    std::optional<Received> received = wait ? events.receive_for(*wait) : std::optional<Received>(events.receive());
    if (received && std::holds_alternative<project::Closed>(*received)) return;
    bool began = false;
    if (received) began = take(schedule, *received, last);
    // Everything already queued is covered by the reload about to run.
    closed = take_queued(events, schedule, began, last);
    if (!schedule.due(ReloadSchedule::Clock::now())) continue;
    schedule.reloaded();
    // A write that began while the modules were read may have been read
    // half done: the reload is dropped and runs again when it ends.
    auto still_whole = [&] {
      bool began_meanwhile = false;
      closed = take_queued(events, schedule, began_meanwhile, last) || closed;
      return !began_meanwhile;
    };
    // Whatever fails while the model is built (a broken invariant, memory
    // running out) costs this reload only: the old Program stays, the
    // failure is printed and the next save tries again.
    const std::vector<fs::path> being_written = schedule.being_written();
    if (const auto failure = base::failure_of(
            [&] { reload_program(root, state, report, checked, still_whole, being_written); })) {
      (void)base::failure_of([&] {
        report_task_failure("A reload", *failure);
        state.reload_tx.send();
      });
    }
  }
}

}  // namespace

ReloadTask::ReloadTask(project::ProjectRoot root, project::BroadcastReceiver<WatchEvent> events, AppState state,
                       LeftOutReporter report, CheckReporter checked, IdleReporter idle)
    : thread_([root = std::move(root), events = std::move(events), state = std::move(state),
               report = std::move(report), checked = std::move(checked), idle = std::move(idle)]() mutable {
        run_reload_task(root, events, state, report, checked, idle);
      }) {}

ReloadTask::~ReloadTask() {
  if (thread_.joinable()) thread_.join();
}

void handle_css_event(const AppState& state, const project::FileEvent& event) {
  // The CSS tool rewrites the file in place: read it only once it is whole.
  if (event.kind != project::FileEventKind::Modify ||
      (event.modify != project::ModifyKind::Written && event.modify != project::ModifyKind::Name)) {
    return;
  }
  auto text = project::read_utf8_file(*state.tailwind_output_path);
  if (text) {
    state.tailwind_css->write([&](std::optional<std::string>& css) { css = std::move(text).value(); });
  }
  state.reload_tx.send();
}

base::Result<FileWatchers> create_file_watcher(const project::ProjectRoot& root, const AppState& state,
                                                 LeftOutReporter report, CheckReporter checked) {
  FileWatchers watchers;
  auto project_watcher = project::AdaptiveWatcher::create(root.directory, project::project_ignored_names());
  if (!project_watcher) return std::move(project_watcher).error();
  watchers.project_watcher = std::move(project_watcher).value();
  watchers.reload_task =
      std::make_unique<ReloadTask>(root, watchers.project_watcher->subscribe(), state, std::move(report),
                                   std::move(checked));
  auto css_watcher = project::FileWatch::create(
      *state.tailwind_output_path, [state](const project::FileEvent& event) {
        // The watcher's thread outlives any one event: a failure costs that event only.
        if (const auto failure = base::failure_of([&] { handle_css_event(state, event); })) {
          (void)base::failure_of([&] { report_task_failure("Reading the CSS", *failure); });
        }
      });
  if (!css_watcher) return std::move(css_watcher).error();
  watchers.css_watcher = std::move(css_watcher).value();
  return watchers;
}

}  // namespace dev
