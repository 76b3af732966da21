/*
 * Pins the shared text helpers and the value semantics of Box. The UTF-8 tests cover three ways to
 * treat malformed input: reject it, throw on it, or replace it.
 */
#include "base/common.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"

namespace common_test {
namespace {

TEST(EscapeHtml, ReplacesTheFiveCharactersOnce) {
  EXPECT_EQ(base::escape_html("<a>&\"'"), "&lt;a&gt;&amp;&quot;&#39;");
  EXPECT_EQ(base::escape_html("plain text é 日本"), "plain text é 日本");
  // The ampersand of an existing entity is escaped again, so escaping twice is not the same as
  // escaping once.
  EXPECT_EQ(base::escape_html("&amp;"), "&amp;amp;");
  EXPECT_EQ(base::escape_html(""), "");
}

TEST(IsVoidElement, ExactlyTheSixteenNames) {
  for (const char* name : {"area", "base", "br", "col", "embed", "hr", "img", "input", "link",
                           "meta", "param", "source", "track", "wbr", "import", "slot-default"}) {
    EXPECT_TRUE(base::is_void_element(name)) << name;
  }
  // Matching is exact: upper case, a trailing space or a longer name sharing a prefix does not
  // count.
  for (const char* name : {"div", "BR", "keygen", "slot", "", "br ", "imports"}) {
    EXPECT_FALSE(base::is_void_element(name)) << name;
  }
}

TEST(Utf8, ValidationRejectsMalformedSequences) {
  EXPECT_TRUE(base::is_valid_utf8(""));
  EXPECT_TRUE(base::is_valid_utf8("a\xC3\xA9\xF0\x9F\x98\x80"));
  // Each sequence is malformed from its first byte, because the decoding checks below start at
  // offset 0.
  const char* invalid[] = {
      "\x80",              // continuation byte first
      "\xC3",              // truncated
      "\xC0\xAF",          // overlong
      "\xED\xA0\x80",      // surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xFF",
  };
  for (const char* text : invalid) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(base::is_valid_utf8(text));
    EXPECT_FALSE(base::try_decode_utf8(text, 0).has_value());
    EXPECT_THROW(base::decode_utf8(text, 0), base::InvariantViolation);
  }
}

TEST(Utf8, DecodeAndEncodeRoundTrip) {
  const std::string text = "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80";
  std::string encoded;
  std::vector<std::size_t> lengths;
  for (std::size_t offset = 0; offset < text.size();) {
    // The four characters take 1, 2, 3 and 4 bytes, so a wrong length would make the next decode
    // start inside a character.
    base::DecodedChar c = base::decode_utf8(text, offset);
    lengths.push_back(c.length);
    base::append_utf8(encoded, c.code_point);
    offset += c.length;
  }
  EXPECT_EQ(encoded, text);
  EXPECT_EQ(lengths, (std::vector<std::size_t>{1, 2, 3, 4}));
  // The end offset is not a character position, so decoding there throws too.
  EXPECT_THROW(base::decode_utf8(text, text.size()), base::InvariantViolation);
}

TEST(Utf8, LossyReplacesEachMaximalInvalidSequence) {
  struct Case {
    std::string_view in, out;
  };
  // E2 82 is a valid start of a longer sequence and gets one replacement, but C0 can start
  // nothing, so C0 and AF get one each. Literals are split before "a" and "b" because a hex escape
  // would absorb those letters as digits.
  const Case cases[] = {
      {"plain", "plain"},
      {"ok \xC3\xA9", "ok \xC3\xA9"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\x80" "b", "a\xEF\xBF\xBD" "b"},
      {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                        // cut short: one replacement
      {"\xE2\x82" "a", "\xEF\xBF\xBD" "a"},
      {"a\xE2\x82" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},            // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(base::lossy_utf8(c.in), c.out);
  }
}

TEST(Box, CopiesDeeply) {
  base::Box<std::string> a(std::string("x"));
  base::Box<std::string> b = a;
  *b = "y";
  EXPECT_EQ(*a, "x");
  EXPECT_FALSE(a == b);
  a = b;
  EXPECT_TRUE(a == b);
}

}  // namespace
}  // namespace common_test
