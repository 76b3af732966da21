/*
 * Watches a directory tree, or a single file, and passes changes on. The source's handler puts raw
 * events into a channel; one pump thread takes them out in order, lets `WatcherState` add or drop
 * directory watches, and then broadcasts a `WatchEvent`. The set of watched directories and the
 * source have a mutex each, and `PumpProgress` counts events on both sides of the channel so that
 * a flush can wait for the pump. Shutdown depends on order: stopping the source closes the
 * channel, which ends the pump, which can then be joined. `FileWatch` has no pump and calls its
 * handler straight from the source's.
 */
#include "project/adaptive_watcher.hpp"

#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>

#include "base/common.hpp"
#include "project/dir_walker.hpp"
#include "project/project_root.hpp"

namespace project {

namespace fs = std::filesystem;

namespace {

// `stat` follows symbolic links, so a link to a directory counts as one. A path that is gone or
// cannot be read counts as no directory.
bool leads_to_directory(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A name that is not valid UTF-8 is never ignored.
bool is_ignored_name(const std::set<std::string>& names, const std::string& name) {
  return base::is_valid_utf8(name) && names.contains(name);
}

// The components of `path` below `root`, or nullopt when it does not lie
// below it (compared by components, not resolved).
std::optional<fs::path> below(const fs::path& root, const fs::path& path) {
  // For root `/p/site`, the path `/p/site/a/b` gives `a/b` and `/p/other` gives nullopt. The root
  // itself gives an empty path, which is still a value; `remove_watch` relies on that to match the
  // directory it was given.
  fs::path base = comparable_path(root);
  fs::path full = comparable_path(path);
  auto b = base.begin();
  auto f = full.begin();
  for (; b != base.end(); ++b, ++f) {
    if (f == full.end() || *b != *f) return std::nullopt;
  }
  fs::path rest;
  for (; f != full.end(); ++f) rest /= *f;
  return rest;
}

using EventChannel = UnboundedChannel<FileEvent>;

}  // namespace

// Shared by the source's handler, the pump and any flusher. `sent` is raised after the channel has
// taken the event, so `handled` can be ahead for a moment, and waiters have to compare with `>=`,
// not `==`.
struct PumpProgress {
  std::mutex mutex;
  std::condition_variable advanced;
  std::uint64_t sent = 0;
  std::uint64_t handled = 0;
  bool ended = false;

