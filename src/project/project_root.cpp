#include "project/project_root.hpp"

#include "project/targets.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "base/common.hpp"
#include "process/interrupt_cleanup.hpp"
#include "base/unique_fd.hpp"

namespace project {

namespace fs = std::filesystem;

namespace {

// Whether `path` names anything, following symbolic links.
bool entry_exists(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

bool is_directory_entry(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The last extension of the last component: after its last ".", unless
// that "." is the component's first character.
std::optional<std::string> last_extension(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// `path` with its links, "." and ".." resolved as far as it exists, so that
// two spellings of one file compare equal.
fs::path resolved_path(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : resolved;
}

// Components that count when one path is compared with another: no "." and
// no empty trailing component.
std::vector<std::string> significant_components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    if (part.empty() || part == ".") continue;
    parts.push_back(part.native());
  }
  return parts;
}

void append_escaped_code_point(std::string& out, char32_t c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
  out += buffer;
}

bool is_printable(char32_t c) {
  if (c == U' ') return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

std::atomic<unsigned> temporary_counter{0};

}  // namespace

bool is_skipped_directory_name(std::string_view name) {
  if (!base::is_valid_utf8(name)) return false;
  return std::find(std::begin(SKIPPED_DIRECTORY_NAMES), std::end(SKIPPED_DIRECTORY_NAMES), name) !=
         std::end(SKIPPED_DIRECTORY_NAMES);
}

std::string os_error_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

base::CommandError io_error(int error) { return base::CommandError(os_error_text(error)); }

std::string quoted_path(const fs::path& path) {
  const std::string& bytes = path.native();
  std::string out = "\"";
  for (std::size_t i = 0; i < bytes.size();) {
    int length = base::utf8_sequence(bytes, i);
    if (length < 0) {
      // Each byte of a broken sequence is shown on its own.
      for (int k = 0; k < -length; ++k) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned char>(bytes[i + k]));
        out += buffer;
      }
      i += static_cast<std::size_t>(-length);
      continue;
    }
    char32_t c = base::decode_utf8(bytes, i).code_point;
    switch (c) {
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      case U'\'': out += "\\'"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (!is_printable(c) || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND)) {
          append_escaped_code_point(out, c);
        } else {
          out.append(bytes, i, static_cast<std::size_t>(length));
        }
    }
    i += static_cast<std::size_t>(length);
  }
  return out + "\"";
}

namespace {

constexpr std::string_view NOT_UTF8 = "stream did not contain valid UTF-8";

FileStamp stamp_of(const struct stat& info) {
  return FileStamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                   static_cast<std::int64_t>(info.st_size),
                   static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                   static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
}

/// The bytes of a source file as `read_utf8_file` reads them, not yet
/// checked for UTF-8, with the file's stamps from before and after the read.
struct StampedBytes {
  std::string bytes;
  FileStamp before;
  FileStamp after;
};

base::Result<StampedBytes> read_stamped_bytes(const fs::path& path, const std::function<void()>& after_read = {}) {
  // Without blocking, so that a FIFO is refused instead of waited on; only a
  // regular file is read, and only up to the limit, so that a device or a
  // link to one never reads on until memory runs out.
  const base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  const int fd = file.get();
  if (fd < 0) return io_error(errno);
  struct stat info;
  if (::fstat(fd, &info) != 0) return io_error(errno);
  if (S_ISDIR(info.st_mode)) return io_error(EISDIR);
  if (!S_ISREG(info.st_mode)) return base::CommandError(quoted_path(path) + " is not a regular file");
  auto too_large = [&] {
    return base::CommandError(quoted_path(path) + " is larger than the limit of " +
                                std::to_string(MAX_SOURCE_FILE_BYTES / (1024 * 1024)) + " MB");
  };
  if (static_cast<std::uint64_t>(info.st_size) > MAX_SOURCE_FILE_BYTES) return too_large();
  StampedBytes read{{}, stamp_of(info), {}};
  std::string& text = read.bytes;
  text.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error(errno);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // The file may grow while it is read.
    if (text.size() > MAX_SOURCE_FILE_BYTES) return too_large();
  }
  if (after_read) after_read();
  // A stamp that cannot be taken counts as changed.
  if (::fstat(fd, &info) == 0) read.after = stamp_of(info);
  return read;
}

}  // namespace

