#pragma once
// The operating system's file-change notifications (inotify), turned into
// events of six kinds and handed to one handler on a reader thread of the
// source's own. Each watch covers one directory's direct entries.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/error.hpp"

namespace project {

enum class FileEventKind { Any, Access, Create, Modify, Remove, Other };

/// What changed, for the modify kind: the contents (a writer may still be at
/// work), the metadata, the name (an entry moved into a watched directory,
/// or renamed in it), or a writer closed the file: its contents are whole.
enum class ModifyKind { Data, Metadata, Name, Written };

/// One notification: a kind and the paths it concerns (usually one).
struct FileEvent {
  FileEventKind kind = FileEventKind::Any;
  ModifyKind modify = ModifyKind::Data;
  std::vector<std::filesystem::path> paths;
  /// The system dropped notifications (queue overflow): the tree must be
  /// scanned again. Comes with the other kind and no paths.
  bool need_rescan = false;
};

/// Receives each event, or an error of the source, on the reader thread.
using FileEventHandler = std::function<void(base::Result<FileEvent>)>;

class FileEventSource {
 public:
  /// Starts the reader thread; the handler is called until the source ends.
  static base::Result<std::unique_ptr<FileEventSource>> create(FileEventHandler handler);
  ~FileEventSource();
  FileEventSource(const FileEventSource&) = delete;
  FileEventSource& operator=(const FileEventSource&) = delete;

  /// Watches the direct entries of the directory at `path` (followed when a
  /// link). The error names the inotify watch limit when it is reached.
  base::Result<void> watch(const std::filesystem::path& path);
  /// Drops the watch registered under `path`.
  base::Result<void> unwatch(const std::filesystem::path& path);

  /// Returns once every notification the system had queued when it was
  /// called has been handed to the handler; false once the reader thread has
  /// ended. Not for the handler itself, which runs on that thread.
  bool flush();

  /// Ends the reader thread and waits for it; the handler is released.
  /// Safe to call more than once.
  void stop();

 private:
  FileEventSource(int inotify_fd, int wake_fd, int flush_fd, FileEventHandler handler);
  void read_loop();
  /// Reads and dispatches notifications until none is queued; false when
  /// the reader must end.
  bool read_queued(char* buffer, std::size_t size);
  void dispatch(int watch, unsigned mask, const char* name);

  const int inotify_fd_;
  const int wake_fd_;
  const int flush_fd_;
  FileEventHandler handler_;
  std::mutex flush_mutex_;  // guards the three below
  std::condition_variable flushed_;
  std::uint64_t flushes_asked_ = 0;
  std::uint64_t flushes_done_ = 0;
  bool reading_ = true;
  std::mutex mutex_;  // guards the two maps
  std::map<int, std::set<std::filesystem::path>> paths_by_watch_;
  std::map<std::filesystem::path, int> watch_by_path_;
  std::thread reader_;
};

/// `path` without "." components, repeated or trailing separators: the key
/// under which watches are looked up.
std::filesystem::path comparable_path(const std::filesystem::path& path);

/// The error of a failed watch of `path` with the system error `error`.
base::CommandError watch_error(const std::filesystem::path& path, int error);

}  // namespace project
