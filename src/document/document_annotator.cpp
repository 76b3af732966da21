/*
 * Renders diagnostics as plain-text excerpts. `annotate_to` splits the first diagnostic's document
 * into lines once, then builds each error in one reused buffer through `format_error` and
 * `format_annotation` and hands it to the sink; `annotate` takes the same path with a sink that
 * appends to a string. Ranges are byte offsets, but markers are laid out by display width, so the
 * marker line has to follow the same tab and cut rules as the source line above it.
 */
#include "document/document_annotator.hpp"

#include <utf8proc.h>

#include <algorithm>

#include "base/common.hpp"

namespace document {

std::string more_errors_text(std::size_t rest) {
  return "… and " + std::to_string(rest) + (rest == 1 ? " more error" : " more errors");
}

DocumentAnnotator::LineTable DocumentAnnotator::line_table(const DocumentInfo* document) {
  // Same as grouping the document's characters by line and dropping line
  // feeds, computed from the line starts.
  const std::string& text = document->text();
  const std::vector<std::uint64_t>& starts = document->line_starts();
  LineTable lines;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::uint64_t start = starts[i];
    if (start == text.size()) break;  // the empty line after a final line feed
    const std::uint64_t next = i + 1 < starts.size() ? starts[i + 1] : text.size();
    // `next - 1` is the line feed itself, which the range leaves out. For "a\n\nb" the starts are
    // 0, 2 and 3, which gives [0, 1), no range, and [3, 4).
    const std::uint64_t end = i + 1 < starts.size() ? next - 1 : next;
    if (end == start) {
      lines.push_back(std::nullopt);
    } else {
      lines.push_back(DocumentRange(document, start, end));
    }
  }
  return lines;
}

std::size_t DocumentAnnotator::char_width(char32_t c) const {
  if (c == U'\t') return tab_width;
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return 0;
  const int width = utf8proc_charwidth(static_cast<utf8proc_int32_t>(c));
  // Combining marks have width 0, so they add neither padding nor a marker of their own.
  return width > 0 ? static_cast<std::size_t>(width) : 0;
}

std::string DocumentAnnotator::annotate(std::optional<std::string_view> file_label,
                                        std::span<const Diagnostic> diagnostics) const {
  std::string out;
  annotate_to([&out](std::string_view text) { out += text; }, file_label, diagnostics);
  return out;
}

void DocumentAnnotator::annotate_to(const TextSink& sink, std::optional<std::string_view> file_label,
                                    std::span<const Diagnostic> diagnostics, std::optional<std::size_t> total) const {
  std::optional<LineTable> lines;
  const std::size_t shown = std::min(diagnostics.size(), max_diagnostics);
  std::string out;
  for (const Diagnostic& diagnostic : diagnostics.first(shown)) {
    out.clear();
    if (!lines) {
      lines = line_table(diagnostic.range.source);
    } else {
      out += '\n';
    }
    format_error(out, *lines, file_label, diagnostic.message, diagnostic.range);
    // The view points into `out`, which the next round clears and refills, so a sink that keeps
    // the text must copy it.
    sink(out);
  }
  // With 50 diagnostics given, a limit of 50 and a `total` of 120, the last line counts 70 more.
  // Raising the count to at least `shown` keeps the unsigned subtraction below from wrapping when
  // `total` is smaller.
  const std::size_t count = std::max(total.value_or(diagnostics.size()), shown);
  if (const std::size_t rest = count - shown; rest > 0) {
    sink((shown > 0 ? "\n" : "") + more_errors_text(rest) + "\n");
  }
}

void DocumentAnnotator::format_error(std::string& out, const LineTable& lines,
                                     std::optional<std::string_view> file_label,
                                     std::string_view message, const DocumentRange& range) const {
  if (label) {
    out += *label;
    out += ": ";
  }
  out += message;
  out += '\n';
  if (show_location) {
    // The column counts characters from the line's start, so a tab or a wide character adds one
    // here, whatever its width in the excerpt.
    const DocumentPosition position = range.source->offset_to_utf32_position(range.start);
    out += "  --> ";
    if (file_label) {
      out += *file_label;
      out += ' ';
    }
    out += "(line " + std::to_string(position.line() + 1) + ", col " +
           std::to_string(position.column() + 1) + ")\n";
  }
  format_annotation(out, lines, range);
}

