#pragma once
// Fixtures shared by the runner's tests (header only: the test glob takes
// *_test.cpp files alone).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "process/child.hpp"
#include "support/test_support.hpp"

namespace tailwind_test {

/// A fresh directory in the tests' temporary folder, removed with
/// everything in it at the end.
class TempDir {
 public:
  TempDir() : path_(test_support::make_temp_dir("tailwind-test")) {}
  ~TempDir() {
    std::error_code ec;
    // Tests take permissions away; give them back so everything can go.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

/// Writes `text` to `path`, creating or replacing it, with the given mode.
inline void write_file(const std::filesystem::path& path, std::string_view text, unsigned mode = 0644) {
  std::filesystem::remove(path);
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

/// Reads a whole file, or "" when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/// The permission bits of `path` (not following a link).
inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) < 0) return 0;
  return st.st_mode & 07777;
}

/// The SHA-256 of a file in lowercase hexadecimal, through sha256sum.
inline std::string sha256_of(const std::filesystem::path& path) {
  auto output = process::run_to_end({"/usr/bin/sha256sum", {path.string()}});
  if (!output) return output.error().message();
  return output->out.substr(0, 64);
}

}  // namespace tailwind_test
