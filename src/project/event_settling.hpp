#pragma once
// When the language server takes a burst of file events as what the disk
// holds, and whether it reads the burst as its events name it or whole.

#include <chrono>
#include <filesystem>
#include <optional>

namespace project {

/// When a burst of file events is taken as what the disk holds, and
/// whether it is read as the events name it or whole. A checkout deletes
/// and writes its files one after another, and a module read before a
/// module it imports is written shows errors the disk holds at no end, so
/// the events of a burst are followed only once none has come for a while
/// and no git operation is under way in the work tree the project is in:
/// git holds the lock of the index from before it writes the first file
/// until after the last, then makes the lock the index. The events of its
/// last files may still be on their way then, so a burst after git wrote
/// the index reads the whole project, once for each index written. A burst
/// waits at most `HOLD_LIMIT`, so that a stream of events that never ends,
/// or a lock left behind, still lets the state follow the disk.
class EventSettling {
 public:
  using Clock = std::chrono::steady_clock;
  /// How long no event must have come.
  static constexpr std::chrono::milliseconds QUIET{30};
  /// How often a held index lock is looked at again.
  static constexpr std::chrono::milliseconds LOCK_LOOK{10};
  /// How long before a burst's first event git may have written the index
  /// for the burst to be of its operation: the events of a checkout reach
  /// the server that much later at most.
  static constexpr std::chrono::milliseconds GIT_LAG{2000};
  /// The longest a burst waits from its first event.
  static constexpr std::chrono::milliseconds HOLD_LIMIT{3000};

  EventSettling() = default;
  /// For a project in the directory `project_directory`.
  explicit EventSettling(const std::filesystem::path& project_directory);

  /// When a burst whose first event came at `first` may be looked at again,
  /// the last event of all at `last`; nothing once it is settled.
  std::optional<Clock::time_point> held_until(Clock::time_point first, Clock::time_point last,
                                              Clock::time_point now) const;
  /// When a burst whose first event came at `first` may be looked at again
  /// because a git operation is under way at `now`; nothing when none is,
  /// or the burst has waited `HOLD_LIMIT`. The rule of `held_until` without
  /// its quiet, for a reader that reads the whole project and looks at the
  /// events that came while it read.
  std::optional<Clock::time_point> git_holds_until(Clock::time_point first, Clock::time_point now) const;
  /// Whether the settled burst whose first event came at `first` is to be
  /// read whole: git wrote the index since `GIT_LAG` before it, and no
  /// whole read has been asked for since. Asks for it.
  bool read_whole(Clock::time_point first, Clock::time_point now);

 private:
  /// The git directory of the work tree the project is in, if it is in one.
  std::optional<std::filesystem::path> git_directory_;
  /// When git wrote the index that the last whole read followed.
  std::optional<std::chrono::system_clock::time_point> read_whole_after_;
};

}  // namespace project
