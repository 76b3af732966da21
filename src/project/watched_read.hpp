#pragma once
// Reading module files for judging (see `ReadJudge`): each as
// `read_steadily` reads it, with whether a writer still holds it.

#include <filesystem>
#include <vector>

#include "base/error.hpp"
#include "project/project_root.hpp"

namespace project {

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
