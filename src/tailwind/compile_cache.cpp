#include "tailwind/compile_cache.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "base/common.hpp"
#include "base/unique_fd.hpp"
#include "tailwind/child.hpp"
#include "tailwind/tailwind_runner.hpp"

namespace tailwind {

namespace {

base::CommandError refused(const std::filesystem::path& dir, std::string_view why) {
  std::string quoted;
  for (char c : dir.string()) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return base::CommandError("Refusing to use the cache directory \"" + quoted + "\": " + std::string(why));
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

base::Result<DirLock> DirLock::acquire(const std::filesystem::path& dir, const LockWaitNotice& on_wait,
                                         std::chrono::milliseconds patience) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  auto failed = [fd](int e) -> base::Result<DirLock> {
    ::close(fd);
    return os_error(e);
  };
  if (on_wait) {
    // Try without blocking until the patience runs out, then say why the
    // run stands still and wait for as long as it takes.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (true) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return DirLock(fd);
      if (errno != EWOULDBLOCK && errno != EINTR) return failed(errno);
      if (std::chrono::steady_clock::now() >= deadline) break;
      ::usleep(20000);
    }
    on_wait(dir);
  }
  while (::flock(fd, LOCK_EX) < 0) {
    if (errno != EINTR) return failed(errno);
  }
  return DirLock(fd);
}

DirLock::~DirLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

base::Result<std::filesystem::path> create_default_input_in(const std::filesystem::path& dir,
                                                              const LockWaitNotice& on_wait) {
  auto prepared = prepare_cache_dir(dir);
  if (!prepared) return std::move(prepared).error();
  auto lock = DirLock::acquire(dir, on_wait);
  if (!lock) return std::move(lock).error();
  std::filesystem::path path = dir / DEFAULT_INPUT_FILE;
  auto written = write_file(path, DEFAULT_INPUT_TEXT);
  if (!written) return std::move(written).error();
  return path;
}

base::Result<std::string> compile_tailwind_in(const std::filesystem::path& dir, const std::filesystem::path& input,
                                                const std::filesystem::path& project_root,
                                                const LockWaitNotice& on_wait) {
  auto prepared = prepare_cache_dir(dir);
  if (!prepared) return std::move(prepared).error();
  auto lock = DirLock::acquire(dir, on_wait);
  if (!lock) return std::move(lock).error();
  auto runner = TailwindRunner::create(dir);
  if (!runner) return std::move(runner).error();
  auto config = scan_config(dir, input, project_root, dir / COMPILED_CSS_FILE);
  if (!config) return std::move(config).error();
  auto ran = runner->run_once(*config);
  if (!ran) return std::move(ran).error();
  return read_utf8_file(config->output);
}

}  // namespace tailwind
