#include "process/open_writers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <charconv>
#include <memory>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "base/unique_fd.hpp"
#include "process/proc_stat.hpp"

namespace process {

namespace {

// Whether the descriptor's flags in its fdinfo text allow writing.
bool writes(int fdinfo_dir, const char* fd_name) {
  const base::UniqueFd info(::openat(fdinfo_dir, fd_name, O_RDONLY | O_CLOEXEC));
  if (info.get() < 0) return false;
  char text[512];
  const ssize_t got = ::read(info.get(), text, sizeof text - 1);
  if (got <= 0) return false;
  const std::string_view content(text, static_cast<std::size_t>(got));
  const std::size_t at = content.find("flags:");
  if (at == std::string_view::npos) return false;
  std::size_t start = content.find_first_not_of(" \t", at + 6);
  if (start == std::string_view::npos) return false;
  unsigned long flags = 0;
  if (std::from_chars(content.data() + start, content.data() + content.size(), flags, 8).ec != std::errc()) {
    return false;
  }
  return (flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR;
}

// Records `pid` as the writer of each file of `targets` (by link text, each
// with its index in `found`) that it holds open for writing and that has
// no writer yet.
void note_writes(pid_t pid, const std::unordered_map<std::string, std::size_t>& targets,
                 std::vector<std::optional<Writer>>& found) {
  char path[48];
  proc_path(path, pid, "fd");
  const std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir(path), ::closedir);
  if (!fds) return;
  proc_path(path, pid, "fdinfo");
  base::UniqueFd fdinfo;
  std::string link(PATH_MAX, '\0');
  std::optional<std::string> name;
  while (const dirent* entry = ::readdir(fds.get())) {
    if (entry->d_name[0] == '.') continue;
    // Only the link's text is read: following it would reach the file.
    const ssize_t length = ::readlinkat(::dirfd(fds.get()), entry->d_name, link.data(), link.size());
    if (length <= 0) continue;
    const auto target = targets.find(std::string(link.data(), static_cast<std::size_t>(length)));
    if (target == targets.end() || found[target->second]) continue;
    if (fdinfo.get() < 0) fdinfo.reset(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!writes(fdinfo.get(), entry->d_name)) continue;
    if (!name) {
      const auto stat = read_stat(pid);
      name = stat ? stat->name : "?";
    }
    found[target->second] = Writer{pid, *name};
  }
}

// The text a descriptor's link shows for `path`: the absolute path, links
// resolved.
std::optional<std::string> link_text(const std::filesystem::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string text(resolved);
  ::free(resolved);
  return text;
}

}  // namespace

std::vector<std::optional<Writer>> writers_of(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::optional<Writer>> found(paths.size());
  std::vector<std::optional<std::string>> links(paths.size());
  std::unordered_map<std::string, std::size_t> targets;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    links[i] = link_text(paths[i]);
    if (links[i]) targets.emplace(*links[i], i);
  }
  if (targets.empty()) return found;
  for_each_process([&](pid_t pid) { note_writes(pid, targets, found); });
  // A file named twice has the writer found for its first name.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (links[i]) found[i] = found[targets.at(*links[i])];
  }
  return found;
}

std::optional<Writer> writer_of(const std::filesystem::path& path) { return writers_of({path}).front(); }

bool is_open_for_writing(const std::filesystem::path& path) { return writer_of(path).has_value(); }

}  // namespace process
