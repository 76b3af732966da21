#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace test_support {

/// Root of the source tree, for fixtures and golden files.
std::filesystem::path source_dir();

/// Reads a whole file; fails the current test when it is missing.
std::string read_file(const std::filesystem::path& path);

/// Compares `actual` with the golden file at `path` (relative to the source
/// tree). With KIV_UPDATE_GOLDEN=1 the file is rewritten instead.
void expect_golden(const std::string& relative_path, const std::string& actual);

/// Says, in the test's output, that the case `name` of a table did not run
/// and why (it applies only to some users, or some machines); the test's
/// other cases go on.
void skip_case(const std::string& name, const std::string& why);

/// A TCP connection to 127.0.0.1:`port`, or -1 (no socket left, or
/// refused).
int connect_loopback(std::uint16_t port);

/// A fresh directory "kiv-<label>-XXXXXX" in the temporary folder (TMPDIR,
/// the tests' own), by its canonical path.
std::filesystem::path make_temp_dir(const std::string& label);

/// A fresh directory from `make_temp_dir`, removed with everything in it
/// when the value goes.
class TempDir {
 public:
  explicit TempDir(const std::string& label);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace test_support
