#include "tailwind/compile_cache.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "base/common.hpp"
#include "base/unique_fd.hpp"
#include "process/child.hpp"
#include "process/proc_stat.hpp"
#include "tailwind/tailwind_runner.hpp"

namespace tailwind {

namespace {

base::CommandError refused(const std::filesystem::path& dir, std::string_view why) {
  return base::CommandError("Refusing to use the cache directory " + quoted(dir) + ": " + std::string(why));
}

// How long the unpacking lock is waited for before the wait is told: the
// unpacking itself takes a while, and a first compile of two projects at
// once must not look like one blocked by another.
constexpr std::chrono::milliseconds UNPACK_PATIENCE{10000};

// The process id a lock's holder wrote into it, or 0.
pid_t holder_of(int fd) {
  char text[32] = {};
  ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  return static_cast<pid_t>(std::strtol(text, nullptr, 10));
}

void write_holder(int fd) {
  const std::string text = std::to_string(::getpid()) + "\n";
  // Only those who wait read it, to name the holder; a failure costs that.
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, text.data(), text.size(), 0);
}

std::string duration_text(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
  return std::to_string(duration.count()) + " ms";
}

// Writes `text` to `path`, replacing what it held.
base::Result<void> write_file(const std::filesystem::path& path, std::string_view text) {
  auto failed = [&path](int errnum) {
    return process::os_error(errnum).context("Failed to write file " + quoted(path));
  };
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return failed(errno);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return failed(e);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) < 0) return failed(errno);
  return {};
}

base::Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return process::os_error(errno);
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return process::os_error(errno);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!base::is_valid_utf8(text)) return base::CommandError("stream did not contain valid UTF-8");
  return text;
}

// `text` as the body of a CSS string between double quotes.
std::string css_string_body(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\a ";
    } else {
      out += c;
    }
  }
  return out;
}

// Makes `link` a symbolic link to `target`, replacing whatever was there.
base::Result<void> point_link(const std::filesystem::path& link, const std::filesystem::path& target) {
  if ((::unlink(link.c_str()) < 0 && errno != ENOENT) || ::symlink(target.c_str(), link.c_str()) < 0) {
    return process::os_error(errno).context("Failed to make the link " + quoted(link));
  }
  return {};
}

// The project root as its directory in the cache is named by and records.
std::filesystem::path canonical_root(const std::filesystem::path& project_root) {
  // Through links too, so that two names of one project share its lock.
  std::error_code ec;
  std::filesystem::path root = std::filesystem::weakly_canonical(std::filesystem::absolute(project_root, ec), ec);
  if (ec) root = std::filesystem::absolute(project_root, ec).lexically_normal();
  return root;
}

// Whether `path` names nothing, so that what pointed at it is of no use.
bool gone(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) < 0 && (errno == ENOENT || errno == ENOTDIR);
}

// The newest modification time of `dir` and its entries: its last use, since
// every compile rewrites the files in it.
std::filesystem::file_time_type last_use(const std::filesystem::path& dir) {
  std::error_code ec;
  auto newest = std::filesystem::last_write_time(dir, ec);
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    const auto status = it->symlink_status(entry_ec);
    if (entry_ec || std::filesystem::is_symlink(status)) continue;
    const auto time = it->last_write_time(entry_ec);
    if (!entry_ec && time > newest) newest = time;
  }
  return newest;
}

// Whether `path` is a directory of this user's own, not a link.
bool own_directory(const std::filesystem::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// Removes the project directory `dir` unless a compile holds its lock.
void trim_project(const std::filesystem::path& dir) {
  const std::filesystem::path lock_file = dir / PROJECT_LOCK_FILE;
  auto lock = FileLock::try_acquire(lock_file);
  if (!lock || !lock->has_value()) return;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // Links are removed, never followed: those in scan-links lead into the project.
    if (it->path().filename() != PROJECT_LOCK_FILE) std::filesystem::remove_all(it->path(), ec);
  }
  // A compile that waited for the lock finds it gone and takes a new one.
  ::unlink(lock_file.c_str());
  ::rmdir(dir.c_str());
}

// Removes the files of the tool version `name` (the tool, its record and
// temporaries) from `cache_dir` unless its lock is held.
void trim_tool_version(const std::filesystem::path& cache_dir, const std::string& name) {
  const std::filesystem::path lock_file = cache_dir / (name + std::string(TOOL_LOCK_SUFFIX));
  auto lock = FileLock::try_acquire(lock_file);
  if (!lock || !lock->has_value()) return;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(cache_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(name) && it->path() != lock_file) ::unlink(it->path().c_str());
  }
  ::unlink(lock_file.c_str());
}

