#include "dev/reload.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <set>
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

namespace {

// Whether the shared Program holds, for the module of `path`, a text that a
// read can take away.
std::function<bool()> holds_text_of(const project::ProjectRoot& root, const AppState& state, const fs::path& path) {
  return [&root, &state, &path] {
    auto name = root.path_to_module_name(path);
    if (!name) return false;
    return state.program
        ->read([&](const program::Program& current) { return project::holds_text(current.text(*name)); })
        .value_or(false);
  };
}

// The module files this read cannot vouch for, by comparable path: changed
// during each of their reads, named by events that came meanwhile, or read
// so that they would take a module's text away and not yet believed to.
std::set<fs::path> unsettled_files(const project::ProjectRoot& root, const AppState& state, ReloadGuard& guard,
                                   const project::ReadStamps& read, const Meanwhile& meanwhile) {
  const auto now = std::chrono::steady_clock::now();
  std::set<fs::path> unsettled;
  for (const fs::path& path : meanwhile.changed) unsettled.insert(project::comparable_path(path));
  const std::set<fs::path> changing(read.changing.begin(), read.changing.end());
  for (const auto& [path, stamp] : read.files) {
    const project::ReadJudge::Read seen{stamp, !changing.contains(path), false, stamp.size == 0,
                                        !read.not_utf8.contains(path)};
    if (const auto when = guard.judge.passing(path, seen, holds_text_of(root, state, path), now)) {
      unsettled.insert(project::comparable_path(path));
      if (!guard.reload_at || *when < *guard.reload_at) guard.reload_at = *when;
    }
  }
  // A module no longer read starts afresh when it next reads so.
  guard.judge.forget_if([&](const fs::path& path) { return !read.files.contains(path); });
  return unsettled;
}

// The last try publishes whatever it holds, and events trail the disk, by
// far after a large checkout: the modules that changed since they were read
// (named by the events that came meanwhile, or so stamped now) are read once
// more as they stand, and only those still being written, still changing,
// read so that they would take the module's text away, or gone are left in
// `taken`, to be taken as the shared Program holds them.
void read_taken_again(const project::ProjectRoot& root, const AppState& state, const ReloadGuard& guard,
                      const project::ReadStamps& read, std::set<fs::path>& taken, project::ModuleMap& modules) {
  for (const auto& [path, stamp] : read.files) {
    if (project::stamp_now(path) != stamp) taken.insert(project::comparable_path(path));
  }
  std::set<fs::path> written;
  for (const fs::path& path : guard.being_written) written.insert(project::comparable_path(path));
  for (auto path = taken.begin(); path != taken.end();) {
    auto name = root.path_to_module_name(*path);
    if (!name || written.contains(*path)) {
      ++path;
      continue;
    }
    // One gone now may be between its removal and its creation (git
    // replaces a file so): it stays as held too.
    auto again = project::read_steadily(*path);
    if (!again) {
      ++path;
      continue;
    }
    const auto seen = project::ReadJudge::read_of(again->bytes, again->stamp, again->steady, false);
    if (!seen.steady || project::ReadJudge::takes_text_away(seen, holds_text_of(root, state, *path))) {
      ++path;
      continue;
    }
    // Not UTF-8 where no text is held: left out, as a fresh start leaves it.
    if (seen.utf8) {
      modules[*name] = std::move(again->bytes);
    } else {
      modules.erase(*name);
    }
    path = taken.erase(path);
  }
}

// Gives the watching CSS tool the directories that hold modules now; it
// scans only those, so a module in a new directory would go unstyled.
void follow_modules(const project::ProjectRoot& root, CssScan& scan) {
  auto modules = root.module_files(root.directory);
  auto followed = modules ? scan.follow(modules.value()) : base::Result<bool>(std::move(modules).error());
  if (!followed) {
    terminal::eprint(terminal::yellow("warning", terminal::Stream::Stderr) +
                     ": the CSS may miss classes of new module directories: " + followed.error().message() + "\n");
  }
}

// The refusals to report of `refused`: those of the files taken as the
// shared Program holds them, whose reads are only passing, are left out.
std::vector<base::CommandError> refusals_to_report(std::vector<base::CommandError> refused,
                                                   const project::ReadStamps& read, const std::set<fs::path>& taken) {
  std::set<std::string> passing;
  for (const fs::path& path : read.not_utf8) {
    if (taken.contains(project::comparable_path(path))) passing.insert(project::not_utf8_refusal(path).message());
  }
  std::erase_if(refused, [&](const base::CommandError& error) { return passing.contains(error.message()); });
  return refused;
}

// What the events that came meanwhile say of the reload, when it may still
// give up: nothing when it may go on.
std::optional<ReloadOutcome> give_up_for(const Meanwhile& meanwhile, bool files_unsettled) {
  if (meanwhile.began) return ReloadOutcome::WriteBegan;
  if (meanwhile.lost || files_unsettled || !meanwhile.changed.empty()) return ReloadOutcome::Unsettled;
  return std::nullopt;
}

}  // namespace

