#include "process/open_writers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>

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

// Whether process `pid` holds the file whose link text is `target` open
// for writing.
bool holds_for_writing(pid_t pid, const std::string& target) {
  char path[48];
  proc_path(path, pid, "fd");
  const std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir(path), ::closedir);
  if (!fds) return false;
  proc_path(path, pid, "fdinfo");
  base::UniqueFd fdinfo;
  std::string link(target.size() + 1, '\0');
  while (const dirent* entry = ::readdir(fds.get())) {
    if (entry->d_name[0] == '.') continue;
    // Only the link's text is read: following it would reach the file.
    const ssize_t length = ::readlinkat(::dirfd(fds.get()), entry->d_name, link.data(), link.size());
    if (length != static_cast<ssize_t>(target.size()) || std::memcmp(link.data(), target.data(), target.size()) != 0) {
      continue;
    }
    if (fdinfo.get() < 0) fdinfo.reset(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (writes(fdinfo.get(), entry->d_name)) return true;
  }
  return false;
}

}  // namespace

std::optional<Writer> writer_of(const std::filesystem::path& path) {
  // The text a descriptor's link shows: the absolute path, links resolved.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  const std::string target(resolved);
  ::free(resolved);
  std::optional<Writer> found;
  for_each_process([&](pid_t pid) {
    if (found || !holds_for_writing(pid, target)) return;
    const auto stat = read_stat(pid);
    found = Writer{pid, stat ? stat->name : "?"};
  });
  return found;
}

bool is_open_for_writing(const std::filesystem::path& path) { return writer_of(path).has_value(); }

}  // namespace process