void trim_cache(const std::filesystem::path& cache_dir) {
  const auto now = std::filesystem::file_time_type::clock::now();
  const std::filesystem::path projects = cache_dir / PROJECTS_DIR;
  std::error_code ec;
  if (own_directory(projects)) {
    for (std::filesystem::directory_iterator it(projects, ec), end; !ec && it != end; it.increment(ec)) {
      const std::filesystem::path dir = it->path();
      if (!own_directory(dir)) continue;
      std::ifstream recorded(dir / PROJECT_ROOT_FILE, std::ios::binary);
      const std::string root((std::istreambuf_iterator<char>(recorded)), std::istreambuf_iterator<char>());
      if ((!root.empty() && gone(root)) || now - last_use(dir) >= PROJECT_UNUSED_LIMIT) trim_project(dir);
    }
  }
  const std::string current = cache_file_name();
  const std::size_t digits = current.size() - CACHE_FILE_PREFIX.size();
  std::set<std::string> others;
  for (std::filesystem::directory_iterator it(cache_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    for (const std::string_view prefix : {CACHE_FILE_PREFIX, EARLIER_CACHE_FILE_PREFIX}) {
      if (!name.starts_with(prefix) || name.size() < prefix.size() + digits) continue;
      std::string version = name.substr(0, prefix.size() + digits);
      if (version != current) others.insert(std::move(version));
    }
  }
  for (const auto& name : others) trim_tool_version(cache_dir, name);
}

// Whether the stamp says a trim is due: missing, or older than the interval.
bool trim_due(const std::filesystem::path& stamp) {
  struct stat st;
  if (::stat(stamp.c_str(), &st) < 0) return true;
  const auto stamped = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
  return std::chrono::system_clock::now() - stamped >= TRIM_INTERVAL;
}

// `error` on one line: its message and each cause.
std::string one_line(const base::CommandError& error) {
  std::string text = error.message();
  for (const auto& cause : error.causes()) text += ": " + cause;
  return text;
}

// Why `dir` cannot be the cache, or nothing when it is prepared: usable
// means ours, safe, and writable (a read-only home is no cache).
std::optional<std::string> why_unusable(const std::filesystem::path& dir) {
  if (auto prepared = prepare_cache_dir(dir); !prepared) return one_line(prepared.error());
  if (::access(dir.c_str(), W_OK | X_OK) < 0) return one_line(refused(dir, process::os_error(errno).message()));
  return std::nullopt;
}

// Why the parent of `dir` is no place for it: others who can write to it
// could, without the sticky bit, move `dir` away and put their own in its
// place. Nothing when it is safe or missing (then made for this user).
std::optional<std::string> why_parent_unsafe(const std::filesystem::path& dir) {
  const std::filesystem::path parent = dir.parent_path();
  struct stat st;
  if (::stat(parent.c_str(), &st) < 0) return std::nullopt;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0) return std::nullopt;
  return one_line(refused(dir, "other users can write to " + quoted(parent) + ", which has no sticky bit"));
}

// Takes the lock on `file`, preparing `dirs` (its directory last) first,
// until the lock held is the file's: a trim may remove both while this
// waits, or just before.
base::Result<FileLock> lock_in_place(const std::vector<std::filesystem::path>& dirs,
                                     const std::filesystem::path& file, const LockOptions& options) {
  for (int attempt = 0;; ++attempt) {
    for (const auto& dir : dirs) {
      if (auto prepared = prepare_cache_dir(dir); !prepared) return std::move(prepared).error();
    }
    auto lock = FileLock::acquire(file, options);
    // Gone again before the lock file was made: the trim of a moment ago.
    if (!lock && attempt < 2 && gone(file.parent_path())) continue;
    if (!lock || lock->is_at(file) || attempt >= 2) return lock;
  }
}

// The directories that hold `modules`, each once, in the order first met.
std::vector<std::filesystem::path> module_directories(std::span<const std::filesystem::path> modules) {
  std::vector<std::filesystem::path> dirs;
  std::set<std::filesystem::path> seen;
  for (const auto& module : modules) {
    std::filesystem::path dir = module.parent_path();
    if (seen.insert(dir).second) dirs.push_back(std::move(dir));
  }
  return dirs;
}

}  // namespace

