#pragma once
// Small text helpers shared by every stage: UTF-8 checks and decoding, HTML
// escaping and the void-element list.

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

/// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates,
/// nothing above U+10FFFF). Text is checked with this where it enters the
/// system.
bool is_valid_utf8(std::string_view text);

/// One character decoded from UTF-8.
struct DecodedChar {
  char32_t code_point;
  std::size_t length;  ///< bytes, 1 to 4
};

/// Decodes the character that begins at byte `offset` of `text`; a broken
/// invariant when `offset` is at the end or the bytes there are not UTF-8.
DecodedChar decode_utf8(std::string_view text, std::size_t offset);

/// Appends the UTF-8 encoding of `code_point`.
void append_utf8(std::string& out, char32_t code_point);

/// `text` with & < > " ' replaced by "&amp;", "&lt;", "&gt;", "&quot;" and
/// "&#39;"; every other character unchanged.
std::string escape_html(std::string_view text);

/// Whether `tag_name` is exactly one of the sixteen HTML elements that take
/// no closing tag (case-sensitive).
bool is_void_element(std::string_view tag_name);

}  // namespace common
