#pragma once
// Reading part of a project again after the editor says what changed on
// disk: the files and directories it names, never the whole project unless
// asked.

#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kiv/module_name.hpp"
#include "project/read_judge.hpp"
#include "project/project_root.hpp"

namespace lsp {

/// What the disk holds now for the parts of a project read again.
struct DiskRead {
  /// A module file read, to be judged where the Program is known (see
  /// `project::ReadJudge`).
  struct File {
    std::filesystem::path path;
    /// Not checked for UTF-8.
    std::string bytes;
    /// What the read says of the file.
    project::ReadJudge::Read seen;
  };
  /// Modules whose files were read.
  std::unordered_map<kiv::ModuleName, File> files_read;
  /// Modules whose files are there but cannot be read now (a file that
  /// cannot be opened): each keeps the text it has.
  std::unordered_set<kiv::ModuleName> kept;
  /// Modules looked for by name.
  std::unordered_set<kiv::ModuleName> files;
  /// The module-name prefixes of the directories walked again: "" for the
  /// whole project, else ending in "/".
  std::unordered_set<std::string> directories;
  /// The module files found, read by `read_found`.
  std::vector<std::pair<kiv::ModuleName, std::filesystem::path>> to_read;

  /// Whether `module_name` was looked for and is neither read nor kept:
  /// its file is gone.
  bool gone(const kiv::ModuleName& module_name) const;
};

/// Whether an event for `path` can change a module: it lies below the root,
/// outside the directories the project walk skips, and names a module file
/// or, unless the event says it changed (rather than came or went), what
/// may be a directory.
bool may_hold_modules(const project::ProjectRoot& root, const std::filesystem::path& path, bool changed);

/// Finds again what is at `path` below the root now, into `into`: a module
/// file, or every module file below a directory; a path that is gone takes
/// its modules with it. The files found are read by `read_found`.
void find_again(const project::ProjectRoot& root, const std::filesystem::path& path, DiskRead& into);

/// Finds the module file of `module_name` again, into `into`.
void find_module_again(const project::ProjectRoot& root, const kiv::ModuleName& module_name, DiskRead& into);

/// Finds the whole project again, into `into`; a project that cannot be
/// walked leaves it as it was.
void find_project_again(const project::ProjectRoot& root, DiskRead& into);

/// Reads the module files found, each as `project::read_watched` does.
void read_found(DiskRead& into);

}  // namespace lsp
