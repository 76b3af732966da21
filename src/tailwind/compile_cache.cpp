#include "tailwind/compile_cache.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "tailwind/child.hpp"
#include "tailwind/tailwind_runner.hpp"

namespace tailwind_runner {

namespace {

common::CommandError refused(const std::filesystem::path& dir, std::string_view why) {
  std::string quoted;
  for (char c : dir.string()) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return common::CommandError("Refusing to use the cache directory \"" + quoted + "\": " + std::string(why));
}

// Writes `text` to `path`, replacing what it held.
common::Result<void> write_file(const std::filesystem::path& path, std::string_view text) {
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

common::Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return os_error(e);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (from_utf8_lossy(text) != text) return common::CommandError("stream did not contain valid UTF-8");
  return text;
}

}  // namespace

common::Result<void> prepare_cache_dir(const std::filesystem::path& dir) {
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

common::Result<DirLock> DirLock::acquire(const std::filesystem::path& dir, const LockWaitNotice& on_wait,
                                         std::chrono::milliseconds patience) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  auto failed = [fd](int e) -> common::Result<DirLock> {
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

common::Result<std::filesystem::path> create_default_input_in(const std::filesystem::path& dir,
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

common::Result<std::string> compile_tailwind_in(const std::filesystem::path& dir, const std::filesystem::path& input,
                                                const std::filesystem::path& project_root,
                                                const LockWaitNotice& on_wait) {
  auto prepared = prepare_cache_dir(dir);
  if (!prepared) return std::move(prepared).error();
  auto lock = DirLock::acquire(dir, on_wait);
  if (!lock) return std::move(lock).error();
  auto runner = TailwindRunner::create(dir);
  if (!runner) return std::move(runner).error();
  auto config = scan_config(dir, input, project_root);
  if (!config) return std::move(config).error();
  auto ran = runner->run_once(*config);
  if (!ran) return std::move(ran).error();
  return read_utf8_file(config->output);
}

}  // namespace tailwind_runner