void DocumentAnnotator::format_annotation(std::string& out, const LineTable& lines,
                                          const DocumentRange& range) const {
  const std::size_t count = lines.size();
  if (count == 0) return;
  const std::size_t digits = std::to_string(count).size();
  // Lines and columns come from the error's own document; the printed text
  // from the table's, so an error from another document cannot read past it.
  const DocumentInfo& document = *range.source;
  const std::uint64_t first_line = document.line_of_offset(range.start);
  const std::uint64_t last_line = document.line_of_offset(range.end);
  // Unsigned, so the subtraction is guarded: an error on the first line starts at 0 instead of
  // wrapping.
  const std::uint64_t from = first_line >= lines_before ? first_line - lines_before : 0;
  const std::uint64_t to = std::min<std::uint64_t>(last_line + lines_after, count - 1);

  for (std::uint64_t i = from; i <= to; ++i) {
    if (show_line_numbers) {
      const std::string number = std::to_string(i + 1);
      // `i` is at most `count - 1`, so the number never has more than `digits` digits and the
      // padding cannot wrap.
      out.append(digits - number.size(), ' ');
      out += number;
      out += " | ";
    }
    if (!lines[i]) {
      out += '\n';
      continue;
    }
    const std::string& text = lines[i]->source->text();
    std::uint64_t line_start = lines[i]->start;
    std::uint64_t line_end = lines[i]->end;
    // A long line is cut to a window at the range (or at its start).
    bool cut_before = false, cut_after = false;
    if (line_end - line_start > max_line_bytes) {
      // Moves an offset back to the first byte of its character, so that a cut never splits a
      // UTF-8 sequence.
      auto at_char = [&](std::uint64_t offset) {
        while (offset > line_start && offset < line_end && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) {
          --offset;
        }
        return offset;
      };
      // A context line (the range does not start on it) shows its start.
      const std::uint64_t anchor = range.start >= line_start && range.start <= line_end ? range.start : line_start;
      // With the default settings, a 500-byte line starting at 1000 and a range starting at 1200
      // give the window [1140, 1380) in ASCII text, cut at both ends. A range starting within the
      // first 60 bytes keeps the line's start.
      std::uint64_t window_start =
          at_char(anchor - line_start > window_context_bytes ? anchor - window_context_bytes : line_start);
      std::uint64_t window_end = at_char(std::min(line_end, window_start + max_line_bytes));
      cut_before = window_start > line_start;
      cut_after = window_end < line_end;
      line_start = window_start;
      line_end = window_end;
    }
    if (cut_before) out += "…";
    for (std::uint64_t offset = line_start; offset < line_end; ++offset) {
      if (text[offset] == '\t') {
        out.append(tab_width, ' ');
      } else {
        out += text[offset];
      }
    }
    if (cut_after) out += "…";
    out += '\n';

    // The bounds are those of the window by now, so a part of the range that was cut away gets no
    // markers. Context lines and empty ranges end up with nothing covered and get no marker line.
    const std::uint64_t covered_start = std::max<std::uint64_t>(range.start, line_start);
    const std::uint64_t covered_end = std::min<std::uint64_t>(range.end, line_end);
    if (covered_start >= covered_end) continue;
    if (show_line_numbers) {
      out.append(digits, ' ');
      out += " | ";
    }
    if (cut_before) out += ' ';  // under the "…"
    for (std::uint64_t offset = line_start; offset < line_end;) {
      const base::DecodedChar c = base::decode_utf8(text, offset);
      const std::size_t width = char_width(c.code_point);
      if (offset < covered_start) {
        out.append(width, ' ');
      } else if (offset + c.length <= covered_end) {
        // One marker per column: a character two columns wide gets two, a tab `tab_width`.
        for (std::size_t k = 0; k < width; ++k) base::append_utf8(out, marker);
      } else {
        break;
      }
      offset += c.length;
    }
    out += '\n';
  }
}

}  // namespace document
