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

DocumentInfo::DocumentInfo(std::string text) : text_(std::move(text)) {
  line_starts_.push_back(0);
  for (std::size_t i = text_.find('\n'); i != std::string::npos; i = text_.find('\n', i + 1)) {
    line_starts_.push_back(i + 1);
  }
}

DocumentInfoPtr DocumentInfo::create(std::string text) {
  if (text.size() > max_text_size) {
    common::broken_invariant("document text of " + std::to_string(text.size()) +
                             " bytes is longer than the longest text a range can address");
  }
  if (!common::is_valid_utf8(text)) {
    common::broken_invariant("document text is not valid UTF-8");
  }
  return DocumentInfoPtr(new DocumentInfo(std::move(text)));
}

void DocumentInfo::offset_check_failed(std::uint64_t offset) const {
  if (offset > text_.size()) {
    common::broken_invariant("offset " + std::to_string(offset) + " is beyond the text of " +
                             std::to_string(text_.size()) + " bytes");
  }
  common::broken_invariant("offset " + std::to_string(offset) +
                           " lies inside a multi-byte character");
}

std::uint64_t DocumentInfo::line_of_offset(std::uint64_t offset) const {
  check_offset(offset);
  auto after = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
  return static_cast<std::uint64_t>(after - line_starts_.begin()) - 1;
}

namespace {

// Counts the characters of text[from, to), each counted `units(code_point)`.
template <typename Units>
std::uint64_t count_columns(const std::string& text, std::uint64_t from, std::uint64_t to,
                            Units units) {
  std::uint64_t column = 0;
  while (from < to) {
    common::DecodedChar c = common::decode_utf8(text, from);
    column += units(c.code_point);
    from += c.length;
  }
  return column;
}

}  // namespace

DocumentPosition DocumentInfo::offset_to_utf16_position(std::uint64_t offset) const {
  const std::uint64_t line = line_of_offset(offset);
  const std::uint64_t column = count_columns(text_, line_starts_[line], offset, [](char32_t c) {
    return c >= 0x10000 ? 2u : 1u;
  });
  return DocumentPosition::Utf16{line, column};
}

DocumentPosition DocumentInfo::offset_to_utf32_position(std::uint64_t offset) const {
  const std::uint64_t line = line_of_offset(offset);
  const std::uint64_t column =
      count_columns(text_, line_starts_[line], offset, [](char32_t) { return 1u; });
  return DocumentPosition::Utf32{line, column};
}

}  // namespace document
