#include "project/passing_reads.hpp"

#include "process/open_writers.hpp"

namespace project {

std::optional<PassingReads::Clock::time_point> PassingReads::passing(const std::filesystem::path& path,
                                                                     const Read& read, Clock::time_point now) {
  if (!read.takes_text_away) standing_.erase(path);
  // Its close, or the next look, brings the whole text.
  if (read.held_open) return now + WRITER_LOOK;
  if (!read.steady) return now + SETTLE;
  if (!read.takes_text_away) return std::nullopt;
  auto [entry, first] = standing_.try_emplace(path, Standing{read.stamp, now});
  // Written again meanwhile: it stands afresh.
  if (!first && entry->second.stamp != read.stamp) entry->second = Standing{read.stamp, now};
  const auto believed_at = entry->second.since + STAND;
  if (now >= believed_at) return std::nullopt;
  return believed_at;
}

void PassingReads::forget_if(const std::function<bool(const std::filesystem::path&)>& drop) {
  std::erase_if(standing_, [&](const auto& entry) { return drop(entry.first); });
}

std::vector<WatchedRead> read_watched(const std::vector<std::filesystem::path>& paths) {
  std::vector<WatchedRead> reads;
  reads.reserve(paths.size());
  for (const std::filesystem::path& path : paths) reads.push_back(WatchedRead{read_steadily(path)});
  // Looked at after the reads: a writer that opened the file meanwhile has
  // left a stamp that moved, or holds it still.
  const auto writers = process::writers_of(paths);
  for (std::size_t i = 0; i < reads.size(); ++i) reads[i].held_open = writers[i].has_value();
  return reads;
}

}  // namespace project
