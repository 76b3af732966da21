#include "tailwind/tailwind_runner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "base/interrupt_cleanup.hpp"
#include "tailwind/tailwind_binary.hpp"

namespace tailwind_runner {

std::string cache_file_name() { return "tailwindcss-macos-" + std::string(TAILWIND_BINARY_SHA256.substr(0, 8)); }

namespace {

common::Result<std::vector<unsigned char>> decompress(std::span<const unsigned char> frame) {
  unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (size == ZSTD_CONTENTSIZE_ERROR) return common::CommandError("Unknown frame descriptor");
  std::vector<unsigned char> out;
  if (size != ZSTD_CONTENTSIZE_UNKNOWN) {
    out.resize(size);
    std::size_t got = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
    if (ZSTD_isError(got)) return common::CommandError(ZSTD_getErrorName(got));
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
  if (ZSTD_isError(rc)) return common::CommandError(ZSTD_getErrorName(rc));
  if (rc != 0) return common::CommandError("incomplete zstd frame");
  return out;
}

// Writes `bytes` to a new file `path` with mode 0755 through a temporary
// file in the same directory, renamed into place once complete.
common::Result<void> write_executable(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
  std::string tmp = path.string() + ".tmp-XXXXXX";
  // The half-written tool goes should an interrupt (SIGINT, SIGTERM,
  // SIGHUP) end the run; they wait while the file is made and registered.
  common::interrupt_cleanup::Registration registered;
  int fd;
  {
    common::interrupt_cleanup::HeldInterrupts held;
    fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    registered.slot = common::interrupt_cleanup::remove_file_on_interrupt(tmp.c_str());
  }
  auto fail = [&](int errnum) -> common::Result<void> {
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

common::Result<std::filesystem::path> extract_binary(const std::filesystem::path& cache_dir) {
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

common::Result<TailwindRunner> TailwindRunner::create(std::filesystem::path cache_dir) {
  auto path = extract_binary(cache_dir);
  if (!path) return std::move(path).error();
  return TailwindRunner(std::move(*path));
}

common::Result<std::string> TailwindRunner::run_once(const TailwindConfig& config) const {
  Command command{binary_path_,
                  {"--input", config.input.string(), "--output", config.output.string(), "--minify"},
                  config.working_dir};
  auto output = run_to_end(std::move(command));
  if (!output) return std::move(output).error();
  if (!output->status.success()) {
    return common::CommandError("Tailwind CSS failed: " + strip_ansi(from_utf8_lossy(output->err)));
  }
  return from_utf8_lossy(output->out);
}

common::Result<Child> TailwindRunner::watch(const TailwindConfig& config) const {
  Command command{binary_path_,
                  {"--watch=always", "--input", config.input.string(), "--output", config.output.string(), "--minify"},
                  config.working_dir,
                  Stdio::Null,
                  Stdio::Null,
                  Stdio::Null};
  // Its own group, so that its end reaches any helper it starts.
  return spawn(command);
}

std::string from_utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  const std::size_t n = bytes.size();
  auto byte = [&](std::size_t j) { return static_cast<std::uint8_t>(bytes[j]); };
  std::size_t i = 0;
  while (i < n) {
    std::uint8_t b = byte(i);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte, which excludes
    // overlong forms, surrogates and code points above U+10FFFF.
    std::size_t need = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    // A maximal valid prefix of a sequence becomes one U+FFFD.
    std::size_t j = i + 1;
    for (std::size_t k = 0; k < need && j < n; ++k, ++j) {
      std::uint8_t c = byte(j);
      if (c < (k == 0 ? lo : 0x80) || c > (k == 0 ? hi : 0xBF)) break;
    }
    if (need > 0 && j - i == need + 1) {
      out.append(bytes.substr(i, j - i));
    } else {
      out += replacement;
    }
    i = j;
  }
  return out;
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

}  // namespace tailwind_runner
