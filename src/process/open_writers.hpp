#pragma once
// Whether a file is still being written: some process holds it open for
// writing. Only the processes this one may look into count. Open files are
// matched by the text of each descriptor's link, never by following it: a
// descriptor on a hung network mount must not hold the look up.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace process {

/// A process that holds a file open for writing.
struct Writer {
  pid_t pid = 0;
  /// Its command name.
  std::string name;
};

/// The first process found (this one too) that has `path` open for
/// writing; nothing when none has, or `path` is gone.
std::optional<Writer> writer_of(const std::filesystem::path& path);

/// For each of `paths`, in order, the first process found that has it open
/// for writing, as `writer_of` says; one look at every process's open files
/// serves them all.
std::vector<std::optional<Writer>> writers_of(const std::vector<std::filesystem::path>& paths);

/// Whether any process (this one too) has `path` open for writing.
bool is_open_for_writing(const std::filesystem::path& path);

}  // namespace process
