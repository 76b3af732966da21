#pragma once
// Terminal excerpts of errors: a header with the message, the location, and
// the covered source lines with a line-number gutter and markers under the
// covered characters.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "document/diagnostic.hpp"
#include "document/document_cursor.hpp"

namespace document {

/// Errors shown per document: by the compile command's excerpts and by the
/// language server's publications.
inline constexpr std::size_t MAX_DIAGNOSTICS_SHOWN = 50;

/// What stands for the `rest` errors not shown: "… and N more errors" ("1
/// more error"), without a line end.
std::string more_errors_text(std::size_t rest);

/// Rendering settings; the defaults are those of the compile command. For a
/// module whose second line is "  <p>hello" and an error on `p`,
/// `annotate("index.kiv", diagnostics)` gives
///
///     error: <message>
///       --> index.kiv (line 2, col 4)
///     1 | <main-page>
///     2 |   <p>hello
///       |    ^
struct DocumentAnnotator {
  /// Put before each message, followed by ": ".
  std::optional<std::string> label = "error";
  /// Context lines above the range's first line.
  std::size_t lines_before = 1;
  /// Context lines below the range's last line.
  std::size_t lines_after = 0;
  /// Spaces that replace a tab in a source line; a tab's width under it.
  std::size_t tab_width = 4;
  /// Drawn under each column of the covered characters.
  char32_t marker = U'^';
  /// Print "N | " before source lines and "  | " before marker lines.
  bool show_line_numbers = true;
  /// Print "  --> label (line L, col C)" after the header.
  bool show_location = true;
  /// A source line longer than this many bytes is shown as a window of
  /// about this size around the range, each cut end marked with "…".
  std::size_t max_line_bytes = 240;
  /// Bytes of the line kept before the range in such a window.
  std::size_t window_context_bytes = 60;
  /// Diagnostics shown per document; the rest are counted in a last line,
  /// "… and N more errors".
  std::size_t max_diagnostics = MAX_DIAGNOSTICS_SHOWN;

  /// The source line ranges of a document, newline left out; nothing for a
  /// line that holds only its line feed. The empty line after a final line
  /// feed has no entry.
  using LineTable = std::vector<std::optional<DocumentRange>>;

  /// Takes rendered text one error at a time, as soon as it is made.
  using TextSink = std::function<void(std::string_view)>;

  /// The first `max_diagnostics` diagnostics rendered in order, separated
  /// by one empty line, then "… and N more errors" for the rest; the empty
  /// string for none. All belong to one document.
  std::string annotate(std::optional<std::string_view> file_label,
                       std::span<const Diagnostic> diagnostics) const;

  /// The text of `annotate`, given to `sink` one error at a time (with the
  /// empty line before it), so that a single excerpt is held at once.
  /// `total` is the document's number of errors when `diagnostics` holds
  /// only the first of them.
  void annotate_to(const TextSink& sink, std::optional<std::string_view> file_label,
                   std::span<const Diagnostic> diagnostics, std::optional<std::size_t> total = std::nullopt) const;

  /// `annotate_to` for a document's language errors (values with a
  /// `diagnostic()`): only the ones shown are made into diagnostics, the
  /// rest are counted.
  template <typename Errors>
  void annotate_errors_to(const TextSink& sink, std::optional<std::string_view> file_label,
                          const Errors& errors) const {
    std::vector<Diagnostic> shown;
    for (const auto& error : errors) {
      if (shown.size() == max_diagnostics) break;
      shown.push_back(error.diagnostic());
    }
    annotate_to(sink, file_label, shown, std::size(errors));
  }

  /// Appends one error: header, location line and excerpt.
  void format_error(std::string& out, const LineTable& lines,
                    std::optional<std::string_view> file_label, std::string_view message,
                    const DocumentRange& range) const;

  /// Appends the excerpt of `range`: its lines with context, each followed
  /// by a marker line where it holds part of the range.
  void format_annotation(std::string& out, const LineTable& lines,
                         const DocumentRange& range) const;

  /// The line table of `document`.
  static LineTable line_table(const DocumentInfo* document);

  /// Columns a character takes under a source line: a tab `tab_width`,
  /// control characters 0, others their Unicode display width.
  std::size_t char_width(char32_t c) const;
};

}  // namespace document
