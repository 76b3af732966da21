#pragma once
// Whether a file is still being written: some process holds it open for
// writing. The kernel answers that for one file when asked for a read
// lease, which it refuses while the file is open for writing anywhere; a
// look at every process's open files answers it where no lease is given,
// and names the writer. That look sees only the processes this one may
// look into, and matches open files by the text of each descriptor's link,
// never by following it: a descriptor on a hung network mount must not
// hold the look up.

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
/// writing; nothing when none has, or `path` is gone. A look at every
/// process's open files: for naming a writer, not for asking whether
/// there is one.
std::optional<Writer> writer_of(const std::filesystem::path& path);

/// For each of `paths`, in order, the first process found that has it open
/// for writing, as `writer_of` says; one look at every process's open files
/// serves them all.
std::vector<std::optional<Writer>> writers_of(const std::vector<std::filesystem::path>& paths);

/// Whether any process (this one too) has the regular file `path` open for
/// writing: false when `path` is gone or is no regular file. Asked of the
/// kernel through a read lease, taken and given back at once, so it costs
/// microseconds however many files the machine holds open; where the
/// kernel gives no lease (a file of another user, a file system without
/// leases), `writer_of` answers.
bool is_open_for_writing(const std::filesystem::path& path);

/// For each of `paths`, in order, what `is_open_for_writing` says; one look
/// at every process's open files serves all those the kernel gives no
/// lease for.
std::vector<bool> are_open_for_writing(const std::vector<std::filesystem::path>& paths);

}  // namespace process
