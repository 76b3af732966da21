/*
 * Checks byte ranges over a document, the test whether a line and column position lies in a range,
 * and strings that are compared by the text they cover. Ranges are half-open and must begin and
 * end on character boundaries. `PositionMatcher` holds one position and is asked about ranges,
 * which may come from different documents.
 */
#include "document/document_cursor.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "base/error.hpp"

namespace document_cursor_test {
namespace {

using document::DocumentInfo;
using document::DocumentPosition;
using document::DocumentRange;
using document::PositionMatcher;
using document::StringSpan;

TEST(DocumentRange, TextAndPrinting) {
  auto doc = DocumentInfo::create("x\xE6\x97\xA5yz");
  // The character after x takes bytes 1 to 3 and y is byte 4, so the exclusive end is 5.
  DocumentRange r(doc, 1, 5);
  EXPECT_EQ(r.as_str(), "\xE6\x97\xA5y");
  std::ostringstream out;
  out << r;
  EXPECT_EQ(out.str(), "\xE6\x97\xA5y");
  EXPECT_EQ(DocumentRange::whole(doc).as_str(), doc->text());
}

TEST(DocumentRange, InvalidOffsetsAreBrokenInvariants) {
  auto doc = DocumentInfo::create("a\xC3\xA9");
  // Three ways to fail: the start after the end, an end past the 3 bytes of text, and an end
  // inside a character.
  EXPECT_THROW(DocumentRange(doc, 2, 1), base::InvariantViolation);
  EXPECT_THROW(DocumentRange(doc, 0, 4), base::InvariantViolation);
  EXPECT_THROW(DocumentRange(doc, 2, 3), base::InvariantViolation);  // inside é
  EXPECT_NO_THROW(DocumentRange(doc, 1, 3));
}

TEST(PositionMatcher, ContainsPosition) {
  auto doc = DocumentInfo::create("abc\nde");
  using Utf16 = DocumentPosition::Utf16;
  using Utf32 = DocumentPosition::Utf32;
  auto contains = [](const DocumentRange& range, DocumentPosition position) {
    return PositionMatcher(position).contains(range);
  };
  DocumentRange r(doc, 1, 3);
  // The range covers "bc": column 1 is its first position and column 3, its end, is already
  // outside.
  EXPECT_FALSE(contains(r, Utf16{0, 0}));
  EXPECT_TRUE(contains(r, Utf16{0, 1}));
  EXPECT_TRUE(contains(r, Utf32{0, 2}));
  EXPECT_FALSE(contains(r, Utf16{0, 3}));
  EXPECT_FALSE(contains(r, Utf16{1, 0}));
  // An empty range contains no position, not even the one where it stands, and neither does a
  // default range.
  EXPECT_FALSE(contains(DocumentRange(doc, 2, 2), Utf16{0, 2}));
  EXPECT_FALSE(contains(DocumentRange(), Utf16{0, 0}));
  // Across a line end, a column past the line's last character is inside.
  DocumentRange across(doc, 2, 5);
  EXPECT_TRUE(contains(across, Utf16{0, 9}));
  EXPECT_TRUE(contains(across, Utf16{1, 0}));
  EXPECT_FALSE(contains(across, Utf16{1, 1}));
}

TEST(PositionMatcher, CountsColumnsInThePositionsOwnKind) {
  auto doc = DocumentInfo::create("\xF0\x9F\x98\x80x");  // U+1F600 then x
  DocumentRange x(doc, 4, 5);
  // The emoji takes two UTF-16 units but one code point, so x is at column 2 in one kind and
  // column 1 in the other. UTF-16 column 1 falls within the emoji.
  EXPECT_TRUE(PositionMatcher(DocumentPosition::Utf16{0, 2}).contains(x));
  EXPECT_FALSE(PositionMatcher(DocumentPosition::Utf16{0, 1}).contains(x));
  EXPECT_TRUE(PositionMatcher(DocumentPosition::Utf32{0, 1}).contains(x));
}

TEST(PositionMatcher, ConvertsThePositionAgainForAnotherDocument) {
  // Line 1, column 0 is offset 4 in the first document and 2 in the second.
  auto first = DocumentInfo::create("abc\nde");
  auto second = DocumentInfo::create("x\nyzabc");
  PositionMatcher matcher(DocumentPosition::Utf16{1, 0});
  EXPECT_TRUE(matcher.contains(DocumentRange(first, 4, 5)));
  // Fails if the matcher keeps offset 4 from the first document, since that offset lies in this
  // range.
  EXPECT_FALSE(matcher.contains(DocumentRange(second, 4, 5)));
  EXPECT_TRUE(matcher.contains(DocumentRange(second, 2, 3)));
  EXPECT_TRUE(matcher.contains(std::optional<DocumentRange>(DocumentRange(first, 3, 5))));
  EXPECT_FALSE(matcher.contains(std::optional<DocumentRange>()));
}

TEST(StringSpan, ComparesByTextAlone) {
  auto doc = DocumentInfo::create("id class id");
  StringSpan first(DocumentRange(doc, 0, 2));
  StringSpan second(DocumentRange(doc, 9, 11));
  EXPECT_EQ(first, second);
  std::map<StringSpan, int> map;
  map[first] = 1;
  // Finds the key that `first` made and overwrites its value, as both cover the text "id".
  map[second] = 2;
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map.begin()->second, 2);
}

TEST(StringSpan, ByteOrder) {
  auto doc = DocumentInfo::create("B a ab \xC3\xA9 z");
  auto span = [&](std::uint64_t s, std::uint64_t e) { return StringSpan(DocumentRange(doc, s, e)); };
  // "B" < "a" < "ab" < "z" < "é"
  const StringSpan sorted[] = {span(0, 1), span(2, 3), span(4, 6), span(10, 11), span(7, 9)};
  // Compares neighbours only. The é comes last because its first byte, 0xC3, is greater than that
  // of z, 0x7A.
  for (std::size_t i = 0; i + 1 < std::size(sorted); ++i) {
    EXPECT_LT(sorted[i], sorted[i + 1]) << sorted[i] << " vs " << sorted[i + 1];
  }
}

TEST(StringSpan, PrintsItsTextUnchanged) {
  // Quotes, backslashes and control characters must come out as they are, without escapes.
  auto doc = DocumentInfo::create("a\"b\\\n\t\x01\xC3\xA9");
  StringSpan span(DocumentRange::whole(doc));
  std::ostringstream out;
  out << span;
  EXPECT_EQ(out.str(), doc->text());
}

}  // namespace
}  // namespace document_cursor_test