std::optional<FileStamp> stamp_now(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return stamp_of(info);
}

base::Result<std::string> read_file_bytes(const fs::path& path) {
  auto read = read_stamped_bytes(path);
  if (!read) return std::move(read).error();
  return std::move(read->bytes);
}

base::Result<std::string> read_utf8_file(const fs::path& path) {
  auto text = read_file_bytes(path);
  if (text && !base::is_valid_utf8(*text)) return base::CommandError(std::string(NOT_UTF8));
  return text;
}

base::Result<SteadyRead> read_steadily(const fs::path& path, int reads, const std::function<void()>& after_read) {
  for (int done = 1;; ++done) {
    auto read = read_stamped_bytes(path, after_read);
    if (!read) return std::move(read).error();
    const bool steady = read->after == read->before;
    if (steady || done >= reads) return SteadyRead{std::move(read->bytes), read->after, steady};
  }
}

base::CommandError not_utf8_refusal(const fs::path& path) {
  return base::CommandError("Failed to read file " + quoted_path(path) + ": " + std::string(NOT_UTF8));
}

base::Result<std::string> read_source_file(const fs::path& path) {
  return read_utf8_file(path).context("Failed to read file " + quoted_path(path));
}

base::Result<void> replace_file(const fs::path& path, std::string_view content) {
  // Replace the file a symbolic link leads to, not the link.
  std::error_code ec;
  fs::path target = fs::weakly_canonical(path, ec);
  if (ec) target = path;
  struct stat existing;
  std::optional<mode_t> mode;
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) mode = existing.st_mode & 07777;

  // A short name of fixed length beside the target, so that a target name
  // near the file-name limit still has room for its temporary file; it is
  // removed should an interrupt (SIGINT, SIGTERM, SIGHUP) end the write.
  // They wait while the file is made and registered, so no moment leaves
  // it unregistered.
  fs::path directory = target.parent_path();
  fs::path temporary;
  int fd = -1;
  process::interrupt_cleanup::Registration registered;
  {
    process::interrupt_cleanup::HeldInterrupts held;
    for (int attempt = 0; fd < 0; ++attempt) {
      char name[32];
      std::snprintf(name, sizeof name, ".kiv-%08x%04x.tmp", static_cast<unsigned>(::getpid()),
                    temporary_counter++ & 0xFFFFu);
      temporary = directory / name;
      fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0 && (errno != EEXIST || attempt > 100)) return io_error(errno);
    }
    registered.slot = process::interrupt_cleanup::remove_file_on_interrupt(temporary.c_str());
  }
  auto fail = [&](int error) -> base::Result<void> {
    ::close(fd);
    ::unlink(temporary.c_str());
    return io_error(error);
  };
  if (mode && ::fchmod(fd, *mode) != 0) return fail(errno);
  for (std::string_view rest = content; !rest.empty();) {
    ssize_t written = ::write(fd, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    return io_error(error);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    return io_error(error);
  }
  return {};
}

base::Result<ProjectRoot> ProjectRoot::find_upwards(const fs::path& start) {
  std::error_code ec;
  fs::path canonical = fs::canonical(start, ec);
  if (ec) {
    return base::CommandError("Failed to canonicalize path " + quoted_path(start), {os_error_text(ec.value())});
  }
  fs::path current = canonical;
  struct stat info;
  if (::stat(canonical.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    if (!canonical.has_parent_path() || canonical.parent_path() == canonical) {
      return base::CommandError("Can't get parent of path " + quoted_path(canonical));
    }
    current = canonical.parent_path();
  }
  while (true) {
    if (entry_exists(current / "kiv.toml")) return ProjectRoot{current};
    fs::path parent = current.parent_path();
    if (parent == current || parent.empty()) break;
    current = std::move(parent);
  }
  return base::CommandError("Failed to locate kiv.toml file in " + quoted_path(start) + " or any parent directory");
}

base::Result<ProjectRoot> ProjectRoot::from(const fs::path& path) {
  if (!is_directory_entry(path)) return base::CommandError(quoted_path(path) + " is not a directory");
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) {
    return base::CommandError("Failed to canonicalize path " + quoted_path(path), {os_error_text(ec.value())});
  }
  if (!entry_exists(canonical / "kiv.toml")) {
    return base::CommandError("Expected to find kiv.toml in " + quoted_path(path));
  }
  return ProjectRoot{canonical};
}

