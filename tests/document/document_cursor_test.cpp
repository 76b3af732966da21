#include "document/document_cursor.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "base/error.hpp"

namespace {

using document::DocumentCursor;
using document::DocumentInfo;
using document::DocumentPosition;
using document::DocumentRange;
using document::StringSpan;

std::vector<std::pair<std::uint64_t, std::uint64_t>> walk(DocumentCursor cursor) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  while (auto r = cursor.next()) out.emplace_back(r->start, r->end);
  EXPECT_FALSE(cursor.next().has_value());  // keeps yielding nothing
  return out;
}

TEST(DocumentCursor, YieldsOneRangePerCharacter) {
  auto doc = DocumentInfo::create("a\xC3\xA9\xF0\x9F\x98\x80\n");
  using Steps = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  EXPECT_EQ(walk(DocumentCursor(doc)), (Steps{{0, 1}, {1, 3}, {3, 7}, {7, 8}}));
  EXPECT_EQ(walk(DocumentCursor(DocumentRange(doc, 1, 7))), (Steps{{1, 3}, {3, 7}}));
  EXPECT_EQ(walk(DocumentCursor(DocumentRange(doc, 3, 3))), Steps{});
  EXPECT_EQ(walk(DocumentCursor(DocumentInfo::create(""))), Steps{});
}

TEST(DocumentCursor, PeekAndConditionalTake) {
  auto doc = DocumentInfo::create("12a");
  DocumentCursor cursor(doc);
  auto is_digit = [](const DocumentRange& r) { return r.ch() >= U'0' && r.ch() <= U'9'; };
  ASSERT_TRUE(cursor.peek().has_value());
  EXPECT_EQ(cursor.peek()->start, 0u);
  EXPECT_EQ(cursor.offset(), 0u);  // peeking does not advance
  std::vector<DocumentRange> digits = cursor.take_while(is_digit);
  ASSERT_EQ(digits.size(), 2u);
  EXPECT_EQ(digits.front().extend(digits).as_str(), "12");
  EXPECT_FALSE(cursor.next_if(is_digit).has_value());
  EXPECT_EQ(cursor.offset(), 2u);
  EXPECT_EQ(cursor.next()->ch(), U'a');
  EXPECT_EQ(cursor.offset(), cursor.end_offset());
}

TEST(DocumentRange, TextCharacterAndPrinting) {
  auto doc = DocumentInfo::create("x\xE6\x97\xA5yz");
  DocumentRange r(doc, 1, 5);
  EXPECT_EQ(r.as_str(), "\xE6\x97\xA5y");
  EXPECT_EQ(r.ch(), U'\u65E5');
  EXPECT_EQ(DocumentRange(doc, 4, 4).ch(), U'y');  // reads past an empty range's end
  EXPECT_THROW(DocumentRange(doc, 6, 6).ch(), common::InvariantViolation);
  std::ostringstream out;
  out << r;
  EXPECT_EQ(out.str(), "\xE6\x97\xA5y");
  EXPECT_EQ(DocumentRange::whole(doc).as_str(), doc->text());
}

TEST(DocumentRange, InvalidOffsetsAreBrokenInvariants) {
  auto doc = DocumentInfo::create("a\xC3\xA9");
  EXPECT_THROW(DocumentRange(doc, 2, 1), common::InvariantViolation);
  EXPECT_THROW(DocumentRange(doc, 0, 4), common::InvariantViolation);
  EXPECT_THROW(DocumentRange(doc, 2, 3), common::InvariantViolation);  // inside é
  EXPECT_NO_THROW(DocumentRange(doc, 1, 3));
}

TEST(DocumentRange, ContainsPosition) {
  auto doc = DocumentInfo::create("abc\nde");
  using Utf16 = DocumentPosition::Utf16;
  using Utf32 = DocumentPosition::Utf32;
  DocumentRange r(doc, 1, 3);
  EXPECT_FALSE(r.contains_position(Utf16{0, 0}));
  EXPECT_TRUE(r.contains_position(Utf16{0, 1}));
  EXPECT_TRUE(r.contains_position(Utf32{0, 2}));
  EXPECT_FALSE(r.contains_position(Utf16{0, 3}));
  EXPECT_FALSE(r.contains_position(Utf16{1, 0}));
  EXPECT_FALSE(DocumentRange(doc, 2, 2).contains_position(Utf16{0, 2}));
  // Across a line end, a column past the line's last character is inside.
  DocumentRange across(doc, 2, 5);
  EXPECT_TRUE(across.contains_position(Utf16{0, 9}));
  EXPECT_TRUE(across.contains_position(Utf16{1, 0}));
  EXPECT_FALSE(across.contains_position(Utf16{1, 1}));
}

TEST(DocumentRange, ContainsPositionCountsColumnsInThePositionsOwnKind) {
  auto doc = DocumentInfo::create("\xF0\x9F\x98\x80x");  // U+1F600 then x
  DocumentRange x(doc, 4, 5);
  EXPECT_TRUE(x.contains_position(DocumentPosition::Utf16{0, 2}));
  EXPECT_FALSE(x.contains_position(DocumentPosition::Utf16{0, 1}));
  EXPECT_TRUE(x.contains_position(DocumentPosition::Utf32{0, 1}));
}

TEST(DocumentRange, ExtendAndJoin) {
  auto doc = DocumentInfo::create("abcdef");
  DocumentRange a(doc, 0, 1);
  EXPECT_EQ(a.extend(std::vector<DocumentRange>{}), a);
  // Gaps are covered: the result ends where the last range ends.
  EXPECT_EQ(a.extend(std::vector<DocumentRange>{{doc, 3, 4}, {doc, 4, 6}}), DocumentRange(doc, 0, 6));
  EXPECT_EQ(document::join({}), std::nullopt);
  EXPECT_EQ(document::join({DocumentRange(doc, 2, 3)}), DocumentRange(doc, 2, 3));
  EXPECT_EQ(document::join({{doc, 1, 2}, {doc, 2, 3}, {doc, 3, 5}}), DocumentRange(doc, 1, 5));
}

TEST(StringSpan, ComparesByTextAlone) {
  auto doc = DocumentInfo::create("id class id");
  StringSpan first(DocumentRange(doc, 0, 2));
  StringSpan second(DocumentRange(doc, 9, 11));
  EXPECT_EQ(first, second);
  std::map<StringSpan, int> map;
  map[first] = 1;
  map[second] = 2;
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map.begin()->second, 2);
}

TEST(StringSpan, ByteOrder) {
  auto doc = DocumentInfo::create("B a ab \xC3\xA9 z");
  auto span = [&](std::uint64_t s, std::uint64_t e) { return StringSpan(DocumentRange(doc, s, e)); };
  // "B" < "a" < "ab" < "z" < "é"
  const StringSpan sorted[] = {span(0, 1), span(2, 3), span(4, 6), span(10, 11), span(7, 9)};
  for (std::size_t i = 0; i + 1 < std::size(sorted); ++i) {
    EXPECT_LT(sorted[i], sorted[i + 1]) << sorted[i] << " vs " << sorted[i + 1];
  }
}

TEST(StringSpan, DebugStringQuotesAndEscapes) {
  auto doc = DocumentInfo::create("a\"b\\\n\t\x01\xC3\xA9");
  StringSpan span(DocumentRange::whole(doc));
  EXPECT_EQ(span.debug_string(), "\"a\\\"b\\\\\\n\\t\\u{1}\xC3\xA9\"");
  std::ostringstream out;
  out << span;
  EXPECT_EQ(out.str(), doc->text());
}

}  // namespace
