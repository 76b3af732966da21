/*
 * Decides whether a read of a module file is believed now or must be judged again at a returned
 * time. Bytes are first condensed into flags, which are then weighed against standing_, the
 * per-path memory of reads that would remove text.
 */
#include "project/read_judge.hpp"

#include "base/common.hpp"

namespace project {

ReadJudge::Read ReadJudge::read_of(std::string_view bytes, const FileStamp& stamp, bool steady, bool held_open) {
  return Read{stamp, steady, held_open, bytes.empty(), base::is_valid_utf8(bytes)};
}

bool ReadJudge::takes_text_away(const Read& read, const std::function<bool()>& holds_text) {
  return (read.empty || !read.utf8) && holds_text();
}

std::optional<ReadJudge::Clock::time_point> ReadJudge::passing(const std::filesystem::path& path, const Read& read,
                                                               const std::function<bool()>& holds_text,
                                                               Clock::time_point now) {
  const bool takes_away = takes_text_away(read, holds_text);
  if (!takes_away) standing_.erase(path);
  // Its close, or the next look, brings the whole text.
  if (read.held_open) return now + WRITER_LOOK;
  if (!read.steady) return now + CHANGING_LOOK;
  if (!takes_away) return std::nullopt;
  // An existing entry keeps its start time, so frequent looks do not prolong the wait: first seen
  // at 0 ms, a look at 400 ms still returns 1000 ms, and one at 1000 ms believes the read.
  auto [entry, first] = standing_.try_emplace(path, Standing{read.stamp, now});
  // Written again meanwhile: it stands afresh.
  if (!first && entry->second.stamp != read.stamp) entry->second = Standing{read.stamp, now};
  const auto believed_at = entry->second.since + STAND;
  if (now >= believed_at) return std::nullopt;
  return believed_at;
}

void ReadJudge::forget_if(const std::function<bool(const std::filesystem::path&)>& drop) {
  std::erase_if(standing_, [&](const auto& entry) { return drop(entry.first); });
}

}  // namespace project
