/*
 * Finds writers by walking the descriptors of each process in /proc and comparing device and inode
 * with the file's, so hard links and renames still match. Only for a match are the access flags
 * read from fdinfo.
 */
#include "project/open_writers.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>
#include <fstream>
#include <string>
#include <system_error>

namespace project {

namespace fs = std::filesystem;

namespace {

// Whether the descriptor's flags in /proc/<pid>/fdinfo/<fd> allow writing.
bool writes(const fs::path& fdinfo) {
  std::ifstream in(fdinfo);
  std::string key;
  while (in >> key) {
    if (key != "flags:") continue;
    std::string octal;
    in >> octal;
    unsigned long flags = 0;
    if (std::from_chars(octal.data(), octal.data() + octal.size(), flags, 8).ec != std::errc()) return false;
    // The access mode is a field of two bits, not separate flags: octal 0100002 masked with
    // O_ACCMODE leaves 2, which is O_RDWR.
    return (flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR;
  }
  return false;
}

}  // namespace

bool is_open_for_writing(const fs::path& path) {
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) return false;
  std::error_code error;
  for (const auto& process : fs::directory_iterator("/proc", error)) {
    const std::string pid = process.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that has ended, or whose descriptors may not be listed, gives an empty loop here
    // and the search goes on.
    std::error_code unreadable;
    for (const auto& descriptor : fs::directory_iterator(process.path() / "fd", unreadable)) {
      // The descriptor's link leads to the open file itself, renamed or not.
      struct stat open {};
      if (::stat(descriptor.path().c_str(), &open) != 0 || open.st_dev != file.st_dev || open.st_ino != file.st_ino) {
        continue;
      }
      if (writes(process.path() / "fdinfo" / descriptor.path().filename())) return true;
    }
  }
  return false;
}

}  // namespace project
