#pragma once
// Whether a file is still being written: some process holds it open for
// writing. Only the processes this one may look into count.

#include <filesystem>

namespace project {

/// Whether any process (this one too) has `path` open for writing.
bool is_open_for_writing(const std::filesystem::path& path);

}  // namespace project
