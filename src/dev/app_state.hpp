#pragma once
// The state that the development server's handlers and background work
// share: the current Program, the reload channel, the compiled CSS and the
// temporary directory that holds the CSS tool.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include "dev/css_scan.hpp"
#include "dev/reload_channel.hpp"
#include "base/error.hpp"
#include "program/program.hpp"

namespace dev {

/// A value behind a blocking reader-writer lock, with a mark that is set for
/// good when a writer is ended by a broken invariant while it holds the lock
/// (the value may then be half-updated). A waiting writer goes before the
/// readers that come after it: renders that overlap without pause would
/// otherwise keep a reload from ever publishing its Program.
template <typename T>
class PoisonableLock {
 public:
  explicit PoisonableLock(T value) : value_(std::move(value)) {}

  /// True once a writer has unwound while holding the lock.
  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }

  /// Runs `read(const T&)` under the read lock; nothing when poisoned.
  template <typename F>
  auto read(F&& read) const -> std::optional<decltype(read(std::declval<const T&>()))> {
    { std::lock_guard turn(turn_); }
    std::shared_lock lock(mutex_);
    if (poisoned()) return std::nullopt;
    return read(value_);
  }

  /// Runs `write(T&)` under the write lock and returns true; returns false,
  /// leaving the value alone, when poisoned. A broken invariant thrown by
  /// `write` sets the mark and passes on.
  template <typename F>
  bool write(F&& write) {
    // Held while the readers already in finish, so that no new one enters.
    std::lock_guard turn(turn_);
    std::unique_lock lock(mutex_);
    if (poisoned()) return false;
    try {
      write(value_);
    } catch (const base::InvariantViolation&) {
      poisoned_.store(true, std::memory_order_release);
      throw;
    }
    return true;
  }

 private:
  mutable std::mutex turn_;
  mutable std::shared_mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

/// A fresh directory with a unique name under the system's temporary
/// directory, deleted with everything in it when released. Its name,
/// "kiv-dev-<pid>-<start>-XXXXXX", carries the owner's process id and start
/// time, so that a later run can tell one left by a process killed
/// outright (which deletes nothing) from one still in use.
class TempDir {
 public:
  /// Creates the directory; fails with the file-system error.
  static base::Result<std::shared_ptr<TempDir>> create();
  /// Deletes the directories under `base` that `create` named, that belong
  /// to this user and whose owner is gone (no process of that id, or one
  /// started at another time); nothing else. Yields how many it deleted.
  static std::size_t remove_abandoned(const std::filesystem::path& base);
  /// Where `create` makes its directories: $TMPDIR, or /tmp.
  static std::filesystem::path base();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

/// Shared by every request handler and the reload work; copying copies the
/// five handles, never the Program or the CSS. Locks are always taken
/// `program` first, `tailwind_css` second.
struct AppState {
  std::shared_ptr<PoisonableLock<program::Program>> program;
  ReloadSender reload_tx;
  std::shared_ptr<const std::filesystem::path> tailwind_output_path;
  std::shared_ptr<PoisonableLock<std::optional<std::string>>> tailwind_css;
  std::shared_ptr<TempDir> temp_dir;
  /// The sources of the watching CSS tool, when one watches.
  std::shared_ptr<CssScan> css_scan;

  /// A state around `program` with a fresh reload channel; `css` is the
  /// compiled CSS so far (nothing before the first build).
  static AppState create(program::Program program, std::filesystem::path tailwind_output_path,
                         std::optional<std::string> css, std::shared_ptr<TempDir> temp_dir);
};

/// Capacity of the reload channel: how far an event stream may fall behind
/// before it gets a lag report.
inline constexpr std::size_t RELOAD_CHANNEL_CAPACITY = 100;

}  // namespace dev
