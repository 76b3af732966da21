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
#include <sstream>

#include "base/common.hpp"
#include "base/unique_fd.hpp"
#include "process/child.hpp"
#include "process/proc_stat.hpp"
#include "tailwind/tailwind_runner.hpp"

namespace tailwind {

namespace {

// `path` between double quotes, with those and backslashes escaped.
std::string quoted(const std::filesystem::path& path) {
  std::string out = "\"";
  for (char c : path.string()) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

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

// 64-bit FNV-1a: stable across runs and builds, which std::hash is not.
std::uint64_t stable_hash(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// Writes `text` to `path`, replacing what it held.
base::Result<void> write_file(const std::filesystem::path& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return os_error(errno);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return os_error(e);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) < 0) return os_error(errno);
  return {};
}

base::Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return os_error(errno);
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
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
  if (::unlink(link.c_str()) < 0 && errno != ENOENT) return os_error(errno);
  if (::symlink(target.c_str(), link.c_str()) < 0) return os_error(errno);
  return {};
}

}  // namespace

// The tool runs in an empty directory, so its automatic detection finds
// nothing; the paths go through links of fixed names, since the tool's
// patterns cannot hold every character a directory name can.
base::Result<TailwindConfig> scan_config(const std::filesystem::path& dir, const std::filesystem::path& input,
                                           const std::filesystem::path& project_root,
                                           const std::filesystem::path& output) {
  const std::filesystem::path links = dir / SCAN_LINKS_DIR;
  const std::filesystem::path empty = dir / SCAN_WORKING_DIR;
  for (const auto& made : {links, empty}) {
    if (::mkdir(made.c_str(), 0700) < 0 && errno != EEXIST) return os_error(errno);
  }
  std::error_code ec;
  std::filesystem::path absolute_input = std::filesystem::absolute(input, ec);
  if (ec) return os_error(ec.value());
  std::filesystem::path absolute_root = std::filesystem::absolute(project_root, ec);
  if (ec) return os_error(ec.value());
  if (auto linked = point_link(links / "project", absolute_root); !linked) return std::move(linked).error();
  if (auto linked = point_link(links / "input", absolute_input.parent_path()); !linked) {
    return std::move(linked).error();
  }
  // Relative to the file that holds them, so the name of `dir` (a
  // temporary directory under any TMPDIR) cannot reach the patterns either.
  const std::filesystem::path relative_links = std::filesystem::path(".") / SCAN_LINKS_DIR;
  const std::string text =
      "@import \"" + css_string_body((relative_links / "input" / absolute_input.filename()).native()) +
      "\";\n@source \"" + css_string_body((relative_links / "project").native()) + "/**/*.kiv\";\n";
  const std::filesystem::path wrapper = dir / SCAN_INPUT_FILE;
  if (auto written = write_file(wrapper, text); !written) return std::move(written).error();
  return TailwindConfig{wrapper, output, empty};
}

base::Result<void> prepare_cache_dir(const std::filesystem::path& dir) {
  struct stat st;
  if (::lstat(dir.c_str(), &st) < 0) {
    if (errno != ENOENT) return os_error(errno);
    if (dir.has_parent_path()) {
      std::error_code ec;
      std::filesystem::create_directories(dir.parent_path(), ec);
      if (ec) return os_error(ec.value());
    }
    if (::mkdir(dir.c_str(), 0700) == 0) {
      // The umask may have taken bits away; the directory is ours alone.
      if (::chmod(dir.c_str(), 0700) < 0) return os_error(errno);
    } else if (errno != EEXIST) {  // another process may have made it meanwhile
      return os_error(errno);
    }
    if (::lstat(dir.c_str(), &st) < 0) return os_error(errno);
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
  // A relative XDG_CACHE_HOME would depend on where kiv runs: ignored.
  if (!environment.xdg_cache_home.empty() && environment.xdg_cache_home.front() == '/') {
    return std::filesystem::path(environment.xdg_cache_home) / "kiv";
  }
  if (!environment.home.empty()) return std::filesystem::path(environment.home) / ".cache" / "kiv";
  return environment.temp_dir / (".kiv-cache-" + std::to_string(environment.uid));
}

std::filesystem::path user_cache_dir() { return user_cache_dir(CacheEnvironment::current()); }

std::filesystem::path project_cache_dir(const std::filesystem::path& cache_dir,
                                        const std::filesystem::path& project_root) {
  // Through links too, so that two names of one project share its lock.
  std::error_code ec;
  std::filesystem::path root = std::filesystem::weakly_canonical(std::filesystem::absolute(project_root, ec), ec);
  if (ec) root = std::filesystem::absolute(project_root, ec).lexically_normal();
  char name[17];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(stable_hash(root.native())));
  return cache_dir / PROJECTS_DIR / name;
}

base::Result<FileLock> FileLock::acquire(const std::filesystem::path& file, const LockOptions& options) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return os_error(errno);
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
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      write_holder(fd);
      return FileLock(fd);
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return failed(os_error(errno));
    if (options.cancel != nullptr && options.cancel->raised()) {
      return failed(base::CommandError(std::string(CANCELLED_MESSAGE)));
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

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

base::Result<TailwindRunner> unpack_tool(const std::filesystem::path& cache_dir, const LockOptions& options) {
  if (auto prepared = prepare_cache_dir(cache_dir); !prepared) return std::move(prepared).error();
  struct stat st;
  if (::stat((cache_dir / cache_file_name()).c_str(), &st) == 0) return TailwindRunner::create(cache_dir);
  LockOptions unpacking = options;
  unpacking.patience = std::max(options.patience, UNPACK_PATIENCE);
  auto lock = FileLock::acquire(cache_dir / UNPACK_LOCK_FILE, unpacking);
  if (!lock) return std::move(lock).error();
  // Finds what another run unpacked while this one waited.
  return TailwindRunner::create(cache_dir);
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
                                                const LockOptions& options) {
  auto runner = unpack_tool(cache_dir, options);
  if (!runner) return std::move(runner).error();
  const std::filesystem::path dir = project_cache_dir(cache_dir, project_root);
  for (const auto& made : {dir.parent_path(), dir}) {
    if (auto prepared = prepare_cache_dir(made); !prepared) return std::move(prepared).error();
  }
  auto lock = FileLock::acquire(dir / PROJECT_LOCK_FILE, options);
  if (!lock) return std::move(lock).error();
  std::filesystem::path used = dir / DEFAULT_INPUT_FILE;
  if (input) {
    used = *input;
  } else if (auto written = write_file(used, DEFAULT_INPUT_TEXT); !written) {
    return std::move(written).error();
  }
  auto config = scan_config(dir, used, project_root, dir / COMPILED_CSS_FILE);
  if (!config) return std::move(config).error();
  auto ran = runner->run_once(*config, options.cancel);
  if (!ran) return std::move(ran).error();
  return read_utf8_file(config->output);
}

}  // namespace tailwind
