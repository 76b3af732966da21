/*
 * A single reader thread polls three descriptors: the inotify queue, one that stop() writes to and
 * one that flush() writes to. Queued notifications pass through read_queued to dispatch, which
 * looks up the watch number's paths under mutex_ and calls the handler with a FileEvent. Callers
 * of watch and unwatch change the same two maps from other threads. A flush takes a numbered
 * ticket and sleeps until the reader has drained the queue for that number or has ended. The
 * reader must be joined before the descriptors are closed or the handler is dropped.
 */
#include "project/file_event_source.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "project/project_root.hpp"

namespace project {

namespace fs = std::filesystem;

namespace {

// IN_ONLYDIR makes a watch on anything but a directory fail, and IN_EXCL_UNLINK silences entries
// that are unlinked but still open. The system sends IN_Q_OVERFLOW and IN_IGNORED without being
// asked, so dispatch handles them although they are not listed here.
constexpr uint32_t WATCH_MASK = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_ONLYDIR | IN_EXCL_UNLINK;

std::string proc_limit(const char* name) {
  std::ifstream in(std::string("/proc/sys/fs/inotify/") + name);
  std::string value;
  if (!(in >> value)) value = "unknown";
  return value;
}

}  // namespace

// Works on the text alone: "src/./a/" becomes "src/a", while ".." and links stay as written, so
// two spellings through a link remain two keys.
fs::path comparable_path(const fs::path& path) {
  fs::path out;
  for (const auto& part : path) {
    if (part.empty() || part == ".") continue;
    out /= part;
  }
  return out;
}

base::CommandError watch_error(const fs::path& path, int error) {
  std::vector<std::string> causes;
  // For ENOSPC the system's own text speaks of a full device, so the watch limit is named ahead of
  // it.
  if (error == ENOSPC) {
    causes.push_back("The limit of inotify watches is reached (fs.inotify.max_user_watches = " +
                     proc_limit("max_user_watches") +
                     "); raise it, for example with `sudo sysctl fs.inotify.max_user_watches=524288`");
  }
  causes.push_back(os_error_text(error));
  return base::CommandError("Failed to watch directory " + quoted_path(path), std::move(causes));
}

base::Result<std::unique_ptr<FileEventSource>> FileEventSource::create(FileEventHandler handler) {
  int inotify_fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify_fd < 0) {
    // Saved at once, because proc_limit opens a file and may change errno.
    int error = errno;
    std::vector<std::string> causes;
    if (error == EMFILE) {
      causes.push_back("The limit of inotify instances is reached (fs.inotify.max_user_instances = " +
                       proc_limit("max_user_instances") + ")");
    }
    causes.push_back(os_error_text(error));
    return base::CommandError("Failed to start watching files", std::move(causes));
  }
  int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Skipped when the first eventfd failed, so the one check below covers both and errno still
  // belongs to the call that failed.
  int flush_fd = wake_fd < 0 ? -1 : ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (flush_fd < 0) {
    int error = errno;
    ::close(inotify_fd);
    if (wake_fd >= 0) ::close(wake_fd);
    return base::CommandError("Failed to start watching files", {os_error_text(error)});
  }
  return std::unique_ptr<FileEventSource>(new FileEventSource(inotify_fd, wake_fd, flush_fd, std::move(handler)));
}

FileEventSource::FileEventSource(int inotify_fd, int wake_fd, int flush_fd, FileEventHandler handler)
    : inotify_fd_(inotify_fd), wake_fd_(wake_fd), flush_fd_(flush_fd), handler_(std::move(handler)) {
  // The handler may run before create has returned. Clearing reading_ under the mutex and then
  // notifying releases a flush that would otherwise wait for a reader that is gone.
  reader_ = std::thread([this] {
    read_loop();
    std::lock_guard lock(flush_mutex_);
    reading_ = false;
    flushed_.notify_all();
  });
}

FileEventSource::~FileEventSource() {
  stop();
  ::close(inotify_fd_);
  ::close(wake_fd_);
  ::close(flush_fd_);
}