std::optional<std::vector<std::string>> ProjectRoot::components_below(const fs::path& path) const {
  auto root_parts = significant_components(directory);
  auto parts = significant_components(path);
  if (parts.size() < root_parts.size() || !std::equal(root_parts.begin(), root_parts.end(), parts.begin())) {
    return std::nullopt;
  }
  parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(root_parts.size()));
  return parts;
}

base::Result<kiv::ModuleName> ProjectRoot::path_to_module_name(const fs::path& path) const {
  auto below = components_below(path);
  if (!below) {
    return base::CommandError("Failed to strip prefix from path " + quoted_path(path), {"prefix not found"});
  }
  std::vector<std::string>& parts = *below;
  if (!parts.empty()) {
    std::string& last = parts.back();
    if (auto extension = last_extension(last)) last.resize(last.size() - extension->size() - 1);
  }
  std::string relative;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) relative += '/';
    relative += parts[i];
  }
  auto name = kiv::ModuleName::create(base::lossy_utf8(relative));
  if (!name) {
    return base::CommandError("Invalid module name for path " + quoted_path(path) + ": " + name.error().message());
  }
  return std::move(name).value();
}

base::Result<std::vector<fs::path>> ProjectRoot::module_files(const fs::path& start) const {
  std::vector<fs::path> files;
  // Nothing below a skipped directory is a module, however it is reached.
  if (auto below = components_below(start); below && !below->empty()) {
    if (std::any_of(below->begin(), below->end() - 1, [](const std::string& part) {
          return is_skipped_directory_name(part);
        })) {
      return files;
    }
  }
  std::vector<fs::path> stack = {start};
  // Directories already walked, so that a link to an ancestor ends.
  std::set<std::pair<dev_t, ino_t>> visited;
  while (!stack.empty()) {
    fs::path current = std::move(stack.back());
    stack.pop_back();
    struct stat info;
    if (::stat(current.c_str(), &info) != 0) {
      // A link that leads nowhere or round in a loop is taken like a file
      // (a module fails when it is read); any other failure, such as a
      // path too long to examine, may hide modules and is reported.
      if (errno != ENOENT && errno != ELOOP) {
        return base::CommandError("Failed to read metadata of " + quoted_path(current), {os_error_text(errno)});
      }
      info.st_mode = 0;
    }
    if (S_ISDIR(info.st_mode)) {
      // Only names below the root count: the project itself may live in
      // a directory called "build" or "target".
      if (current != directory && is_skipped_directory_name(current.filename().native())) continue;
      if (!visited.emplace(info.st_dev, info.st_ino).second) continue;
      DIR* listing = ::opendir(current.c_str());
      if (listing == nullptr) {
        return base::CommandError("Failed to read directory " + quoted_path(current), {os_error_text(errno)});
      }
      while (true) {
        errno = 0;
        dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
          if (errno != 0) {
            int error = errno;
            ::closedir(listing);
            return base::CommandError("Failed to read directory entry", {os_error_text(error)});
          }
          break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        stack.push_back(current / entry->d_name);
      }
      ::closedir(listing);
    } else {
      // Names starting with "." are editor locks and system debris
      // (".#index.kiv", "._index.kiv"), never modules.
      const std::string name = current.filename().native();
      if (name.empty() || name.front() == '.') continue;
      auto extension = last_extension(name);
      if (extension && *extension == "kiv") files.push_back(std::move(current));
    }
  }
  return files;
}