// The tool runs in an empty directory, so its automatic detection finds
// nothing; the paths go through links of fixed names, since the tool's
// patterns cannot hold every character a directory name can. Each module
// directory is scanned one level deep: a recursive pattern makes the tool
// open every entry that is neither a directory nor a regular file (a FIFO
// holds it forever), while a one-level one opens only the names it matches.
base::Result<TailwindConfig> scan_config(const std::filesystem::path& dir, const std::filesystem::path& input,
                                           std::span<const std::filesystem::path> modules,
                                           const std::filesystem::path& output) {
  const std::filesystem::path links = dir / SCAN_LINKS_DIR;
  const std::filesystem::path empty = dir / SCAN_WORKING_DIR;
  for (const auto& made : {links, empty}) {
    if (::mkdir(made.c_str(), 0700) < 0 && errno != EEXIST) {
      return process::os_error(errno).context("Failed to create directory " + quoted(made));
    }
  }
  // The links of an earlier run may name directories that hold no module now.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(links, ec), end; !ec && it != end; it.increment(ec)) {
    if (::unlink(it->path().c_str()) < 0 && errno != ENOENT) {
      return process::os_error(errno).context("Failed to remove the link " + quoted(it->path()));
    }
  }
  if (ec) return process::os_error(ec.value()).context("Failed to read directory " + quoted(links));
  std::filesystem::path absolute_input = std::filesystem::absolute(input, ec);
  if (ec) return process::os_error(ec.value());
  if (auto linked = point_link(links / "input", absolute_input.parent_path()); !linked) {
    return std::move(linked).error();
  }
  // Relative to the file that holds them, so the name of `dir` (a
  // temporary directory under any TMPDIR) cannot reach the patterns either.
  const std::filesystem::path relative_links = std::filesystem::path(".") / SCAN_LINKS_DIR;
  std::string text = "@import \"" + css_string_body((relative_links / "input" / absolute_input.filename()).native()) +
                     "\";\n";
  const std::vector<std::filesystem::path> dirs = module_directories(modules);
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    const std::string name = std::string(SCAN_MODULE_DIR_PREFIX) + std::to_string(i);
    std::filesystem::path absolute_dir = std::filesystem::absolute(dirs[i], ec);
    if (ec) return process::os_error(ec.value());
    if (auto linked = point_link(links / name, absolute_dir); !linked) return std::move(linked).error();
    text += "@source \"" + css_string_body((relative_links / name).native()) + "/*.kiv\";\n";
  }
  const std::filesystem::path wrapper = dir / SCAN_INPUT_FILE;
  if (auto written = write_file(wrapper, text); !written) return std::move(written).error();
  return TailwindConfig{wrapper, output, empty};
}

base::Result<void> prepare_cache_dir(const std::filesystem::path& dir) {
  auto failed = [&dir](int errnum) {
    return process::os_error(errnum).context("Failed to create the cache directory " + quoted(dir));
  };
  struct stat st;
  if (::lstat(dir.c_str(), &st) < 0) {
    if (errno != ENOENT) return failed(errno);
    if (dir.has_parent_path()) {
      std::error_code ec;
      std::filesystem::create_directories(dir.parent_path(), ec);
      if (ec) return failed(ec.value());
    }
    if (::mkdir(dir.c_str(), 0700) == 0) {
      // The umask may have taken bits away; the directory is ours alone.
      if (::chmod(dir.c_str(), 0700) < 0) return failed(errno);
    } else if (errno != EEXIST) {  // another process may have made it meanwhile
      return failed(errno);
    }
    if (::lstat(dir.c_str(), &st) < 0) return failed(errno);
  }
  if (S_ISLNK(st.st_mode)) return refused(dir, "it is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return refused(dir, "it is not a directory");
  if (st.st_uid != ::geteuid()) return refused(dir, "it belongs to another user");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return refused(dir, "other users can write to it");
  return {};
}

CacheEnvironment CacheEnvironment::current() {
  auto variable = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value != nullptr ? value : "");
  };
  CacheEnvironment environment{variable("XDG_CACHE_HOME"), variable("HOME"), "/tmp", ::geteuid()};
  const std::string temp = variable("TMPDIR");
  if (!temp.empty() && temp.front() == '/') environment.temp_dir = temp;
  return environment;
}

