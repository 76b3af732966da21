#pragma once
// The program's terminal output: whole writes to standard output and error,
// and the few text styles (bold, dimmed, green, red, yellow) it uses.

#include <string>
#include <string_view>

namespace terminal {

/// Which standard stream a styled text is meant for; styles are emitted only
/// when that stream is a terminal (or CLICOLOR_FORCE asks for them) and
/// NO_COLOR is not set.
enum class Stream { Stdout, Stderr };

/// Writes `text` to standard output and flushes it. A failed write (a closed
/// pipe, a full disk) is a broken invariant: the entry ends with status 101.
void print(std::string_view text);

/// Writes `text` to standard error; a failure is ignored.
void eprint(std::string_view text);

/// Whether escape codes are emitted for `stream`.
bool styles_enabled(Stream stream);

/// `text` in bold, dimmed or a foreground colour, for `stream`.
std::string bold(std::string_view text, Stream stream = Stream::Stdout);
std::string dimmed(std::string_view text, Stream stream = Stream::Stdout);
std::string green(std::string_view text, Stream stream = Stream::Stdout);
std::string red(std::string_view text, Stream stream = Stream::Stdout);
std::string yellow(std::string_view text, Stream stream = Stream::Stdout);

}  // namespace terminal