base::Result<ModuleMap> ProjectRoot::load_all_kiv_modules(std::vector<base::CommandError>* refused,
                                                          ReadStamps* stamps) const {
  std::vector<fs::path> files;
  if (is_directory_entry(directory)) {
    auto found = module_files(directory);
    if (!found) return std::move(found).error();
    files = std::move(found).value();
  }
  ModuleMap modules;
  for (const auto& file : files) {
    auto name = path_to_module_name(file);
    if (!name && refused != nullptr) {
      refused->push_back(std::move(name).error());
      continue;
    }
    if (!name) return std::move(name).error();
    const std::string failed = "Failed to read file " + quoted_path(file);
    std::string text;
    if (stamps != nullptr) {
      auto read = read_steadily(file);
      if (!read) return std::move(read).error().context(failed);
      // A file cut in the middle of a character is recorded too.
      stamps->files.insert_or_assign(file, read->stamp);
      if (!read->steady) stamps->changing.push_back(file);
      text = std::move(read->bytes);
    } else {
      auto bytes = read_file_bytes(file);
      if (!bytes) return std::move(bytes).error().context(failed);
      text = std::move(bytes).value();
    }
    if (!base::is_valid_utf8(text)) {
      // Like a file without a module name: one such file must not hide the
      // rest of the project from a caller that can say what it left out.
      if (refused == nullptr) return base::CommandError(failed, {std::string(NOT_UTF8)});
      if (stamps != nullptr) stamps->not_utf8.insert(file);
      refused->push_back(not_utf8_refusal(file));
      continue;
    }
    modules.insert_or_assign(std::move(name).value(), std::move(text));
  }
  return modules;
}

base::Result<config::KivConfig> ProjectRoot::load_config() const {
  return load_config(config::TargetTable::builtin());
}

base::Result<config::KivConfig> ProjectRoot::load_config(const config::TargetTable& targets) const {
  fs::path path = directory / "kiv.toml";
  if (!entry_exists(path)) return base::CommandError("kiv.toml not found at " + quoted_path(path));
  auto text = read_utf8_file(path);
  if (!text) return std::move(text).error().context("Failed to read kiv.toml at " + quoted_path(path));
  auto config = config::KivConfig::read(text.value(), targets);
  if (!config) return std::move(config).error().context("Failed to parse kiv.toml at " + quoted_path(path));
  return config;
}

base::Result<void> ProjectRoot::write_output(std::string_view content) const {
  auto config = load_config();
  if (!config) return std::move(config).error();
  return write_output(content, config.value());
}

base::Result<void> ProjectRoot::write_output(std::string_view content, const config::KivConfig& config) const {
  fs::path output = directory / config.get_target().output();

  // Generated code must never replace the configuration, a template or the
  // stylesheet the user wrote.
  auto refused = [&](std::string_view what) {
    return base::CommandError("Refusing to write the output to " + quoted_path(output) + ": it is " +
                                std::string(what));
  };
  fs::path resolved = resolved_path(output);
  if (resolved == resolved_path(directory / "kiv.toml")) return refused("the project's kiv.toml");
  if (resolved.extension() == ".kiv") return refused("a .kiv module");
  if (config.css.tailwind && resolved == resolved_path(directory / config.css.tailwind->input)) {
    return refused("the project's Tailwind input");
  }

  const std::string context = "Failed to write output " + quoted_path(output);
  if (output.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(output.parent_path(), ec);
    if (ec) return io_error(ec.value()).context(context);
  }
  return replace_file(output, content).context(context);
}

base::Result<std::optional<fs::path>> ProjectRoot::get_tailwind_input_path() const {
  auto config = load_config();
  if (!config) return std::move(config).error();
  return tailwind_input_path(config.value());
}

std::optional<fs::path> ProjectRoot::tailwind_input_path(const config::KivConfig& config) const {
  if (!config.css.tailwind) return std::nullopt;
  return directory / config.css.tailwind->input;
}

}  // namespace project