ReloadOutcome reload_program(const project::ProjectRoot& root, const AppState& state, const LeftOutReporter& report,
                             const CheckReporter& checked, ReloadGuard* guard) {
  std::vector<base::CommandError> refused;
  project::ReadStamps read;
  auto modules = root.load_all_kiv_modules(&refused, guard != nullptr ? &read : nullptr);
  // Modules taken as the shared Program holds them, by comparable path.
  std::set<fs::path> taken;
  if (guard != nullptr) {
    const Meanwhile meanwhile = guard->meanwhile ? guard->meanwhile() : Meanwhile{};
    taken = unsettled_files(root, state, *guard, read, meanwhile);
    if (!guard->last_try) {
      if (const auto outcome = give_up_for(meanwhile, !taken.empty())) return *outcome;
    }
    for (const fs::path& path : guard->being_written) taken.insert(project::comparable_path(path));
  }
  if (modules && guard != nullptr && guard->last_try) read_taken_again(root, state, *guard, read, taken, *modules);
  if (report) {
    if (auto reported = refusals_to_report(std::move(refused), read, taken); !reported.empty()) report(reported);
  }
  if (modules) {
    for (const fs::path& path : taken) {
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
    if (guard != nullptr && !guard->last_try && guard->meanwhile) {
      // What changed while the model was built makes it old news.
      if (const auto outcome = give_up_for(guard->meanwhile(), false)) return *outcome;
    }
    if (checked) checked(fresh);
    state.program->write([&](program::Program& current) { std::swap(current, fresh); });
    // `fresh` now holds the old model, destroyed outside the lock.
    if (guard != nullptr) {
      // A module published empty is empty for the next reload too.
      guard->judge.forget_if([&](const fs::path& path) { return !taken.contains(project::comparable_path(path)); });
    }
    if (state.css_scan) follow_modules(root, *state.css_scan);
  }
  state.reload_tx.send();
  return ReloadOutcome::Published;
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
          due_by(now + ENTRY_SETTLE);
          return false;
        case project::ModifyKind::Data:
          break;
      }
      break;
    case WatchEvent::Kind::Removed:
      writing_.erase(event.path);
      due_by(now + ENTRY_SETTLE);
      return false;
    case WatchEvent::Kind::Created:
      // A file is created by the open of its writer, which closes it; a
      // directory or a link arrives whole.
      if (!is_plain_file(event.path)) {
        due_by(now + ENTRY_SETTLE);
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

ReloadSchedule::ReloadSchedule(HeldCheck held, WriterReporter named, WriterCheck writer,
                               project::EventSettling settling)
    : held_(held ? std::move(held) : HeldCheck(process::is_open_for_writing)),
      named_(std::move(named)),
      writer_(writer ? std::move(writer) : WriterCheck(process::writer_of)),
      settling_(std::move(settling)) {}

bool ReloadSchedule::due(Clock::time_point now) {
  for (auto entry = writing_.begin(); entry != writing_.end();) {
    Write& write = entry->second;
    if (write.look > now) {
      ++entry;
    } else if (held_(entry->first)) {
      // A slow writer pauses between its parts: its close ends the write.
      write.look = now + WRITE_PATIENCE;
      if (!write.named && now - write.began >= NAME_WRITER_AFTER) {
        write.named = true;
        if (named_) {
          if (const auto writer = writer_(entry->first)) named_(entry->first, *writer);
        }
      }
      ++entry;
    } else {
      entry = writing_.erase(entry);
      due_by(now);
    }
  }
  if (!due_ || *due_ > now) return false;
  if (!held_since_) held_since_ = now;
  if (const auto held = settling_.git_holds_until(*held_since_, now)) {
    due_ = *held;
    return false;
  }
  return true;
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
// the event (nothing for a lag report) and in `noted` what it says.
void take(ReloadSchedule& schedule, const Received& received, fs::path& last, Meanwhile& noted) {
  const auto now = ReloadSchedule::Clock::now();
  last.clear();
  if (std::holds_alternative<project::Lagged>(received)) {
    // The overwritten events may have named a template.
    schedule.lost(now);
    noted.lost = true;
    return;
  }
  if (const auto* event = std::get_if<WatchEvent>(&received)) {
    last = event->path;
    if (needs_reload(*event) &&
        !(event->kind == WatchEvent::Kind::Modified && event->modify == project::ModifyKind::Metadata)) {
      noted.changed.push_back(event->path);
    }
    if (schedule.take(*event, now)) noted.began = true;
  }
}

// Takes everything already queued; whether the broadcast closed.
bool take_queued(project::BroadcastReceiver<WatchEvent>& events, ReloadSchedule& schedule, fs::path& last,
                 Meanwhile& noted) {
  while (auto queued = events.receive_for(std::chrono::milliseconds(0))) {
    if (std::holds_alternative<project::Closed>(*queued)) return true;
    take(schedule, *queued, last, noted);
  }
  return false;
}

void run_reload_task(const project::ProjectRoot& root, project::BroadcastReceiver<WatchEvent>& events,
                     const AppState& state, const LeftOutReporter& report, const CheckReporter& checked,
                     const IdleReporter& idle, const std::function<bool()>& flush) {
  ReloadSchedule schedule({}, print_writer, {}, project::EventSettling(root.directory));
  bool closed = false;
  fs::path last;
  ReloadGuard guard;
  // Whatever came while the modules were read: the events on their way are
  // flushed through first.
  guard.meanwhile = [&] {
    if (flush) (void)flush();
    Meanwhile noted;
    closed = take_queued(events, schedule, last, noted) || closed;
    // A write whose end came meanwhile is over: the module is read as it stands.
    guard.being_written = schedule.being_written();
    return noted;
  };
  // Reloads in a row that gave up, and when the first of them did.
  int gave_up = 0;
  ReloadSchedule::Clock::time_point first_gave_up;
  while (!closed) {
    const auto wait = schedule.wait(ReloadSchedule::Clock::now());
    if (!wait && idle) idle(last);
    std::optional<Received> received = wait ? events.receive_for(*wait) : std::optional<Received>(events.receive());
    if (received && std::holds_alternative<project::Closed>(*received)) return;
    Meanwhile ignored;
    if (received) take(schedule, *received, last, ignored);
    // Everything already queued is covered by the reload about to run.
    closed = take_queued(events, schedule, last, ignored);
    if (!schedule.due(ReloadSchedule::Clock::now())) continue;
    schedule.reloaded();
    guard.being_written = schedule.being_written();
    guard.last_try =
        gave_up + 1 >= RELOAD_TRIES && ReloadSchedule::Clock::now() - first_gave_up >= UNSETTLED_PATIENCE;
    // Whatever fails while the model is built (a broken invariant, memory
    // running out) costs this reload only: the old Program stays, the
    // failure is printed and the next save tries again.
    ReloadOutcome outcome = ReloadOutcome::Published;
    if (const auto failure = base::failure_of([&] { outcome = reload_program(root, state, report, checked, &guard); })) {
      (void)base::failure_of([&] {
        report_task_failure("A reload", *failure);
        state.reload_tx.send();
      });
    }
    if (outcome != ReloadOutcome::Published && gave_up == 0) first_gave_up = ReloadSchedule::Clock::now();
    gave_up = outcome == ReloadOutcome::Published ? 0 : gave_up + 1;
    if (guard.reload_at) schedule.again_at(*guard.reload_at);
    guard.reload_at.reset();
  }
}

}  // namespace

ReloadTask::ReloadTask(project::ProjectRoot root, project::BroadcastReceiver<WatchEvent> events, AppState state,
                       LeftOutReporter report, CheckReporter checked, IdleReporter idle,
                       std::function<bool()> flush)
    : thread_([root = std::move(root), events = std::move(events), state = std::move(state),
               report = std::move(report), checked = std::move(checked), idle = std::move(idle),
               flush = std::move(flush)]() mutable {
        run_reload_task(root, events, state, report, checked, idle, flush);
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
                                   std::move(checked), IdleReporter{}, watchers.project_watcher->flusher());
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
