/*
 * Walks a tree with a stack of pending entries instead of recursion. `walk_directory` takes the
 * top entry, asks the filter, hands the entry to the visitor and then stacks the sorted children
 * from `list_directory`. A read failure reaches the visitor as an error and ends only that
 * directory's part.
 */
#include "project/dir_walker.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "project/project_root.hpp"

namespace project {

namespace fs = std::filesystem;

namespace {

bool lstat_is_directory(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The names in `directory`, sorted; the errno of the failure otherwise.
// The whole listing is read before descending, so only one directory is
// open at a time however deep the tree.
int list_directory(const fs::path& directory, std::vector<WalkEntry>& out) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return errno;
  int failure = 0;
  while (true) {
    // `readdir` returns null both at the end and on failure; only an `errno` cleared beforehand
    // tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      failure = errno;
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    WalkEntry item{directory / std::string(name), false};
    // Some file systems don't report the type, so it is looked up, without following links.
    if (entry->d_type == DT_UNKNOWN) {
      item.is_directory = lstat_is_directory(item.path);
    } else {
      item.is_directory = entry->d_type == DT_DIR;
    }
    out.push_back(std::move(item));
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end(), [](const WalkEntry& a, const WalkEntry& b) { return a.path < b.path; });
  return failure;
}

}  // namespace

void walk_directory(const fs::path& start, const WalkFilter& keep, const WalkVisitor& visit) {
  struct stat info {};
  // A start that doesn't exist is still yielded, as a non-directory.
  WalkEntry first{start, ::stat(start.c_str(), &info) == 0 && S_ISDIR(info.st_mode)};
  std::vector<WalkEntry> pending{std::move(first)};
  std::vector<WalkEntry> children;
  while (!pending.empty()) {
    WalkEntry entry = std::move(pending.back());
    pending.pop_back();
    if (!keep(entry)) continue;
    const bool descend = entry.is_directory;
    // Copied because the visitor takes over `entry`.
    const fs::path directory = entry.path;
    if (!visit(std::move(entry))) return;
    if (!descend) continue;
    children.clear();
    if (int error = list_directory(directory, children); error != 0) {
      if (!visit(base::CommandError("Failed to read directory " + quoted_path(directory), {os_error_text(error)}))) {
        return;
      }
      // Names read before the failure are dropped.
      continue;
    }
    // Pushed in reverse so that the first name is popped first, and its subtree finished before
    // the next sibling.
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(std::move(*it));
  }
}

}  // namespace project
