/*
 * Checks, decodes, repairs and writes UTF-8, and escapes text for HTML. Validation and decoding
 * rest on one strict sequence reader, so they accept the same bytes. Repair uses a second reader,
 * which also reports how many bytes a broken sequence spans. The escaper and its size count share
 * one entity table, which keeps their results in step.
 */
#include "base/common.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "base/error.hpp"

namespace base {

namespace {

// Length of the UTF-8 sequence at `offset`, or 0 when it is malformed.
std::size_t sequence_length(std::string_view text, std::size_t offset, char32_t& code_point) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(offset);
  std::size_t length;
  char32_t value;
  // The smallest code point that needs this length. A lower result is an overlong form: C0 80
  // decodes to 0, below 0x80, and is refused.
  char32_t minimum;
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  // Callers pass an offset inside the text, so the subtraction cannot wrap. A character cut off by
  // the end counts as malformed.
  if (text.size() - offset < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(offset + i);
    if ((next & 0xC0) != 0x80) return 0;
    // Each further byte adds six bits: C3 A9 gives 3, then 3 << 6 | 0x29 = U+00E9.
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  code_point = value;
  return length;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    // Runs of ASCII, the bulk of templates, are skipped eight bytes at a time.
    std::uint64_t word = 0;
    if (offset + sizeof word <= text.size()) {
      std::memcpy(&word, text.data() + offset, sizeof word);
      // A byte outside ASCII has its top bit set, so a zero result clears all eight. Otherwise one
      // character is decoded below and the test is tried again after it; the last few bytes also
      // go one by one.
      if ((word & 0x8080808080808080ULL) == 0) {
        offset += sizeof word;
        continue;
      }
    }
    char32_t code_point;
    const std::size_t length = sequence_length(text, offset, code_point);
    if (length == 0) return false;
    offset += length;
  }
  return true;
}

int utf8_sequence(std::string_view bytes, std::size_t offset) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = byte(offset);
  if (lead < 0x80) return 1;
  // Length and the allowed range of the second byte, which excludes
  // overlong forms, surrogates and code points above U+10FFFF.
  int need;
  // Only the second byte's range ever narrows. E0 9F would begin an overlong form, ED A0 a
  // surrogate, F0 8F an overlong form and F4 90 a value above U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // Continuation bytes, C0, C1 and F5 upwards cannot begin a character, so each is an invalid
    // sequence of one byte.
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    const std::size_t at = offset + static_cast<std::size_t>(k);
    if (at >= bytes.size()) return -k;
    const unsigned char c = byte(at);
    const bool ok = k == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
    // The k bytes before this one, lead included, form the invalid sequence; this byte is left to
    // be read afresh. E2 82 41 gives -2, so 41 survives as the letter A.
    if (!ok) return -k;
  }
  return need + 1;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const int length = utf8_sequence(bytes, i);
    if (length > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(length)));
      i += static_cast<std::size_t>(length);
    } else {
      out += "\xEF\xBF\xBD";
      // The length is never zero, so the loop moves on after each replacement.
      i += static_cast<std::size_t>(-length);
    }
  }
  return out;
}

DecodedChar decode_utf8(std::string_view text, std::size_t offset) {
  // Tested apart from malformed bytes, which would give the same empty result below, so that the
  // message tells the two cases apart.
  if (offset >= text.size()) {
    broken_invariant("no character at offset " + std::to_string(offset) + " of a text of " +
                     std::to_string(text.size()) + " bytes");
  }
  std::optional<DecodedChar> c = try_decode_utf8(text, offset);
  if (!c) broken_invariant("invalid UTF-8 at offset " + std::to_string(offset));
  return *c;
}

std::optional<DecodedChar> try_decode_utf8(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return std::nullopt;
  char32_t code_point = 0;
  const std::size_t length = sequence_length(text, offset, code_point);
  if (length == 0) return std::nullopt;
  return DecodedChar{code_point, length};
}

std::string utf8(char32_t code_point) {
  std::string out;
  append_utf8(out, code_point);
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // The value is not checked: a surrogate would be written as three bytes that is_valid_utf8
  // refuses. The branches pick the shortest form; U+20AC takes the third and becomes E2 82 AC.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

namespace {

/// What `escape_html` writes for `c`: its entity, or nothing when `c` stays.
std::string_view html_entity(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&#39;";
    default: return {};
  }
}

}  // namespace

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The characters between entities go in as runs.
  std::size_t run = 0;
  // Going byte by byte is enough, because the escaped characters are ASCII and never occur inside
  // a multi-byte character. For "a<b" the run "a" is written at i = 1, then the entity, and the
  // tail "b" after the loop.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view entity = html_entity(text[i]);
    if (entity.empty()) continue;
    out.append(text.substr(run, i - run));
    out.append(entity);
    run = i + 1;
  }
  out.append(text.substr(run));
  return out;
}

std::size_t escaped_html_size(std::string_view text) {
  std::size_t size = text.size();
  for (char c : text) {
    const std::size_t entity = html_entity(c).size();
    // The entity takes the place of one byte already counted: "a<b" is 3 + 4 - 1 = 6.
    if (entity != 0) size += entity - 1;
  }
  return size;
}

bool is_void_element(std::string_view tag_name) {
  // The array size must match the list: a spare slot would hold an empty name and make an empty
  // tag name match.
  static constexpr std::array<std::string_view, 16> names = {
      "area", "base", "br",    "col",    "embed", "hr",  "img",    "input",
      "link", "meta", "param", "source", "track", "wbr", "import", "slot-default"};
  for (std::string_view name : names) {
    if (name == tag_name) return true;
  }
  return false;
}

}  // namespace base
