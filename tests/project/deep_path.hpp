#pragma once
// Trees deeper than PATH_MAX, which the usual path-based calls can neither
// make nor remove: built and removed through directory descriptors.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace deep_path {

/// Makes directories of 200-character names below `base` while the
/// directory's own path stays usable, then there an entry whose name ends
/// in `suffix` and is padded with "x" so that its whole path is longer than
/// PATH_MAX allows; returns that path. The entry is a file holding `text`,
/// or with `as_directory` a directory holding such a file named "page.kiv".
inline std::filesystem::path make_too_long_path(const std::filesystem::path& base, std::string_view suffix,
                                                std::string_view text, bool as_directory = false) {
  const std::string component(200, 'd');
  std::filesystem::path path = base;
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) std::abort();
  auto enter = [&fd](const std::string& name) {
    if (::mkdirat(fd, name.c_str(), 0755) != 0) std::abort();
    int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    if (next < 0) std::abort();
    fd = next;
  };
  while (path.native().size() + 1 + component.size() < PATH_MAX - 40) {
    enter(component);
    path /= component;
  }
  std::string leaf(suffix);
  while (path.native().size() + 1 + leaf.size() < PATH_MAX) leaf.insert(0, "x");
  path /= leaf;
  std::string file_name = leaf;
  if (as_directory) {
    enter(leaf);
    file_name = "page.kiv";
  }
  int file = ::openat(fd, file_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ::close(fd);
  if (file < 0) std::abort();
  if (::write(file, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
  ::close(file);
  return path;
}

/// Removes everything inside the directory open as `fd`, at any depth.
inline void empty_directory_at(int fd) {
  DIR* listing = ::fdopendir(::dup(fd));
  if (listing == nullptr) return;
  while (dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    int child = ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child >= 0) {
      empty_directory_at(child);
      ::close(child);
      ::unlinkat(fd, entry->d_name, AT_REMOVEDIR);
    } else {
      ::unlinkat(fd, entry->d_name, 0);
    }
  }
  ::closedir(listing);
}

/// Removes `dir` and everything below it, however deep.
inline void remove_tree(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  empty_directory_at(fd);
  ::close(fd);
  ::rmdir(dir.c_str());
}

}  // namespace deep_path
