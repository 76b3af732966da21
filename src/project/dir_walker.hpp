#pragma once
// A depth-first walk over a directory tree whose filter prunes whole
// subtrees, so that ignored directories are never opened.

#include <filesystem>
#include <functional>

#include "base/error.hpp"

namespace project {

/// One entry met by the walk.
struct WalkEntry {
  std::filesystem::path path;
  /// The entry itself is a directory (a symbolic link is not, below the start).
  bool is_directory = false;
};

/// True to keep the entry; a rejected directory is not entered.
using WalkFilter = std::function<bool(const WalkEntry&)>;
/// Called with each kept entry or error in walk order; false stops the walk.
using WalkVisitor = std::function<bool(base::Result<WalkEntry>)>;

/// Yields `start` first, then everything below it depth first, entries of
/// one directory by name. The start is followed when it is a symbolic link;
/// links below it are yielded, never followed. A directory that cannot be
/// read is yielded and then followed by its error; the walk goes on.
void walk_directory(const std::filesystem::path& start, const WalkFilter& keep, const WalkVisitor& visit);

}  // namespace project
