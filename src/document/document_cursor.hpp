#pragma once
// Ranges into a shared document, the matcher of a position against them,
// and the text-keyed StringSpan.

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
  /// Whether start ≤ offset < end.
  bool contains_offset(std::uint64_t offset) const { return start <= offset && offset < end; }

  /// Reports the broken invariant of a range without a document or with
  /// its ends swapped.
  [[noreturn]] static void invalid(const DocumentInfo* source, std::uint64_t start, std::uint64_t end);

  /// Same document (by identity) and same offsets.
  friend bool operator==(const DocumentRange& a, const DocumentRange& b) {
    return a.source == b.source && a.start == b.start && a.end == b.end;
  }
};

/// One position tested against many ranges: whether start ≤ position < end,
/// with the position's columns counted in its own kind. It is converted to a
/// byte offset once per document (`DocumentInfo::position_to_offset`), so
/// that each test is two comparisons.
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

}  // namespace document