bool FileEventSource::flush() {
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(flush_mutex_);
    if (!reading_) return false;
    ticket = ++flushes_asked_;
  }
  uint64_t one = 1;
  // The ticket is taken before this write, so the reader it wakes finds the ticket counted.
  while (::write(flush_fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  std::unique_lock lock(flush_mutex_);
  // One pass can answer several callers: with tickets 3 and 4 asked, flushes_done_ goes straight
  // to 4 and both return.
  flushed_.wait(lock, [&] { return flushes_done_ >= ticket || !reading_; });
  return flushes_done_ >= ticket;
}

void FileEventSource::stop() {
  // After the first join the thread is no longer joinable, so a second call ends here. The handler
  // must not call this, as its thread would be joining itself.
  if (!reader_.joinable()) return;
  uint64_t one = 1;
  while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  reader_.join();
  handler_ = nullptr;
}

base::Result<void> FileEventSource::watch(const fs::path& path) {
  fs::path key = comparable_path(path);
  std::lock_guard lock(mutex_);
  // The lock is already held, so an event of the new watch waits in dispatch until the maps know
  // its number instead of being dropped as unknown.
  int watch = ::inotify_add_watch(inotify_fd_, path.c_str(), WATCH_MASK);
  if (watch < 0) return watch_error(path, errno);
  // The path may lead to another directory than before. If it was on watch 4 and now gets 7, it
  // leaves the set of 4, so late events of 4 are not reported under it.
  if (auto old = watch_by_path_.find(key); old != watch_by_path_.end() && old->second != watch) {
    paths_by_watch_[old->second].erase(key);
  }
  watch_by_path_[key] = watch;
  paths_by_watch_[watch].insert(key);
  return {};
}

base::Result<void> FileEventSource::unwatch(const fs::path& path) {
  fs::path key = comparable_path(path);
  std::lock_guard lock(mutex_);
  auto found = watch_by_path_.find(key);
  if (found == watch_by_path_.end()) return base::CommandError("Path is not watched: " + quoted_path(path));
  int watch = found->second;
  watch_by_path_.erase(found);
  auto& paths = paths_by_watch_[watch];
  paths.erase(key);
  // Two paths to one directory (one through a link) share the system's watch.
  if (!paths.empty()) return {};
  paths_by_watch_.erase(watch);
  if (::inotify_rm_watch(inotify_fd_, watch) < 0) {
    return base::CommandError("Failed to stop watching " + quoted_path(path), {os_error_text(errno)});
  }
  return {};
}

bool FileEventSource::read_queued(char* buffer, std::size_t size) {
  while (true) {
    ssize_t length = ::read(inotify_fd_, buffer, size);
    if (length < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return true;
      handler_(base::CommandError("Failed to read file events", {os_error_text(errno)}));
      return false;
    }
    for (ssize_t offset = 0; offset < length;) {
      inotify_event raw;
      // A record is a fixed header followed by raw.len bytes of name, padded with NULs. With a
      // 16-byte header and "a.kiv" padded to 16, the next record starts 32 bytes on.
      std::memcpy(&raw, buffer + offset, sizeof raw);
      const char* name = raw.len > 0 ? buffer + offset + sizeof raw : "";
      dispatch(raw.wd, raw.mask, name);
      offset += static_cast<ssize_t>(sizeof raw + raw.len);
    }
  }
}

void FileEventSource::read_loop() {
  alignas(inotify_event) std::array<char, 64 * 1024> buffer;
  std::array<pollfd, 3> fds{pollfd{inotify_fd_, POLLIN, 0}, pollfd{wake_fd_, POLLIN, 0},
                            pollfd{flush_fd_, POLLIN, 0}};
  while (true) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      handler_(base::CommandError("Failed to wait for file events", {os_error_text(errno)}));
      return;
    }
    // Tested first, so a stop wins over a pending flush and over queued events.
    if (fds[1].revents != 0) return;
    if (fds[2].revents != 0) {
      // The system queues a notification before the call that caused it
      // returns, so once the queue reads empty every change made before
      // the flush was asked has been dispatched.
      uint64_t count = 0;
      // The counter is cleared before flushes_asked_ is read. The other way round, a flush
      // arriving in between would have its wake-up consumed without its ticket being counted, and
      // would sleep on.
      while (::read(flush_fd_, &count, sizeof count) < 0 && errno == EINTR) {
      }
      std::uint64_t asked = 0;
      {
        std::lock_guard lock(flush_mutex_);
        asked = flushes_asked_;
      }
      if (!read_queued(buffer.data(), buffer.size())) return;
      std::lock_guard lock(flush_mutex_);
      flushes_done_ = asked;
      flushed_.notify_all();
      continue;
    }
    if (fds[0].revents == 0) continue;
    if (!read_queued(buffer.data(), buffer.size())) return;
  }
}

void FileEventSource::dispatch(int watch, unsigned mask, const char* name) {
  FileEvent event;
  // An overflow belongs to no watch, so it must be handled before the lookup, which would drop it.
  if (mask & IN_Q_OVERFLOW) {
    event.kind = FileEventKind::Other;
    event.need_rescan = true;
    handler_(std::move(event));
    return;
  }
  {
    // Released before the handler is called, so the handler may itself call watch or unwatch.
    std::lock_guard lock(mutex_);
    auto found = paths_by_watch_.find(watch);
    if (mask & IN_IGNORED) {
      // The directory is gone or was unwatched: forget the paths that still
      // lead to this watch, not a newer watch under the same path.
      if (found != paths_by_watch_.end()) {
        for (const auto& path : found->second) {
          if (auto by_path = watch_by_path_.find(path); by_path != watch_by_path_.end() && by_path->second == watch) {
            watch_by_path_.erase(by_path);
          }
        }
        paths_by_watch_.erase(found);
      }
      return;
    }
    if (found == paths_by_watch_.end() || found->second.empty()) return;
    // A directory watched under two paths reports the entry under both. An empty name means the
    // directory itself changed.
    for (const auto& directory : found->second) event.paths.push_back(*name ? directory / name : directory);
  }
  if (mask & IN_CREATE) {
    event.kind = FileEventKind::Create;
  } else if (mask & IN_MOVED_TO) {
    event.kind = FileEventKind::Modify;
    event.modify = ModifyKind::Name;
  } else if (mask & (IN_DELETE | IN_MOVED_FROM)) {
    // An entry moved out of a watched directory is gone from the tree.
    event.kind = FileEventKind::Remove;
  } else if (mask & IN_MODIFY) {
    event.kind = FileEventKind::Modify;
  } else if (mask & IN_CLOSE_WRITE) {
    event.kind = FileEventKind::Modify;
    event.modify = ModifyKind::Written;
  } else if (mask & IN_ATTRIB) {
    event.kind = FileEventKind::Modify;
    event.modify = ModifyKind::Metadata;
  } else {
    // Reached by notifications such as IN_UNMOUNT, which none of the kinds above covers.
    return;
  }
  handler_(std::move(event));
}

}  // namespace project
