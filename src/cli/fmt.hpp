#pragma once
// `kiv fmt <FILENAME>`: reformats one file in place.

#include <string>

#include "base/error.hpp"

namespace cli::fmt {

/// The line width files are formatted at.
inline constexpr unsigned LINE_WIDTH = 80;

/// Reads the file (as typed), formats it and replaces it whole through a
/// temporary file, keeping its mode; prints "  ✓ <file>". A UTF-8 byte
/// order mark at its start stays its first bytes, the rest formatted as if
/// it were absent. Read and write failures name the file. When the text
/// does not parse, prints
/// "  ✗ Failed to format <file>" and the annotated excerpt of each error on
/// standard error, leaves the file untouched and ends the process with
/// status 1.
base::Result<void> execute(const std::string& filename);

}  // namespace cli::fmt
