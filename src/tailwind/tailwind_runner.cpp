#include "tailwind/tailwind_runner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "base/common.hpp"
#include "process/interrupt_cleanup.hpp"
#include "tailwind/tailwind_binary.hpp"

namespace tailwind {

std::string cache_file_name() { return "tailwindcss-macos-" + std::string(TAILWIND_BINARY_SHA256.substr(0, 8)); }

namespace {

base::Result<std::vector<unsigned char>> decompress(std::span<const unsigned char> frame) {
  unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (size == ZSTD_CONTENTSIZE_ERROR) return base::CommandError("Unknown frame descriptor");
  std::vector<unsigned char> out;
  if (size != ZSTD_CONTENTSIZE_UNKNOWN) {
    out.resize(size);
    std::size_t got = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
    if (ZSTD_isError(got)) return base::CommandError(ZSTD_getErrorName(got));
    out.resize(got);
    return out;
  }
  // A frame without its size: grow the buffer as the stream unfolds.
  ZSTD_DStream* stream = ZSTD_createDStream();
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  std::size_t rc = 1;
  while (in.pos < in.size && rc != 0) {
    std::size_t used = out.size();
    out.resize(used + ZSTD_DStreamOutSize());
    ZSTD_outBuffer buf{out.data() + used, out.size() - used, 0};
    rc = ZSTD_decompressStream(stream, &buf, &in);
    out.resize(used + buf.pos);
    if (ZSTD_isError(rc)) break;
  }
  ZSTD_freeDStream(stream);
  if (ZSTD_isError(rc)) return base::CommandError(ZSTD_getErrorName(rc));
  if (rc != 0) return base::CommandError("incomplete zstd frame");
  return out;
}

// Writes `bytes` to a new file `path` with mode 0755 through a temporary
// file in the same directory, renamed into place once complete.
base::Result<void> write_executable(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
  std::string tmp = path.string() + ".tmp-XXXXXX";
  // The half-written tool goes should an interrupt (SIGINT, SIGTERM,
  // SIGHUP) end the run; they wait while the file is made and registered.
  process::interrupt_cleanup::Registration registered;
  int fd;
  {
    process::interrupt_cleanup::HeldInterrupts held;
    fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    registered.slot = process::interrupt_cleanup::remove_file_on_interrupt(tmp.c_str());
  }
  auto fail = [&](int errnum) -> base::Result<void> {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return os_error(errnum);
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, 0755) < 0) return fail(errno);
  int closed = ::close(fd);
  fd = -1;
  if (closed < 0) return fail(errno);
  if (::rename(tmp.c_str(), path.c_str()) < 0) return fail(errno);
  return {};
}

}  // namespace

base::Result<std::filesystem::path> extract_binary(const std::filesystem::path& cache_dir) {
  std::filesystem::path path = cache_dir / cache_file_name();
  // Existence alone decides (any failure counts as missing): a file under
  // this name is only ever made by a completed rename.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return path;
  std::error_code ec;
  std::filesystem::create_directories(cache_dir, ec);
  if (ec) return os_error(ec.value());
  auto bytes = decompress(TAILWIND_BINARY);
  if (!bytes) return std::move(bytes).error();
  auto written = write_executable(path, *bytes);
  if (!written) return std::move(written).error();
  return path;
}

base::Result<TailwindRunner> TailwindRunner::create(std::filesystem::path cache_dir) {
  auto path = extract_binary(cache_dir);
  if (!path) return std::move(path).error();
  return TailwindRunner(std::move(*path));
}

base::Result<std::string> TailwindRunner::run_once(const TailwindConfig& config, const Cancel* cancel) const {
  Command command{binary_path_,
                  {"--input", config.input.string(), "--output", config.output.string(), "--minify"},
                  config.working_dir};
  auto output = run_to_end(std::move(command), cancel);
  if (!output) return std::move(output).error();
  if (!output->status.success()) {
    return base::CommandError("Tailwind CSS failed: " + strip_ansi(base::lossy_utf8(output->err)));
  }
  return base::lossy_utf8(output->out);
}

base::Result<Child> TailwindRunner::watch(const TailwindConfig& config) const {
  Command command{binary_path_,
                  {"--watch=always", "--input", config.input.string(), "--output", config.output.string(), "--minify"},
                  config.working_dir,
                  Stdio::Null,
                  Stdio::Null,
                  Stdio::Null};
  // Its own group, so that its end reaches any helper it starts.
  return spawn(command);
}

std::string strip_ansi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < text.size() && text[j] >= 0x20 && text[j] <= 0x3F) ++j;  // parameters, intermediates
      if (j < text.size() && text[j] >= 0x40 && text[j] <= 0x7E) ++j;  // final byte
      i = j;
      continue;
    }
    out += text[i++];
  }
  return out;
}

}  // namespace tailwind