  void count(std::uint64_t PumpProgress::*counter) {
    {
      std::lock_guard lock(mutex);
      ++(this->*counter);
    }
    advanced.notify_all();
  }
  // Wakes waiters for good: after the pump has ended, `handled` may never reach the count they
  // wait for.
  void end() {
    {
      std::lock_guard lock(mutex);
      ended = true;
    }
    advanced.notify_all();
  }
};

namespace {

// The event handler's hold on the channel: when the source releases its
// handler, the pump learns that no more events will come.
struct ChannelSender {
  explicit ChannelSender(std::shared_ptr<EventChannel> channel) : channel(std::move(channel)) {}
  // The destructor closes the channel, so a copy going out of scope would close it while the
  // handler is still sending. Sharing goes through a `shared_ptr` instead.
  ChannelSender(const ChannelSender&) = delete;
  ChannelSender& operator=(const ChannelSender&) = delete;
  ~ChannelSender() { channel->close_sender(); }
  std::shared_ptr<EventChannel> channel;
};

}  // namespace

std::vector<std::string> project_ignored_names() {
  return {std::begin(SKIPPED_DIRECTORY_NAMES), std::end(SKIPPED_DIRECTORY_NAMES)};
}

// `app.kiv` is a source; `app.kiv.bak` is not, and neither is a file named just `.kiv`, whose only
// dot is its first character.
bool is_kiv_source(const fs::path& path) {
  std::string name = path.filename().native();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return name.compare(dot + 1, std::string::npos, "kiv") == 0;
}

bool WatcherState::should_ignore(const fs::path& path) const {
  if (ignored_names.empty()) return false;
  // Directories above the project (…/target/site) must not hide it.
  std::optional<fs::path> rest = below(root, path);
  // A path outside the root has no part below it and is tested whole.
  const fs::path& tested = rest ? *rest : path;
  for (const auto& part : tested) {
    if (is_ignored_name(ignored_names, part.native())) return true;
  }
  return false;
}

bool WatcherState::is_watched(const fs::path& path) {
  std::lock_guard lock(watched_dirs_mutex);
  return watched_dirs.contains(comparable_path(path));
}

void WatcherState::add_watch(const fs::path& directory) {
  walk_directory(
      directory, [&](const WalkEntry& entry) { return !should_ignore(entry.path); },
      [&](base::Result<WalkEntry> item) {
        // Errors and failed watches are passed over here so that the rest of the tree is still
        // covered, while the first walk in `create` gives up on them. A directory whose watch
        // failed is not recorded, so a later call tries it again.
        if (!item.ok() || !leads_to_directory(item->path)) return true;
        fs::path key = comparable_path(item->path);
        // The directory mutex is taken before the source mutex, in the same order as in
        // `remove_watch`; reversing one of them could deadlock.
        std::lock_guard dirs(watched_dirs_mutex);
        if (watched_dirs.contains(key)) return true;
        std::lock_guard source(watcher_mutex);
        if (watcher->watch(item->path).ok()) watched_dirs.insert(std::move(key));
        return true;
      });
}

void WatcherState::remove_watch(const fs::path& path) {
  fs::path key = comparable_path(path);
  std::lock_guard dirs(watched_dirs_mutex);
  // A directory moved out of the tree takes its watched subdirectories along;
  // their watches would go on reporting under paths that no longer exist.
  for (auto it = watched_dirs.lower_bound(key); it != watched_dirs.end() && below(key, *it);) {
    {
      std::lock_guard source(watcher_mutex);
      (void)watcher->unwatch(*it);
    }
    it = watched_dirs.erase(it);
  }
}

void WatcherState::rescan() {
  // The vanished directories are collected first because `remove_watch` locks the same
  // non-recursive mutex and erases from the set being walked.
  std::vector<fs::path> gone;
  {
    std::lock_guard dirs(watched_dirs_mutex);
    for (const auto& path : watched_dirs) {
      if (!leads_to_directory(path)) gone.push_back(path);
    }
  }
  for (const auto& path : gone) remove_watch(path);
  // A root whose own name is ignored was never watched, as in the first walk.
  if (root.has_filename() && is_ignored_name(ignored_names, root.filename().native())) return;
  if (leads_to_directory(root)) add_watch(root);
}

// Watches are adjusted before the event is published, so a receiver told of a new directory finds
// the attempt to watch it already made. Ignored names only keep watches from being added; the
// event itself is published regardless.
void WatcherState::handle_notify_event(WatcherState& state, FileEvent event, BroadcastSender<WatchEvent>& sender) {
  auto publish = [&](WatchEvent::Kind kind, const fs::path& path) { (void)sender.send(WatchEvent{kind, path}); };
  switch (event.kind) {
    case FileEventKind::Create:
      for (const auto& path : event.paths) {
        if (leads_to_directory(path) && !state.should_ignore(path)) state.add_watch(path);
        publish(WatchEvent::Kind::Created, path);
      }
      break;
    case FileEventKind::Modify:
      for (const auto& path : event.paths) {
        // A directory moved in is reported by name only and needs its watches
        // like a created one.
        if (event.modify == ModifyKind::Name && leads_to_directory(path) && !state.should_ignore(path)) {
          state.add_watch(path);
        }
        (void)sender.send(WatchEvent{WatchEvent::Kind::Modified, path, event.modify});
      }
      break;
    case FileEventKind::Remove:
      for (const auto& path : event.paths) {
        // The path no longer exists, so whether it was a directory cannot be asked; the set of
        // watched directories answers that.
        state.remove_watch(path);
        publish(WatchEvent::Kind::Removed, path);
      }
      break;
    case FileEventKind::Other:
      // Lost notifications may hide new directories and changed modules.
      if (event.need_rescan) {
        state.rescan();
        publish(WatchEvent::Kind::Rescanned, state.root);
      }
      break;
    case FileEventKind::Any:
    case FileEventKind::Access:
      break;
  }
}

base::Result<std::unique_ptr<AdaptiveWatcher>> AdaptiveWatcher::create(const fs::path& root,
                                                                           const std::vector<std::string>& ignored) {
  fs::path owned = root;
  struct stat info {};
  if (::stat(owned.c_str(), &info) != 0) {
    return base::CommandError("Root path does not exist: " + quoted_path(owned));
  }
  if (!S_ISDIR(info.st_mode)) return base::CommandError("Root path must be a directory: " + quoted_path(owned));
  std::set<std::string> names(ignored.begin(), ignored.end());

  auto channel = std::make_shared<EventChannel>();
  // The handler captures a copy of this pointer. Once the local one is reset below, the handler
  // alone keeps the sender open, and releasing the handler closes the channel.
  auto hold = std::make_shared<ChannelSender>(channel);
  auto progress = std::make_shared<PumpProgress>();
  auto source = FileEventSource::create([hold, progress](base::Result<FileEvent> event) {
    // Errors are dropped here, so the pump sees events only.
    if (event.ok() && hold->channel->send(std::move(event).value())) progress->count(&PumpProgress::sent);
  });
  hold.reset();
  if (!source.ok()) return std::move(source).error();

  std::unique_ptr<AdaptiveWatcher> result(new AdaptiveWatcher());
  result->watcher_ = std::move(source).value();
  auto state = std::make_shared<WatcherState>();
  state->watcher = result->watcher_;
  state->ignored_names = names;
  state->root = owned;

  std::optional<base::CommandError> failure;
  // The first walk runs before the pump starts, and events arriving meanwhile wait in the channel.
  // The first error stops the walk and becomes the result of `create`. Only an entry's own name is
  // tested, so directories above the root play no part.
  walk_directory(
      owned,
      [&](const WalkEntry& entry) {
        return !entry.path.has_filename() || !is_ignored_name(names, entry.path.filename().native());
      },
      [&](base::Result<WalkEntry> item) {
        if (!item.ok()) {
          failure = std::move(item).error();
          return false;
        }
        if (!leads_to_directory(item->path)) return true;
        std::lock_guard source_lock(state->watcher_mutex);
        if (auto watched = state->watcher->watch(item->path); !watched.ok()) {
          failure = std::move(watched).error();
          return false;
        }
        std::lock_guard dirs(state->watched_dirs_mutex);
        state->watched_dirs.insert(comparable_path(item->path));
        return true;
      });
  if (failure) return std::move(*failure);

  result->state_ = state;
  result->progress_ = progress;
  BroadcastSender<WatchEvent> sender = result->sender_;
  result->task_ = std::thread([channel, state, sender, progress]() mutable {
    try {
      // `receive` yields nothing once the sender is closed and the queue is drained, which ends
      // the loop.
      while (auto event = channel->receive()) {
        WatcherState::handle_notify_event(*state, std::move(*event), sender);
        progress->count(&PumpProgress::handled);
      }
    } catch (const base::InvariantViolation& fault) {
      // A broken invariant ends the pump but not the process. `end` still runs afterwards, so a
      // waiting flusher wakes up.
      std::fprintf(stderr, "%s\n", fault.what());
      channel->close_receiver();
    }
    progress->end();
  });
  return result;
}

std::function<bool()> AdaptiveWatcher::flusher() const {
  // The function shares ownership of what it uses and holds no pointer to the watcher. With 5
  // events sent and 3 handled it waits for the fifth; if the pump ends after 4, it returns false.
  return [source = watcher_, progress = progress_] {
    if (!source->flush()) return false;
    // Every event of the flush has been sent to the pump by now; the pump
    // takes them in order.
    std::unique_lock lock(progress->mutex);
    const std::uint64_t sent = progress->sent;
    progress->advanced.wait(lock, [&] { return progress->handled >= sent || progress->ended; });
    return progress->handled >= sent;
  };
}

AdaptiveWatcher::~AdaptiveWatcher() {
  // Ending the source releases the handler and with it the channel's sender;
  // the pump drains what is queued and ends.
  if (watcher_) watcher_->stop();
  // There is no thread to join when `create` failed during the walk.
  if (task_.joinable()) task_.join();
}

base::Result<std::unique_ptr<FileWatch>> FileWatch::create(const fs::path& file,
                                                           std::function<void(const FileEvent&)> handler) {
  fs::path name = file.filename();
  // The directory is watched, not the file, so a file replaced under the same name is still
  // noticed. A bare `a.txt` has no parent path and is looked for in `.`.
  fs::path directory = file.has_parent_path() ? file.parent_path() : fs::path(".");
  auto source = FileEventSource::create([file, name, handler = std::move(handler)](base::Result<FileEvent> event) {
    if (!event.ok()) return;
    FileEvent& found = event.value();
    if (found.need_rescan) {
      // Lost notifications may have hidden a rewrite of the file.
      handler(FileEvent{FileEventKind::Modify, ModifyKind::Written, {file}, false});
      return;
    }
    // One event may name several files. Only paths with the watched file name stay, and an event
    // left with none is not passed on.
    std::erase_if(found.paths, [&](const fs::path& path) { return path.filename() != name; });
    if (!found.paths.empty()) handler(found);
  });
  if (!source.ok()) return std::move(source).error();
  if (auto watched = source.value()->watch(directory); !watched.ok()) return std::move(watched).error();
  return std::unique_ptr<FileWatch>(new FileWatch(std::move(source).value()));
}

}  // namespace project
