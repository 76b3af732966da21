#include "document/document_cursor.hpp"

#include "base/common.hpp"
#include "base/error.hpp"

namespace document {

void DocumentRange::invalid(const DocumentInfo* source, std::uint64_t start, std::uint64_t end) {
  if (!source) common::broken_invariant("range without a document");
  common::broken_invariant("range start " + std::to_string(start) + " exceeds its end " +
                           std::to_string(end));
}

DocumentRange DocumentRange::whole(const DocumentInfo* source) {
  return DocumentRange(source, 0, source->text().size());
}

char32_t DocumentRange::ch() const {
  if (!source) common::broken_invariant("ch() of a range without a document");
  return common::decode_utf8(source->text(), start).code_point;
}

bool DocumentRange::contains_position(const DocumentPosition& position) const {
  if (!source) return false;
  return contains_offset(source->position_to_offset(position));
}

bool PositionMatcher::contains(const DocumentRange& range) {
  if (!range.source) return false;
  if (range.source != source_) {
    source_ = range.source;
    offset_ = source_->position_to_offset(position_);
  }
  return range.contains_offset(offset_);
}

std::optional<DocumentRange> join(const std::vector<DocumentRange>& ranges) {
  if (ranges.empty()) return std::nullopt;
  return ranges.front().extend(ranges);
}

std::ostream& operator<<(std::ostream& out, const DocumentRange& range) {
  return out << range.as_str();
}

std::string StringSpan::debug_string() const {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : as_str()) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\u{";
          if (byte >= 0x10) out += hex[byte >> 4];
          out += hex[byte & 0xF];
          out += '}';
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::ostream& operator<<(std::ostream& out, const StringSpan& span) {
  return out << span.as_str();
}

DocumentCursor::DocumentCursor(const DocumentInfo* source)
    : source_(source), offset_(0), end_(source_->text().size()) {}

DocumentCursor::DocumentCursor(const DocumentRange& range)
    : source_(range.source), offset_(range.start), end_(range.end) {}

std::optional<DocumentRange> DocumentCursor::peek() const {
  if (offset_ >= end_) return std::nullopt;
  const common::DecodedChar c = common::decode_utf8(source_->text(), offset_);
  return DocumentRange(source_, offset_, offset_ + c.length);
}

std::optional<DocumentRange> DocumentCursor::next() {
  std::optional<DocumentRange> r = peek();
  if (r) offset_ = r->end;
  return r;
}

}  // namespace document
