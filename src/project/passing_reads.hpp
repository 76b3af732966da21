#pragma once
// The rules that keep a state the disk only passes through out of a model
// of the project, for every reader of module files that follows the disk
// (the language server, the dev server's reloads): a file some process
// holds open for writing is read once its writer closes it; a file whose
// stamp moved during each of its reads is read again; a read that would
// take a module's text away (empty, or not UTF-8) is believed only once it
// has stood, with the same stamp, for a while. An in-place save empties
// the file before it writes it again, and a writer is caught midway
// through its text, or through a character, at any moment of its write.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "project/project_root.hpp"

namespace project {

/// Judges reads of module files, remembering the reads that would take a
/// module's text away until they have stood.
class PassingReads {
 public:
  using Clock = std::chrono::steady_clock;
  /// How long a read that would take a module's text away must stand.
  static constexpr std::chrono::milliseconds STAND{1000};
  /// How soon a file that changed during each of its reads is read again.
  static constexpr std::chrono::milliseconds SETTLE{50};
  /// How often a file held open by a writer is looked at again by a reader
  /// that is not told when it is closed.
  static constexpr std::chrono::milliseconds WRITER_LOOK{100};

  /// What one read of a module file says of it.
  struct Read {
    FileStamp stamp;
    /// Its stamp stood still through its last read.
    bool steady = true;
    /// Some process held it open for writing once it was read.
    bool held_open = false;
    /// Taking it in would take away a text held for the module: it read
    /// empty, or not as UTF-8, where a text is held.
    bool takes_text_away = false;
  };

  /// When the read of `path` at `now` may be judged again, or nothing when
  /// it is believed: what the disk holds rather than a state it passes.
  std::optional<Clock::time_point> passing(const std::filesystem::path& path, const Read& read,
                                           Clock::time_point now);
  /// Whether a read of `path` that would take its text away waits to stand.
  bool standing(const std::filesystem::path& path) const { return standing_.contains(path); }
  /// Forgets the reads waiting to stand of the paths `drop` accepts.
  void forget_if(const std::function<bool(const std::filesystem::path&)>& drop);

 private:
  struct Standing {
    FileStamp stamp;
    /// When it was first read so with this stamp.
    Clock::time_point since;
  };
  std::map<std::filesystem::path, Standing> standing_;
};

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

/// A module file read for judging.
struct WatchedRead {
  /// As `read_steadily` reads it.
  base::Result<SteadyRead> read;
  /// Some process held it open for writing once it was read.
  bool held_open = false;
};

/// Reads each of `paths` as `read_steadily` does, then asks of each whether
/// some process holds it open for writing; in order.
std::vector<WatchedRead> read_watched(const std::vector<std::filesystem::path>& paths);

}  // namespace project
