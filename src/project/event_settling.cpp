#include "project/event_settling.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <string_view>

namespace project {

namespace {

/// The git directory of the work tree holding `directory`: its `.git`
/// directory, or where a `.git` file (of a linked work tree or a
/// submodule) points.
std::optional<std::filesystem::path> git_directory(const std::filesystem::path& directory) {
  std::error_code error;
  for (std::filesystem::path at = directory;; at = at.parent_path()) {
    const std::filesystem::path dot_git = at / ".git";
    if (std::filesystem::is_directory(dot_git, error)) return dot_git;
    if (std::filesystem::is_regular_file(dot_git, error)) {
      std::ifstream file(dot_git);
      std::string line;
      constexpr std::string_view prefix = "gitdir: ";
      if (!std::getline(file, line) || !line.starts_with(prefix)) return std::nullopt;
      return at / line.substr(prefix.size());
    }
    if (at == at.parent_path()) return std::nullopt;
  }
}

}  // namespace

EventSettling::EventSettling(const std::filesystem::path& project_directory) {
  git_directory_ = git_directory(project_directory);
}

namespace {

/// When the file at `path` was last written, if it is there.
std::optional<std::chrono::system_clock::time_point> written_at(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
}

}  // namespace

std::optional<EventSettling::Clock::time_point> EventSettling::held_until(Clock::time_point first,
                                                                          Clock::time_point last,
                                                                          Clock::time_point now) const {
  const auto limit = first + HOLD_LIMIT;
  if (now >= limit) return std::nullopt;
  if (now < last + QUIET) return std::min(last + QUIET, limit);
  return git_holds_until(first, now);
}

std::optional<EventSettling::Clock::time_point> EventSettling::git_holds_until(Clock::time_point first,
                                                                               Clock::time_point now) const {
  const auto limit = first + HOLD_LIMIT;
  if (now >= limit || !git_directory_) return std::nullopt;
  // A lock older than any wait is left behind, or held longer than a burst
  // waits anyway.
  const auto locked = written_at(*git_directory_ / "index.lock");
  if (locked && std::chrono::system_clock::now() - *locked < HOLD_LIMIT) return std::min(now + LOCK_LOOK, limit);
  return std::nullopt;
}

bool EventSettling::read_whole(Clock::time_point first, Clock::time_point now) {
  if (!git_directory_) return false;
  const auto written = written_at(*git_directory_ / "index");
  if (!written || written == read_whole_after_) return false;
  if (*written < std::chrono::system_clock::now() - (now - first) - GIT_LAG) return false;
  read_whole_after_ = written;
  return true;
}

}  // namespace project
