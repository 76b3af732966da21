/*
 * Holds the out-of-line parts of document ranges: the failure report, the whole-text range, the
 * position test and printing.
 */
#include "document/document_cursor.hpp"

#include "base/error.hpp"

namespace document {

// A null `source` is ruled out first; what remains is a start past the end.
void DocumentRange::invalid(const DocumentInfo* source, std::uint64_t start, std::uint64_t end) {
  if (!source) base::broken_invariant("range without a document");
  base::broken_invariant("range start " + std::to_string(start) + " exceeds its end " +
                           std::to_string(end));
}

DocumentRange DocumentRange::whole(const DocumentInfo* source) {
  return DocumentRange(source, 0, source->text().size());
}

bool PositionMatcher::contains(const DocumentRange& range) {
  if (!range.source) return false;
  // Converts only when the document changes, so grouping ranges by document saves work.
  if (range.source != source_) {
    source_ = range.source;
    offset_ = source_->position_to_offset(position_);
  }
  return range.contains_offset(offset_);
}

std::ostream& operator<<(std::ostream& out, const DocumentRange& range) {
  return out << range.as_str();
}

std::ostream& operator<<(std::ostream& out, const StringSpan& span) {
  return out << span.as_str();
}

}  // namespace document
