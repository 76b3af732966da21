#include "tailwind/tailwind_runner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

#include "base/common.hpp"
#include "base/unique_fd.hpp"
#include "process/interrupt_cleanup.hpp"
#include "tailwind/disk_flush.hpp"
#include "tailwind/tailwind_binary.hpp"

namespace tailwind {

std::string cache_file_name() {
  return std::string(CACHE_FILE_PREFIX) + std::string(TAILWIND_BINARY_SHA256.substr(0, 8));
}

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

// Writes `bytes` to `path` with `mode` through a temporary file in the same
// directory, flushed to disk and renamed into place once complete.
base::Result<void> write_durably(const std::filesystem::path& path, std::span<const unsigned char> bytes,
                                 mode_t mode) {
  std::string tmp = path.string() + std::string(UNPACK_TEMP_MARK) + "XXXXXX";
  // The half-written file goes should an interrupt (SIGINT, SIGTERM,
  // SIGHUP) end the run; they wait while the file is made and registered.
  // A killed run leaves it to `remove_unpack_leftovers`.
  process::interrupt_cleanup::Registration registered;
  int fd;
  {
    process::interrupt_cleanup::HeldInterrupts held;
    fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return process::os_error(errno);
    registered.slot = process::interrupt_cleanup::remove_file_on_interrupt(tmp.c_str());
  }
  auto fail = [&](int errnum) -> base::Result<void> {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return process::os_error(errnum);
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
  if (::fchmod(fd, mode) < 0) return fail(errno);
  // On disk before its name says it is there: a crash must not leave a
  // renamed file whose blocks were never written.
  if (int error = flush_to_disk(fd); error != 0) return fail(error);
  int closed = ::close(fd);
  fd = -1;
  if (closed < 0) return fail(errno);
  if (::rename(tmp.c_str(), path.c_str()) < 0) return fail(errno);
  return {};
}

// Makes the renames in `dir` last.
base::Result<void> sync_directory(const std::filesystem::path& dir) {
  const base::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return process::os_error(errno);
  if (int error = flush_to_disk(fd.get()); error != 0) return process::os_error(error);
  return {};
}

// The checksum covers the size and four fixed slices (the start, two
// between, the tail), 64 KiB in all: a fraction of a millisecond for every
// run, where hashing all 100 MB would take a third of a second, and it
// catches a file cut short or whose last blocks were never written, which
// is what a crash or a killed copy leaves.
constexpr std::uint64_t SLICE_BYTES = 16 * 1024;
constexpr std::uint64_t SLICES = 4;

// `read_at(offset, buffer)` fills the buffer from that offset, or fails.
template <typename ReadAt>
std::optional<std::uint64_t> slice_checksum(std::uint64_t size, ReadAt read_at) {
  unsigned char size_bytes[8];
  for (int i = 0; i < 8; ++i) size_bytes[i] = static_cast<unsigned char>(size >> (8 * i));
  std::uint64_t hash = fnv1a(size_bytes);
  std::vector<unsigned char> buffer(static_cast<std::size_t>(std::min(SLICE_BYTES, size)));
  for (std::uint64_t i = 0; i < SLICES; ++i) {
    const std::uint64_t offset = (size - buffer.size()) * i / (SLICES - 1);
    if (!read_at(offset, buffer)) return std::nullopt;
    hash = fnv1a(buffer, hash);
  }
  return hash;
}

std::string record_text(std::uint64_t size, std::uint64_t checksum) {
  char text[64];
  std::snprintf(text, sizeof text, "%llu %016llx\n", static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(checksum));
  return text;
}

std::filesystem::path check_file_of(const std::filesystem::path& binary) {
  return binary.string() + std::string(CHECK_FILE_SUFFIX);
}

// The size and checksum of the open regular file `fd`.
std::optional<std::string> record_of(int fd) {
  struct stat st;
  if (::fstat(fd, &st) < 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  auto checksum = slice_checksum(size, [fd](std::uint64_t offset, std::vector<unsigned char>& buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
      ssize_t n = ::pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  });
  if (!checksum) return std::nullopt;
  return record_text(size, *checksum);
}

// A small file's text, or nothing.
std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  char text[128];
  ssize_t n = ::read(fd.get(), text, sizeof text);
  if (n < 0) return std::nullopt;
  return std::string(text, static_cast<std::size_t>(n));
}

std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

}  // namespace

std::uint64_t fnv1a(std::span<const unsigned char> bytes, std::uint64_t hash) {
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string quoted(const std::filesystem::path& path) {
  std::string out = "\"";
  for (char c : path.string()) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool is_whole(const std::filesystem::path& binary) {
  const auto recorded = read_small_file(check_file_of(binary));
  if (!recorded) return false;
  const base::UniqueFd fd(::open(binary.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  return record_of(fd.get()) == recorded;
}

base::Result<void> record_whole(const std::filesystem::path& binary) {
  const base::UniqueFd fd(::open(binary.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return process::os_error(errno).context("Failed to read file " + quoted(binary));
  const auto text = record_of(fd.get());
  if (!text) return base::CommandError(quoted(binary) + " is not a regular file");
  const std::filesystem::path check = check_file_of(binary);
  if (auto written = write_durably(check, bytes_of(*text), 0644); !written) {
    return std::move(written).error().context("Failed to write file " + quoted(check));
  }
  return {};
}

base::Result<std::filesystem::path> extract_binary(const std::filesystem::path& cache_dir) {
  std::filesystem::path path = cache_dir / cache_file_name();
  // A copy whose record is missing or does not match is unpacked again:
  // one cut short by a crash, or made by a kiv that wrote no record.
  if (is_whole(path)) return path;
  std::error_code ec;
  std::filesystem::create_directories(cache_dir, ec);
  if (ec) return process::os_error(ec.value()).context("Failed to create the cache directory " + quoted(cache_dir));
  auto bytes = decompress(TAILWIND_BINARY);
  if (!bytes) return std::move(bytes).error();
  if (auto written = write_durably(path, *bytes, 0755); !written) {
    return std::move(written).error().context("Failed to write file " + quoted(path));
  }
  // The record last: while it is missing, the copy is not taken as whole.
  auto checksum = slice_checksum(bytes->size(), [&](std::uint64_t offset, std::vector<unsigned char>& buffer) {
    std::copy_n(bytes->begin() + static_cast<std::ptrdiff_t>(offset), buffer.size(), buffer.begin());
    return true;
  });
  const std::filesystem::path check = check_file_of(path);
  if (auto written = write_durably(check, bytes_of(record_text(bytes->size(), *checksum)), 0644); !written) {
    return std::move(written).error().context("Failed to write file " + quoted(check));
  }
  if (auto synced = sync_directory(cache_dir); !synced) {
    return std::move(synced).error().context("Failed to flush the cache directory " + quoted(cache_dir));
  }
  return path;
}

void remove_unpack_leftovers(const std::filesystem::path& cache_dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(cache_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(CACHE_FILE_PREFIX) && name.find(UNPACK_TEMP_MARK) != std::string::npos) {
      ::unlink(it->path().c_str());
    }
  }
}

TailwindRunner TailwindRunner::found(std::filesystem::path binary_path) {
  return TailwindRunner(std::move(binary_path));
}

base::Result<TailwindRunner> TailwindRunner::create(std::filesystem::path cache_dir) {
  auto path = extract_binary(cache_dir);
  if (!path) return std::move(path).error();
  return TailwindRunner(std::move(*path));
}

base::Result<std::string> TailwindRunner::run_once(const TailwindConfig& config, const process::Cancel* cancel) const {
  process::Command command{binary_path_,
                           {"--input", config.input.string(), "--output", config.output.string(), "--minify"},
                           config.working_dir};
  auto output = process::run_to_end(std::move(command), cancel);
  if (!output) {
    if (output.error().message() == process::CANCELLED_MESSAGE) return std::move(output).error();
    return std::move(output).error().context(failed_to_run());
  }
  if (!output->status.success()) {
    return base::CommandError("Tailwind CSS failed: " + strip_ansi(base::lossy_utf8(output->err)));
  }
  return base::lossy_utf8(output->out);
}

base::Result<process::Child> TailwindRunner::watch(const TailwindConfig& config) const {
  process::Command command{
      binary_path_,
      {"--watch=always", "--input", config.input.string(), "--output", config.output.string(), "--minify"},
      config.working_dir,
      process::Stdio::Null,
      process::Stdio::Null,
      process::Stdio::Null};
  // Its own group, so that its end reaches any helper it starts.
  auto child = process::spawn(command);
  if (!child) return std::move(child).error().context(failed_to_run());
  return child;
}

// Names the copy that could not run: one in a temporary folder mounted
// without execution, say.
std::string TailwindRunner::failed_to_run() const { return "Failed to run the CSS tool " + quoted(binary_path_); }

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
