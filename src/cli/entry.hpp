#pragma once
// The program's entry: parses the command line, runs one command and turns
// its result into the exit status (0, 1 after a command error, 2 after a
// usage error, 101 after a broken invariant or a failed write to stdout).

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/command_line.hpp"
#include "base/error.hpp"

namespace cli {

/// Prints the header block: an empty line, "  ", "kiv" in bold, " | ", the
/// label, " in ", the milliseconds, " ms", and another empty line.
void print_header(std::string_view label, std::uint64_t milliseconds);

/// Runs the parsed command; the help when there is none.
base::Result<void> dispatch(const Cli& cli);

/// The whole program: parse, dispatch, print a command error (unless it was
/// reported as it was made); the exit status.
int run_main(int argc, char** argv);

}  // namespace cli
