#pragma once
// Tells `dev` which paths of the project changed. Every directory of the
// tree gets a watch of its own over its direct entries, so ignored subtrees
// cost nothing; directories that appear are watched, removed ones forgotten.
// Each create, modify, close after writing, move in or remove of a path is
// published as a `WatchEvent` to every subscriber.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "project/file_event_source.hpp"
#include "project/watch_channel.hpp"

namespace project {

/// A change of one path below the watched root.
struct WatchEvent {
  enum class Kind {
    Created,
    Modified,
    Removed,
    /// Notifications were lost: the tree was scanned again and anything
    /// below `path` (the root) may have changed.
    Rescanned,
  };
  Kind kind;
  std::filesystem::path path;
  /// For `Modified`: what changed (the contents, with a writer perhaps still
  /// at work; the metadata; the name, moved into place; or written whole).
  ModifyKind modify = ModifyKind::Data;
  friend bool operator==(const WatchEvent&, const WatchEvent&) = default;
};

/// Capacity of the `WatchEvent` broadcast.
inline constexpr std::size_t WATCH_EVENT_CAPACITY = 1000;

/// The directory names a project watch gives no watch: the ones the module
/// loader skips.
std::vector<std::string> project_ignored_names();

/// The path names a template module: its last extension is exactly "kiv".
bool is_kiv_source(const std::filesystem::path& path);

/// What the event pump works on: the event source, the directories that
/// hold a watch, and the names whose directories never get one.
struct WatcherState {
  std::shared_ptr<FileEventSource> watcher;
  std::mutex watcher_mutex;
  std::set<std::filesystem::path> watched_dirs;  // keys by `comparable_path`
  std::mutex watched_dirs_mutex;
  std::set<std::string> ignored_names;
  /// Only the components below the root are tested against the names.
  std::filesystem::path root;

  /// Updates the watches for one event and publishes a `WatchEvent` per path.
  static void handle_notify_event(WatcherState& state, FileEvent event, BroadcastSender<WatchEvent>& sender);
  /// Watches `directory` and every directory below it that is not ignored;
  /// failures leave the directory unwatched.
  void add_watch(const std::filesystem::path& directory);
  /// A component of `path` below the root is an ignored name.
  bool should_ignore(const std::filesystem::path& path) const;
  /// Whether `path` holds a watch.
  bool is_watched(const std::filesystem::path& path);

 private:
  void remove_watch(const std::filesystem::path& path);
  void rescan();
};

/// How many events the event source has handed to the pump, and how many the
/// pump has published.
struct PumpProgress;

/// The watcher of a project tree; dropping it stops the event source and the
/// event pump.
class AdaptiveWatcher {
 public:
  /// Watches `root` (a directory) and every directory below it whose name is
  /// not in `ignored`, then starts the event pump.
  static base::Result<std::unique_ptr<AdaptiveWatcher>> create(const std::filesystem::path& root,
                                                                   const std::vector<std::string>& ignored);
  ~AdaptiveWatcher();
  AdaptiveWatcher(const AdaptiveWatcher&) = delete;
  AdaptiveWatcher& operator=(const AdaptiveWatcher&) = delete;

  /// A receiver of every `WatchEvent` published from now on.
  BroadcastReceiver<WatchEvent> subscribe() const { return sender_.subscribe(); }

  /// A function that returns once every change the system had reported
  /// when it was called has been published; false once the watcher has
  /// stopped. It may outlive the watcher.
  std::function<bool()> flusher() const;

  /// The pump's state, shared with it.
  const std::shared_ptr<WatcherState>& state() const { return state_; }

 private:
  AdaptiveWatcher() = default;

  BroadcastSender<WatchEvent> sender_{WATCH_EVENT_CAPACITY};
  std::shared_ptr<FileEventSource> watcher_;
  std::shared_ptr<WatcherState> state_;
  /// How far the event pump has come, for `flusher`.
  std::shared_ptr<PumpProgress> progress_;
  std::thread task_;
};

/// A watch on one file that survives the file being replaced by a rename:
/// it watches the file's directory and passes on only the events whose path
/// is the file. A rewrite in place or a rename over the file arrives as
/// modify events, and an overflow, which may have hidden one, as a modify
/// event of the written kind. The
/// handler runs on the watch's own thread, one call at a time; dropping the
/// watch ends its calls.
class FileWatch {
 public:
  /// Fails when the file's directory cannot be watched.
  static base::Result<std::unique_ptr<FileWatch>> create(const std::filesystem::path& file,
                                                           std::function<void(const FileEvent&)> handler);

 private:
  explicit FileWatch(std::unique_ptr<FileEventSource> source) : source_(std::move(source)) {}
  std::unique_ptr<FileEventSource> source_;
};

}  // namespace project
