#include "cli/fmt.hpp"

#include <cstdlib>

#include "project/project_root.hpp"
#include "kiv/pretty_print.hpp"
#include "terminal/style.hpp"

namespace cli::fmt {

common::Result<void> execute(const std::string& filename) {
  auto source = project::read_utf8_file(filename);
  if (!source) return std::move(source).error();
  auto formatted = kiv::pretty_print::pretty_print_from_source(source.value(), LINE_WIDTH);
  if (!formatted) {
    std::string report = "  " + terminal::red("✗", terminal::Stream::Stderr) + " Failed to format " + filename + "\n";
    for (const auto& error : formatted.error()) report += "    " + error.message() + "\n";
    terminal::eprint(report);
    // The formatting failure is reported here, not as a command error.
    std::exit(1);
  }
  // A temporary file renamed over the original: a failed write (a full disk)
  // leaves the source as it was.
  if (auto written = project::replace_file(filename, formatted.value()); !written) return written;
  terminal::print("  " + terminal::green("✓") + " " + filename + "\n");
  return {};
}

}  // namespace cli::fmt
