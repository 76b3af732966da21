#include "cli/fmt.hpp"

#include <cstdlib>

#include "document/document_annotator.hpp"
#include "project/project_root.hpp"
#include "kiv/pretty_print.hpp"
#include "terminal/style.hpp"

namespace cli::fmt {

base::Result<void> execute(const std::string& filename) {
  auto source = project::read_source_file(filename);
  if (!source) return std::move(source).error();
  auto formatted = kiv::pretty_print::pretty_print_from_source(source.value(), LINE_WIDTH);
  if (!formatted) {
    std::string report = "  " + terminal::red("✗", terminal::Stream::Stderr) + " Failed to format " + filename + "\n";
    // The excerpts compile shows, under the file name as typed.
    const document::DocumentAnnotator annotator;
    annotator.annotate_errors_to([&report](std::string_view text) { report += text; }, filename,
                                 formatted.error().errors);
    terminal::eprint(report + "\n");
    // The formatting failure is reported here, not as a command error.
    std::exit(1);
  }
  // A temporary file renamed over the original: a failed write (a full disk)
  // leaves the source as it was.
  if (auto written = project::replace_file(filename, formatted.value()); !written) {
    return std::move(written).context("Failed to write file " + project::quoted_path(filename));
  }
  terminal::print("  " + terminal::green("✓") + " " + filename + "\n");
  return {};
}

}  // namespace cli::fmt
