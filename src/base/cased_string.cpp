/*
 * Breaks names into lower-cased words and joins them again in camel or Pascal case. Case mapping
 * goes through ICU, which works on UTF-16, so each piece is converted, mapped and converted back.
 * Splitting maps whole pieces, while capitalizing maps one character, so the joins keep the rest
 * of each word as stored.
 */
#include "base/cased_string.hpp"

#include <unicode/ustring.h>

#include "base/common.hpp"
#include "base/error.hpp"

namespace base {

namespace {

// Converts UTF-8 to UTF-16 for ICU; the texts here are valid UTF-8.
std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  for (std::size_t offset = 0; offset < text.size();) {
    const DecodedChar c = try_decode_utf8(text, offset).value_or(DecodedChar{U'\uFFFD', 1});
    // Above U+FFFF a character takes two units: U+1F600 less 0x10000 is 0xF600, giving D83D and
    // DE00.
    if (c.code_point >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c.code_point - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c.code_point - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c.code_point);
    }
    offset += c.length;
  }
  return out;
}

std::string to_utf8(const std::u16string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // The increment inside consumes the low half as well, so a pair comes out as one four-byte
    // character, not two three-byte ones.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    append_utf8(out, c);
  }
  return out;
}

// Full Unicode case mapping of `text` (root locale): `upper` or lower.
std::string map_case(std::string_view text, bool upper) {
  const std::u16string source = to_utf16(text);
  // Mapping can lengthen text, as ß upper-cases to SS, so the buffer is larger than the source.
  std::u16string result(source.size() * 3 + 4, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const auto* src = reinterpret_cast<const UChar*>(source.data());
  auto* dest = reinterpret_cast<UChar*>(result.data());
  const auto capacity = static_cast<int32_t>(result.size());
  const auto length = static_cast<int32_t>(source.size());
  const int32_t written = upper ? u_strToUpper(dest, capacity, src, length, "", &status)
                                : u_strToLower(dest, capacity, src, length, "", &status);
  if (U_FAILURE(status)) broken_invariant("case mapping failed: " + std::string(u_errorName(status)));
  // Cuts the unused zero units, which would otherwise end up in the word as NULs.
  result.resize(static_cast<std::size_t>(written));
  return to_utf8(result);
}

}  // namespace

CasedString CasedString::split(std::string_view name, char separator) {
  CasedString out;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find(separator, start);
    if (end == std::string_view::npos) end = name.size();
    if (end > start) out.words.push_back(map_case(name.substr(start, end - start), false));
    // After the last piece this is name.size() + 1, which ends the loop. For "a-" the pass at
    // start 2 finds an empty piece and drops it.
    start = end + 1;
  }
  return out;
}

std::string CasedString::capitalize(std::string_view word) {
  if (word.empty()) return {};
  // Counted in bytes, so that a multi-byte first character is mapped whole.
  const std::size_t first = try_decode_utf8(word, 0).value_or(DecodedChar{U'\uFFFD', 1}).length;
  return map_case(word.substr(0, first), true) + std::string(word.substr(first));
}

std::string CasedString::to_camel_case() const {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) out += i == 0 ? words[i] : capitalize(words[i]);
  return out;
}

std::string CasedString::to_pascal_case() const {
  std::string out;
  for (const std::string& word : words) out += capitalize(word);
  return out;
}

}  // namespace base
