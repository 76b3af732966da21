#include "project/watched_read.hpp"

#include "process/open_writers.hpp"

namespace project {

std::vector<WatchedRead> read_watched(const std::vector<std::filesystem::path>& paths) {
  std::vector<WatchedRead> reads;
  reads.reserve(paths.size());
  for (const std::filesystem::path& path : paths) reads.push_back(WatchedRead{read_steadily(path)});
  // Looked at after the reads: a writer that opened the file meanwhile has
  // left a stamp that moved, or holds it still.
  const std::vector<bool> held = process::are_open_for_writing(paths);
  for (std::size_t i = 0; i < reads.size(); ++i) reads[i].held_open = held[i];
  return reads;
}

}  // namespace project
