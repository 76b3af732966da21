#include "lsp/disk_read.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "base/common.hpp"
#include "project/watched_read.hpp"

namespace lsp {

namespace {

namespace fs = std::filesystem;

/// A name the project walk takes for a module file: the extension "kiv",
/// and no leading "." (editor locks, system debris).
bool is_module_file_name(const std::string& name) {
  if (name.empty() || name.front() == '.') return false;
  const auto dot = name.rfind('.');
  return dot != std::string::npos && name.compare(dot + 1, std::string::npos, "kiv") == 0;
}

bool lies_in_skipped_directory(const std::vector<std::string>& below) {
  return std::any_of(below.begin(), below.end(),
                     [](const std::string& part) { return project::is_skipped_directory_name(part); });
}

/// The prefix that the names of the modules below a directory start with.
std::string directory_prefix(const std::vector<std::string>& below) {
  std::string joined;
  for (const std::string& part : below) joined += part + "/";
  return base::lossy_utf8(joined);
}

/// Whether nothing is at `path`, as opposed to something that cannot be
/// examined now.
bool is_gone(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

void read_module_file(const fs::path& path, const kiv::ModuleName& module_name, DiskRead& into) {
  into.files.insert(module_name);
  into.to_read.emplace_back(module_name, path);
}

void read_directory(const project::ProjectRoot& root, const fs::path& path, std::string prefix, DiskRead& into) {
  auto files = root.module_files(path);
  // A directory that cannot be walked keeps the modules it had.
  if (!files) return;
  into.directories.insert(std::move(prefix));
  for (const fs::path& file : *files) {
    // A file whose path names no module is left out, as at start-up.
    if (auto module_name = root.path_to_module_name(file)) read_module_file(file, *module_name, into);
  }
}

}  // namespace

bool DiskRead::gone(const kiv::ModuleName& module_name) const {
  if (files_read.contains(module_name) || kept.contains(module_name)) return false;
  if (files.contains(module_name)) return true;
  if (directories.empty()) return false;
  // The directories the name lies in, from the root down: as many looks as
  // the name has parts, however many directories were walked.
  const std::string& text = module_name.text();
  for (std::size_t end = 0; end != std::string::npos; end = text.find('/', end + 1)) {
    if (directories.contains(text.substr(0, end == 0 ? 0 : end + 1))) return true;
  }
  return false;
}

bool may_hold_modules(const project::ProjectRoot& root, const fs::path& path, bool changed) {
  auto below = root.components_below(path);
  if (!below || below->empty() || lies_in_skipped_directory(*below)) return false;
  // A directory that merely changed holds the modules it held: their own
  // events tell what became of them.
  return is_module_file_name(below->back()) || !changed;
}

void find_again(const project::ProjectRoot& root, const fs::path& path, DiskRead& into) {
  auto below = root.components_below(path);
  if (!below || below->empty() || lies_in_skipped_directory(*below)) return;
  const bool module_file = is_module_file_name(below->back());
  std::optional<kiv::ModuleName> module_name;
  if (module_file) {
    if (auto named = root.path_to_module_name(path)) module_name = std::move(named).value();
  }
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    // Something that cannot be examined now may still be there.
    if (errno != ENOENT && errno != ENOTDIR) return;
    if (module_name) {
      into.files.insert(*module_name);
    } else if (!module_file) {
      into.directories.insert(directory_prefix(*below));
    }
    return;
  }
  if (S_ISDIR(info.st_mode)) {
    if (module_name) into.files.insert(*module_name);
    read_directory(root, path, directory_prefix(*below), into);
  } else if (module_name) {
    read_module_file(path, *module_name, into);
  }
}

void find_module_again(const project::ProjectRoot& root, const kiv::ModuleName& module_name, DiskRead& into) {
  const fs::path path = root.directory / (module_name.text() + ".kiv");
  auto below = root.components_below(path);
  if (!below || lies_in_skipped_directory(*below)) {
    // The project walk never finds it: no file holds the module.
    into.files.insert(module_name);
    return;
  }
  read_module_file(path, module_name, into);
}

void find_project_again(const project::ProjectRoot& root, DiskRead& into) {
  read_directory(root, root.directory, "", into);
}

void read_found(DiskRead& into) {
  std::vector<fs::path> paths;
  paths.reserve(into.to_read.size());
  for (const auto& entry : into.to_read) paths.push_back(entry.second);
  std::vector<project::WatchedRead> reads = project::read_watched(paths);
  for (std::size_t i = 0; i < reads.size(); ++i) {
    auto& [module_name, path] = into.to_read[i];
    project::WatchedRead& watched = reads[i];
    if (watched.read) {
      const auto seen = project::ReadJudge::read_of(watched.read->bytes, watched.read->stamp, watched.read->steady,
                                                    watched.held_open);
      into.files_read.insert_or_assign(module_name,
                                       DiskRead::File{std::move(path), std::move(watched.read->bytes), seen});
    } else if (!is_gone(path)) {
      // Not to be read now: a passing state must not take the module away
      // from the modules that import it.
      into.kept.insert(module_name);
    }
  }
  into.to_read.clear();
}

}  // namespace lsp
