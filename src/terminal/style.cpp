#include "terminal/style.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/error.hpp"

namespace terminal {

namespace {

std::string os_error_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

// Writes all of `text` to `fd`, retrying short writes; the errno of a
// failure, or 0.
int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

std::string wrap(std::string_view code, std::string_view text, Stream stream) {
  if (!styles_enabled(stream)) return std::string(text);
  std::string out = "\x1b[";
  out += code;
  out += 'm';
  out += text;
  out += "\x1b[0m";
  return out;
}

}  // namespace

void print(std::string_view text) {
  // Unbuffered on purpose: every piece the program prints is built whole
  // first, and a failure must be seen at the write that caused it.
  if (int error = write_all(STDOUT_FILENO, text); error != 0) {
    base::broken_invariant("failed printing to stdout: " + os_error_text(error));
  }
}

void eprint(std::string_view text) { (void)write_all(STDERR_FILENO, text); }

bool styles_enabled(Stream stream) {
  const char* no_color = std::getenv("NO_COLOR");
  if (no_color != nullptr && *no_color != '\0') return false;
  const char* force = std::getenv("CLICOLOR_FORCE");
  if (force != nullptr && *force != '\0' && std::strcmp(force, "0") != 0) return true;
  return ::isatty(stream == Stream::Stdout ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

std::string bold(std::string_view text, Stream stream) { return wrap("1", text, stream); }
std::string dimmed(std::string_view text, Stream stream) { return wrap("2", text, stream); }
std::string green(std::string_view text, Stream stream) { return wrap("32", text, stream); }
std::string red(std::string_view text, Stream stream) { return wrap("31", text, stream); }
std::string yellow(std::string_view text, Stream stream) { return wrap("33", text, stream); }

}  // namespace terminal