std::filesystem::path user_cache_dir(const CacheEnvironment& environment) {
  // A relative XDG_CACHE_HOME or HOME would depend on where kiv runs, and
  // put the cache inside the project: ignored.
  auto absolute = [](const std::string& path) { return !path.empty() && path.front() == '/'; };
  if (absolute(environment.xdg_cache_home)) return std::filesystem::path(environment.xdg_cache_home) / "kiv";
  if (absolute(environment.home)) return std::filesystem::path(environment.home) / ".cache" / "kiv";
  return temp_cache_dir(environment);
}

std::filesystem::path user_cache_dir() { return user_cache_dir(CacheEnvironment::current()); }

std::filesystem::path temp_cache_dir(const CacheEnvironment& environment) {
  return environment.temp_dir / (".kiv-cache-" + std::to_string(environment.uid));
}

base::Result<std::filesystem::path> prepare_user_cache_dir(const CacheEnvironment& environment) {
  const std::filesystem::path dir = user_cache_dir(environment);
  const std::filesystem::path fallback = temp_cache_dir(environment);
  std::vector<std::string> refusals;
  if (dir != fallback) {
    auto why = why_unusable(dir);
    if (!why) return dir;
    refusals.push_back(std::move(*why));
  }
  // Looked at again once the directory is made: that may have made the
  // parent too.
  auto why = why_parent_unsafe(fallback);
  if (!why) why = why_unusable(fallback);
  if (!why) why = why_parent_unsafe(fallback);
  if (!why) return fallback;
  refusals.push_back(std::move(*why));
  return base::CommandError("No cache directory for the CSS tool can be used; set XDG_CACHE_HOME to choose another",
                            std::move(refusals));
}

base::Result<std::filesystem::path> prepare_user_cache_dir() {
  return prepare_user_cache_dir(CacheEnvironment::current());
}

std::filesystem::path project_cache_dir(const std::filesystem::path& cache_dir,
                                        const std::filesystem::path& project_root) {
  const std::string root = canonical_root(project_root).native();
  const std::uint64_t hash = fnv1a({reinterpret_cast<const unsigned char*>(root.data()), root.size()});
  char name[17];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
  return cache_dir / PROJECTS_DIR / name;
}

base::Result<FileLock> FileLock::acquire(const std::filesystem::path& file, const LockOptions& options) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return process::os_error(errno).context("Failed to open the lock file " + quoted(file));
  auto failed = [fd](base::CommandError error) -> base::Result<FileLock> {
    ::close(fd);
    return error;
  };
  const auto started = std::chrono::steady_clock::now();
  // A holder at work (a long CSS run) is waited for as long as it works;
  // the timeout counts only the time it is not seen running.
  auto stuck_since = started;
  bool told = false;
  while (true) {
    if (::flock(fd, (options.shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0) {
      // Only an exclusive holder is waited for by name.
      if (!options.shared) write_holder(fd);
      return FileLock(fd);
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return failed(process::os_error(errno).context("Failed to lock the lock file " + quoted(file)));
    }
    if (options.cancel != nullptr && options.cancel->raised()) {
      return failed(base::CommandError(std::string(process::CANCELLED_MESSAGE)));
    }
    const auto now = std::chrono::steady_clock::now();
    const pid_t holder = holder_of(fd);
    if (!told && now - started >= options.patience) {
      told = true;
      if (options.on_wait) options.on_wait(file, holder);
    }
    // This process waiting on itself would wait forever.
    if (holder != ::getpid() && process::seen_running(holder)) stuck_since = now;
    if (now - stuck_since >= options.timeout) {
      std::string message = "Gave up after " + duration_text(options.timeout) + " waiting for the lock file " +
                            quoted(file);
      if (holder > 0) message += ", which process " + std::to_string(holder) + " holds";
      return failed(base::CommandError(std::move(message)));
    }
    // A dead holder's lock is free at once, so a short step finds it soon;
    // a raised cancel ends the step.
    pollfd cancelled{options.cancel != nullptr ? options.cancel->fd() : -1, POLLIN, 0};
    (void)::poll(&cancelled, 1, 20);
  }
}

base::Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return process::os_error(errno).context("Failed to open the lock file " + quoted(file));
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    write_holder(fd);
    return std::optional<FileLock>(FileLock(fd));
  }
  const int error = errno;
  ::close(fd);
  if (error == EWOULDBLOCK) return std::optional<FileLock>();
  return process::os_error(error).context("Failed to lock the lock file " + quoted(file));
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

