#pragma once
// Ranges into a shared document, the text-keyed StringSpan, and the cursor
// that walks a range one character at a time.

#include <compare>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document/document_info.hpp"

namespace document {

/// A half-open span [start, end) of byte offsets into a document: 16 bytes,
/// copied as plain data. It does not keep the document alive: the module's
/// syntax tree owns its document (`ast::Ast::document`), and whatever keeps a
/// range beyond the tree that made it keeps the document too. Offsets are
/// 32-bit; a text longer than `max_text_size` is refused where it enters.
struct DocumentRange {
  const DocumentInfo* source = nullptr;
  std::uint32_t start = 0;
  std::uint32_t end = 0;

  /// An empty range over no document; only a placeholder to be assigned.
  DocumentRange() = default;
  /// Stops with a broken invariant unless start ≤ end ≤ text length, both on
  /// character boundaries.
  DocumentRange(const DocumentInfo* source_, std::uint64_t start_, std::uint64_t end_)
      : source(source_), start(static_cast<std::uint32_t>(start_)), end(static_cast<std::uint32_t>(end_)) {
    // Inline: tokenizers make a range per token.
    if (!source || start_ > end_) invalid(source, start_, end_);
    source->check_offset(start_);
    source->check_offset(end_);
  }
  DocumentRange(const DocumentInfoPtr& source_, std::uint64_t start_, std::uint64_t end_)
      : DocumentRange(source_.get(), start_, end_) {}

  /// The range covering the whole text of `source`.
  static DocumentRange whole(const DocumentInfo* source);
  static DocumentRange whole(const DocumentInfoPtr& source) { return whole(source.get()); }

  /// The covered text, a view into the document.
  std::string_view as_str() const {
    // Inline: names are compared by their text all through checking.
    if (!source) return {};
    return std::string_view(source->text()).substr(start, end - start);
  }
  /// The character that begins at `start` (reads past `end` if need be);
  /// a broken invariant at the end of the text.
  char32_t ch() const;
  /// Whether start ≤ position < end, in the position's own column count.
  bool contains_position(const DocumentPosition& position) const;
  /// Whether start ≤ offset < end.
  bool contains_offset(std::uint64_t offset) const { return start <= offset && offset < end; }
  /// From this range's start to the end of the last of `ranges`; unchanged
  /// when `ranges` is empty. Gaps between the ranges are covered.
  template <typename Ranges>
  DocumentRange extend(const Ranges& ranges) const {
    DocumentRange result = *this;
    for (const DocumentRange& r : ranges) result = DocumentRange(source, start, r.end);
    return result;
  }

  /// Reports the broken invariant of a range without a document or with
  /// its ends swapped.
  [[noreturn]] static void invalid(const DocumentInfo* source, std::uint64_t start, std::uint64_t end);

  /// Same document (by identity) and same offsets.
  friend bool operator==(const DocumentRange& a, const DocumentRange& b) {
    return a.source == b.source && a.start == b.start && a.end == b.end;
  }
};

/// One position tested against many ranges: converted to a byte offset once
/// per document (`DocumentInfo::position_to_offset`), so that each test is
/// two comparisons. Answers as `DocumentRange::contains_position`.
class PositionMatcher {
 public:
  explicit PositionMatcher(DocumentPosition position) : position_(position) {}
  bool contains(const DocumentRange& range);
  bool contains(const std::optional<DocumentRange>& range) { return range && contains(*range); }
  const DocumentPosition& position() const { return position_; }

 private:
  DocumentPosition position_;
  const DocumentInfo* source_ = nullptr;
  std::uint64_t offset_ = 0;
};

/// From the first range's start to the last one's end, in the first one's
/// document; nothing for an empty sequence.
std::optional<DocumentRange> join(const std::vector<DocumentRange>& ranges);

/// Prints the covered text.
std::ostream& operator<<(std::ostream& out, const DocumentRange& range);

/// A range that compares, orders and prints as its covered text alone: two
/// spans of equal text at different places are one key of an ordered map.
/// Ordering is plain byte order of the UTF-8 text.
class StringSpan {
 public:
  StringSpan() = default;
  explicit StringSpan(DocumentRange range) : range_(std::move(range)) {}

  const DocumentRange& range() const { return range_; }
  std::string_view as_str() const { return range_.as_str(); }
  /// The covered text quoted, with \" \\ \n \r \t \0 and \u{..} escapes for
  /// other control characters (for test failure messages and dumps).
  std::string debug_string() const;

  friend bool operator==(const StringSpan& a, const StringSpan& b) {
    return a.as_str() == b.as_str();
  }
  friend std::strong_ordering operator<=>(const StringSpan& a, const StringSpan& b) {
    return a.as_str().compare(b.as_str()) <=> 0;
  }

 private:
  DocumentRange range_;
};

/// Prints the covered text.
std::ostream& operator<<(std::ostream& out, const StringSpan& span);

/// Walks a range character by character, yielding one-character ranges.
/// Tokenizers read through it with a one-item look-ahead (`peek`, `next_if`).
class DocumentCursor {
 public:
  /// A cursor over the whole document.
  explicit DocumentCursor(const DocumentInfo* source);
  explicit DocumentCursor(const DocumentInfoPtr& source) : DocumentCursor(source.get()) {}
  /// A cursor over `range` only.
  explicit DocumentCursor(const DocumentRange& range);

  /// The next character's range, advancing past it; nothing at the end.
  std::optional<DocumentRange> next();
  /// The next character's range without advancing.
  std::optional<DocumentRange> peek() const;
  /// Takes the next character when `test(range)` holds for it.
  template <typename Test>
  std::optional<DocumentRange> next_if(Test&& test) {
    std::optional<DocumentRange> ahead = peek();
    if (!ahead || !test(*ahead)) return std::nullopt;
    offset_ = ahead->end;
    return ahead;
  }
  /// Takes characters while `test(range)` holds; the first failing one stays.
  template <typename Test>
  std::vector<DocumentRange> take_while(Test&& test) {
    std::vector<DocumentRange> taken;
    while (std::optional<DocumentRange> r = next_if(test)) taken.push_back(std::move(*r));
    return taken;
  }

  /// Byte offset of the next character.
  std::uint64_t offset() const { return offset_; }
  /// Byte offset one past the last character the cursor may yield.
  std::uint64_t end_offset() const { return end_; }
  const DocumentInfo* source() const { return source_; }

 private:
  const DocumentInfo* source_ = nullptr;
  std::uint64_t offset_ = 0;
  std::uint64_t end_ = 0;
};

}  // namespace document
