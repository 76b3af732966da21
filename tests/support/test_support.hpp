#pragma once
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

}  // namespace test_support