bool FileLock::is_at(const std::filesystem::path& file) const {
  struct stat held, named;
  return ::fstat(fd_, &held) == 0 && ::lstat(file.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

bool trim_cache_if_due(const std::filesystem::path& cache_dir) {
  const std::filesystem::path stamp = cache_dir / TRIM_STAMP_FILE;
  if (!trim_due(stamp)) return false;
  auto lock = FileLock::try_acquire(cache_dir / TRIM_LOCK_FILE);
  if (!lock || !lock->has_value()) return false;
  // Another process may have trimmed between the look and the lock.
  if (!trim_due(stamp)) return false;
  // Stamped first: a trim that fails halfway is not tried again at once.
  if (!write_file(stamp, "").ok() || ::utimensat(AT_FDCWD, stamp.c_str(), nullptr, 0) < 0) return false;
  trim_cache(cache_dir);
  return true;
}

base::Result<CachedTool> unpack_tool(const std::filesystem::path& cache_dir, const LockOptions& options) {
  if (auto prepared = prepare_cache_dir(cache_dir); !prepared) return std::move(prepared).error();
  trim_cache_if_due(cache_dir);
  LockOptions using_tool = options;
  using_tool.shared = true;
  auto in_use = lock_in_place({cache_dir}, cache_dir / (cache_file_name() + std::string(TOOL_LOCK_SUFFIX)),
                              using_tool);
  if (!in_use) return std::move(in_use).error();
  const std::filesystem::path binary = cache_dir / cache_file_name();
  if (is_whole(binary)) return CachedTool{TailwindRunner::found(binary), std::move(in_use).value()};
  LockOptions unpacking = options;
  unpacking.patience = std::max(options.patience, UNPACK_PATIENCE);
  auto lock = FileLock::acquire(cache_dir / UNPACK_LOCK_FILE, unpacking);
  if (!lock) return std::move(lock).error();
  // No other unpacking runs now: any temporary file is a killed one's.
  remove_unpack_leftovers(cache_dir);
  // Finds what another run unpacked while this one waited.
  auto runner = TailwindRunner::create(cache_dir);
  if (!runner) return std::move(runner).error();
  return CachedTool{std::move(runner).value(), std::move(in_use).value()};
}

base::Result<std::filesystem::path> create_default_input_in(const std::filesystem::path& dir,
                                                              const LockOptions& options) {
  auto prepared = prepare_cache_dir(dir);
  if (!prepared) return std::move(prepared).error();
  auto lock = FileLock::acquire(dir / PROJECT_LOCK_FILE, options);
  if (!lock) return std::move(lock).error();
  std::filesystem::path path = dir / DEFAULT_INPUT_FILE;
  auto written = write_file(path, DEFAULT_INPUT_TEXT);
  if (!written) return std::move(written).error();
  return path;
}

base::Result<std::string> compile_tailwind_in(const std::filesystem::path& cache_dir,
                                                const std::optional<std::filesystem::path>& input,
                                                const std::filesystem::path& project_root,
                                                std::span<const std::filesystem::path> modules,
                                                const LockOptions& options) {
  auto tool = unpack_tool(cache_dir, options);
  if (!tool) return std::move(tool).error();
  const std::filesystem::path dir = project_cache_dir(cache_dir, project_root);
  auto lock = lock_in_place({dir.parent_path(), dir}, dir / PROJECT_LOCK_FILE, options);
  if (!lock) return std::move(lock).error();
  // Says whose directory this is, and that it is in use, to a later trim.
  if (auto recorded = write_file(dir / PROJECT_ROOT_FILE, canonical_root(project_root).native()); !recorded) {
    return std::move(recorded).error();
  }
  std::filesystem::path used = dir / DEFAULT_INPUT_FILE;
  if (input) {
    used = *input;
  } else if (auto written = write_file(used, DEFAULT_INPUT_TEXT); !written) {
    return std::move(written).error();
  }
  auto config = scan_config(dir, used, modules, dir / COMPILED_CSS_FILE);
  if (!config) return std::move(config).error();
  auto ran = tool->runner.run_once(*config, options.cancel);
  if (!ran) return std::move(ran).error();
  return read_utf8_file(config->output).context("Failed to read file " + quoted(config->output));
}

}  // namespace tailwind
