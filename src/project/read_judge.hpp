#pragma once
// The rule that keeps a state the disk only passes through out of a model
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
#include <string>
#include <string_view>

#include "project/project_root.hpp"

namespace project {

/// Judges reads of module files, remembering the reads that would take a
/// module's text away until they have stood.
class ReadJudge {
 public:
  using Clock = std::chrono::steady_clock;
  /// How long a read that would take a module's text away must stand.
  static constexpr std::chrono::milliseconds STAND{1000};
  /// How soon a file that changed during each of its reads is read again.
  static constexpr std::chrono::milliseconds CHANGING_LOOK{50};
  /// How often a file held open by a writer is looked at again by a reader
  /// that is not told when it is closed.
  static constexpr std::chrono::milliseconds WRITER_LOOK{100};
  /// How long a writer holds a module open for writing before a reader
  /// tells the user which process it is.
  static constexpr std::chrono::milliseconds NAME_WRITER_AFTER{10000};

  /// What one read of a module file says of it.
  struct Read {
    FileStamp stamp;
    /// Its stamp stood still through its last read.
    bool steady = true;
    /// Some process held it open for writing once it was read.
    bool held_open = false;
    /// It read no bytes.
    bool empty = false;
    /// Its bytes are UTF-8.
    bool utf8 = true;
  };
  /// What `bytes` read at `stamp` say of the file; `steady` and `held_open`
  /// as the reader found them.
  static Read read_of(std::string_view bytes, const FileStamp& stamp, bool steady, bool held_open);

  /// Whether taking `read` in takes away the text held for its module: it
  /// read empty, or not as UTF-8, where the module holds a text that is not
  /// empty (`holds_text`, asked only then).
  static bool takes_text_away(const Read& read, const std::function<bool()>& holds_text);

  /// When the read of `path` at `now` may be judged again, or nothing when
  /// it is believed: what the disk holds rather than a state it passes.
  /// `holds_text` as `takes_text_away` asks it.
  std::optional<Clock::time_point> passing(const std::filesystem::path& path, const Read& read,
                                           const std::function<bool()>& holds_text, Clock::time_point now);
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

/// Whether `text`, a module's text or null for none, is a text that a read
/// can take away: one that is there and not empty.
inline bool holds_text(const std::string* text) { return text != nullptr && !text->empty(); }

}  // namespace project
