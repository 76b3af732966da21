#include "document/document_info.hpp"

#include <algorithm>

#include "base/common.hpp"
#include "base/error.hpp"

namespace document {

std::uint64_t DocumentPosition::line() const {
  return std::visit([](const auto& p) { return p.line; }, kind);
}

std::uint64_t DocumentPosition::column() const {
  return std::visit([](const auto& p) { return p.column; }, kind);
}

namespace {

bool is_continuation_byte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

/// The UTF-16 units of the character whose first byte is `lead`.
unsigned utf16_units(unsigned char lead) { return lead >= 0xF0 ? 2u : 1u; }

/// The bytes of the character whose first byte is `lead`.
std::uint64_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

}  // namespace

DocumentInfo::DocumentInfo(std::string text) : text_(std::move(text)) {
  line_starts_.push_back(0);
  for (std::size_t i = text_.find('\n'); i != std::string::npos; i = text_.find('\n', i + 1)) {
    line_starts_.push_back(i + 1);
  }
  const bool ascii = std::all_of(text_.begin(), text_.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return;
  const std::size_t entries = (text_.size() + COUNT_STEP - 1) / COUNT_STEP;
  utf16_counts_.reserve(entries);
  utf32_counts_.reserve(entries);
  // Counts fit: a text holds at most `max_text_size` bytes, and no
  // character has more UTF-16 units than bytes.
  std::uint32_t utf16 = 0;
  std::uint32_t utf32 = 0;
  for (std::size_t i = 0; i < text_.size(); ++i) {
    if (i % COUNT_STEP == 0) {
      utf16_counts_.push_back(utf16);
      utf32_counts_.push_back(utf32);
    }
    const auto byte = static_cast<unsigned char>(text_[i]);
    if (is_continuation_byte(byte)) continue;
    utf16 += utf16_units(byte);
    ++utf32;
  }
}

DocumentInfoPtr DocumentInfo::create(std::string text) {
  if (text.size() > max_text_size) {
    base::broken_invariant("document text of " + std::to_string(text.size()) +
                             " bytes is longer than the longest text a range can address");
  }
  if (!base::is_valid_utf8(text)) {
    base::broken_invariant("document text is not valid UTF-8");
  }
  return DocumentInfoPtr(new DocumentInfo(std::move(text)));
}

void DocumentInfo::offset_check_failed(std::uint64_t offset) const {
  if (offset > text_.size()) {
    base::broken_invariant("offset " + std::to_string(offset) + " is beyond the text of " +
                             std::to_string(text_.size()) + " bytes");
  }
  base::broken_invariant("offset " + std::to_string(offset) +
                           " lies inside a multi-byte character");
}

std::uint64_t DocumentInfo::line_of_offset(std::uint64_t offset) const {
  check_offset(offset);
  auto after = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
  return static_cast<std::uint64_t>(after - line_starts_.begin()) - 1;
}

std::uint64_t DocumentInfo::units_before(std::uint64_t offset, bool utf16) const {
  if (utf16_counts_.empty()) return offset;
  // At the end of a text whose length is a multiple of the step there is no
  // entry: count on from the one before.
  const std::size_t entry = std::min<std::size_t>(offset / COUNT_STEP, utf16_counts_.size() - 1);
  std::uint64_t units = utf16 ? utf16_counts_[entry] : utf32_counts_[entry];
  for (std::uint64_t i = entry * COUNT_STEP; i < offset; ++i) {
    const auto byte = static_cast<unsigned char>(text_[i]);
    if (!is_continuation_byte(byte)) units += utf16 ? utf16_units(byte) : 1u;
  }
  return units;
}

DocumentPosition DocumentInfo::offset_to_utf16_position(std::uint64_t offset) const {
  const std::uint64_t line = line_of_offset(offset);
  return DocumentPosition::Utf16{line, units_before(offset, true) - units_before(line_starts_[line], true)};
}

DocumentPosition DocumentInfo::offset_to_utf32_position(std::uint64_t offset) const {
  const std::uint64_t line = line_of_offset(offset);
  return DocumentPosition::Utf32{line, units_before(offset, false) - units_before(line_starts_[line], false)};
}

std::uint64_t DocumentInfo::position_to_offset(const DocumentPosition& position) const {
  const std::uint64_t line = position.line();
  const std::uint64_t column = position.column();
  if (line >= line_starts_.size()) return text_.size();
  const std::uint64_t start = line_starts_[line];
  // The line's newline, or the end of the text: the last boundary on it.
  const std::uint64_t end = line + 1 < line_starts_.size() ? line_starts_[line + 1] - 1 : text_.size();
  if (utf16_counts_.empty()) return start + std::min(column, end - start);

  const bool utf16 = position.is_utf16();
  const std::uint64_t at_start = units_before(start, utf16);
  const std::uint64_t at_end = units_before(end, utf16);
  if (column >= at_end - at_start) return end;
  const std::uint64_t target = at_start + column;

  // The last entry within the line that does not count past the target,
  // then character by character from there.
  const std::vector<std::uint32_t>& counts = utf16 ? utf16_counts_ : utf32_counts_;
  const auto first = counts.begin() + static_cast<std::ptrdiff_t>(start / COUNT_STEP);
  const auto last = counts.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(end / COUNT_STEP, counts.size() - 1));
  const auto entry = std::upper_bound(first, last + 1, target) - 1;
  std::uint64_t offset = static_cast<std::uint64_t>(entry - counts.begin()) * COUNT_STEP;
  std::uint64_t units = *entry;
  if (offset <= start) {
    offset = start;
    units = at_start;
  } else {
    // An entry may fall inside a character, which it has counted already.
    while (offset < end && is_continuation_byte(static_cast<unsigned char>(text_[offset]))) ++offset;
  }
  while (offset < end) {
    const auto lead = static_cast<unsigned char>(text_[offset]);
    const std::uint64_t width = utf16 ? utf16_units(lead) : 1u;
    if (units + width > target) break;
    units += width;
    offset += sequence_length(lead);
  }
  return offset;
}

}  // namespace document
