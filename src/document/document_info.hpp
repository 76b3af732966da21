#pragma once
// A source text held once, with its line table; positions are derived from
// byte offsets only when shown.

#include <compare>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace document {

/// A line and a column, both zero-based, in one of two column counts.
/// Ordered by kind (Utf16 first), then line, then column.
struct DocumentPosition {
  /// Columns count UTF-16 code units (the editor protocol's count).
  struct Utf16 {
    std::uint64_t line = 0;
    std::uint64_t column = 0;
    friend auto operator<=>(const Utf16&, const Utf16&) = default;
  };
  /// Columns count Unicode characters (terminal excerpts).
  struct Utf32 {
    std::uint64_t line = 0;
    std::uint64_t column = 0;
    friend auto operator<=>(const Utf32&, const Utf32&) = default;
  };

  std::variant<Utf16, Utf32> kind;

  DocumentPosition(Utf16 position) : kind(position) {}
  DocumentPosition(Utf32 position) : kind(position) {}

  bool is_utf16() const { return std::holds_alternative<Utf16>(kind); }
  std::uint64_t line() const;
  std::uint64_t column() const;

  friend auto operator<=>(const DocumentPosition&, const DocumentPosition&) = default;
  friend bool operator==(const DocumentPosition&, const DocumentPosition&) = default;
};

class DocumentInfo;
/// The owners of a document (a module's syntax tree, a diagnostic that
/// outlives it) share it through this pointer; ranges only point at it.
using DocumentInfoPtr = std::shared_ptr<const DocumentInfo>;

/// The longest text a document may hold: ranges keep 32-bit offsets. Texts
/// from outside (files, the editor) are refused above it where they enter.
inline constexpr std::uint64_t max_text_size = 0xFFFFFFFFu;

/// Bytes between two entries of a document's table of character counts.
inline constexpr std::uint64_t COUNT_STEP = 256;

/// One source text, the byte offsets at which its lines begin and, for a
/// text that is not all ASCII, a table of character counts every
/// `COUNT_STEP` bytes, so that a column costs a search in the line table and
/// a scan of at most `COUNT_STEP` bytes however long the line is.
/// Immutable; shared between threads.
class DocumentInfo {
 public:
  /// Builds the document and its line table; only U+000A ends a line.
  ///
  /// `text` must be valid UTF-8. Invalid UTF-8 is rejected where text enters
  /// the system: reading a source file reports it as a read error, and the
  /// language server and the formatter check the texts they receive
  /// (`base::is_valid_utf8`). Text made up inside the system is valid by
  /// construction, so invalid bytes here are a broken invariant, and so is a
  /// text longer than `max_text_size`.
  static DocumentInfoPtr create(std::string text);

  /// The whole text.
  const std::string& text() const { return text_; }
  /// Byte offset of each line's start: 0, then one past every newline.
  const std::vector<std::uint64_t>& line_starts() const { return line_starts_; }

  /// Index of the line holding `offset` (an offset on a line start belongs
  /// to that line).
  std::uint64_t line_of_offset(std::uint64_t offset) const;

  /// Line and UTF-16 column of `offset` (≤ text length, on a character
  /// boundary).
  DocumentPosition offset_to_utf16_position(std::uint64_t offset) const;
  /// Line and character column of `offset` (≤ text length, on a character
  /// boundary).
  DocumentPosition offset_to_utf32_position(std::uint64_t offset) const;

  /// The last character boundary whose position (in `position`'s own column
  /// count) is not after `position`. A range [start, end) contains the
  /// position exactly when start ≤ this offset < end, so a lookup converts
  /// the position once and then compares offsets.
  std::uint64_t position_to_offset(const DocumentPosition& position) const;

  /// Stops with a broken invariant unless `offset` lies within the text on
  /// a character boundary.
  void check_offset(std::uint64_t offset) const {
    // Inline: every range checks both ends when it is made.
    if (offset > text_.size() ||
        (offset < text_.size() && (static_cast<unsigned char>(text_[offset]) & 0xC0) == 0x80)) {
      offset_check_failed(offset);
    }
  }

 private:
  explicit DocumentInfo(std::string text);
  /// Reports the broken invariant of an `offset` that `check_offset` refused.
  [[noreturn]] void offset_check_failed(std::uint64_t offset) const;

  /// Columns counted from the start of the text up to `offset`: UTF-16
  /// code units, or characters.
  std::uint64_t units_before(std::uint64_t offset, bool utf16) const;

  std::string text_;
  std::vector<std::uint64_t> line_starts_;
  /// Empty for an ASCII text, where a column is a byte count. Otherwise,
  /// for each multiple k of `COUNT_STEP` below the text's length, the UTF-16
  /// units and the characters of the characters that start before k.
  std::vector<std::uint32_t> utf16_counts_;
  std::vector<std::uint32_t> utf32_counts_;
};

}  // namespace document
