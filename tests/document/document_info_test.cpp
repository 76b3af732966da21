/*
 * Checks the table of line starts and the conversions between byte offsets and line and column
 * positions, in UTF-16 units and in code points. Short cases with written-out answers come first.
 * Long lines are then compared with `count_from_the_start`, a plain count that uses no table, in
 * both directions. Lines and columns count from 0 here, and offsets that are out of range or
 * inside a character are broken invariants.
 */
#include "document/document_info.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"

namespace document_info_test {
namespace {

using document::DocumentInfo;
using document::DocumentPosition;
using Utf16 = DocumentPosition::Utf16;
using Utf32 = DocumentPosition::Utf32;

TEST(DocumentInfo, LineStarts) {
  struct Case {
    std::string text;
    std::vector<std::uint64_t> starts;
  };
  // The first line starts at 0 even in an empty text. A final newline adds a start equal to the
  // text's size: "ab\n" gives 3, an empty last line.
  const Case cases[] = {
      {"", {0}},
      {"a\nb", {0, 2}},
      {"ab\n", {0, 3}},
      {"x\r\ny", {0, 3}},
      {"\n\n", {0, 1, 2}},
      {"a\rb", {0}},  // a carriage return alone ends no line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DocumentInfo::create(c.text)->line_starts(), c.starts);
  }
}

TEST(DocumentInfo, OffsetToPositions) {
  struct Case {
    std::string text;
    std::uint64_t offset;
    Utf16 utf16;
    Utf32 utf32;
  };
  // Offset 6 after é and the emoji is UTF-16 column 1 + 2 = 3 but UTF-32 column 2. The carriage
  // return before a newline takes a column like any other character.
  const Case cases[] = {
      {"", 0, {0, 0}, {0, 0}},
      {"a\nb", 1, {0, 1}, {0, 1}},
      {"a\nb", 2, {1, 0}, {1, 0}},
      {"a\nb", 3, {1, 1}, {1, 1}},
      {"ab\n", 3, {1, 0}, {1, 0}},
      {"x\r\ny", 2, {0, 2}, {0, 2}},
      {"\xC3\xA9\xF0\x9F\x98\x80", 6, {0, 3}, {0, 2}},  // é then U+1F600
      {"\xC3\xA9\xF0\x9F\x98\x80", 2, {0, 1}, {0, 1}},
      {"a\n\xE6\x97\xA5x", 5, {1, 1}, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " @" + std::to_string(c.offset));
    auto doc = DocumentInfo::create(c.text);
    EXPECT_EQ(doc->offset_to_utf16_position(c.offset), DocumentPosition(c.utf16));
    EXPECT_EQ(doc->offset_to_utf32_position(c.offset), DocumentPosition(c.utf32));
  }
}

/// Line and columns of every character boundary, counted from the start.
struct Counted {
  std::uint64_t offset;
  Utf16 utf16;
  Utf32 utf32;
};
std::vector<Counted> count_from_the_start(const std::string& text) {
  std::vector<Counted> counted;
  Utf16 utf16;
  Utf32 utf32;
  // Runs once with i at the text's size, so that the end of the text is recorded as a boundary
  // too, and leaves by the break before reading past it.
  for (std::uint64_t i = 0; i <= text.size();) {
    counted.push_back({i, utf16, utf32});
    if (i == text.size()) break;
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte tells a character's length: 0xC3 gives 2, 0xE6 gives 3 and 0xF0 gives 4. This
    // holds only for valid UTF-8 with i on a boundary, which adding whole lengths keeps true.
    const std::uint64_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The newline itself was recorded above as the last column of its line; only what follows it
    // is on the next line.
    if (text[i] == '\n') {
      utf16 = {utf16.line + 1, 0};
      utf32 = {utf32.line + 1, 0};
    } else {
      // A character of four bytes is a surrogate pair in UTF-16, so it takes two columns there and
      // one in UTF-32.
      utf16.column += length == 4 ? 2 : 1;
      utf32.column += 1;
    }
    i += length;
  }
  return counted;
}

TEST(DocumentInfo, PositionsOnLongLinesAgreeWithCountingFromTheStart) {
  // Lines far longer than the step of the count table, with characters of
  // every length lying across its entries, ASCII alone, and line ends.
  std::string mixed;
  // The tests run in order, so a multiple of 7 gives four bytes, else of 5 three, else of 3 two,
  // and otherwise one: i = 15 gives three bytes.
  for (int i = 0; i < 700; ++i) mixed += i % 7 == 0 ? "\xF0\x9F\x98\x80" : i % 5 == 0 ? "\xE6\x97\xA5" : i % 3 == 0 ? "\xC3\xA9" : "a";
  const std::string texts[] = {mixed, mixed + "\n" + mixed + "\n", std::string(1000, 'x') + "\n" + std::string(600, 'y'),
                               std::string(512, 'a') + "\xC3\xA9", "\n\xF0\x9F\x98\x80\n"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.size());
    auto doc = DocumentInfo::create(text);
    const std::vector<Counted> counted = count_from_the_start(text);
    for (std::size_t k = 0; k < counted.size(); ++k) {
      const Counted& c = counted[k];
      // ASSERT stops at the first boundary that disagrees, where EXPECT could print thousands of
      // failures from one mistake.
      ASSERT_EQ(doc->offset_to_utf16_position(c.offset), DocumentPosition(c.utf16)) << c.offset;
      ASSERT_EQ(doc->offset_to_utf32_position(c.offset), DocumentPosition(c.utf32)) << c.offset;
      ASSERT_EQ(doc->position_to_offset(c.utf16), c.offset) << c.offset;
      ASSERT_EQ(doc->position_to_offset(c.utf32), c.offset) << c.offset;
      // Between two boundaries (inside a surrogate pair) and past the end
      // of a line, the last boundary before the position.
      const bool line_end = k + 1 == counted.size() || counted[k + 1].utf16.line != c.utf16.line;
      // A step of two columns marks a surrogate pair, and the position in its middle must map back
      // to where the character starts.
      if (!line_end && counted[k + 1].utf16.column == c.utf16.column + 2) {
        ASSERT_EQ(doc->position_to_offset(Utf16{c.utf16.line, c.utf16.column + 1}), c.offset) << c.offset;
      }
      if (line_end) {
        ASSERT_EQ(doc->position_to_offset(Utf16{c.utf16.line, c.utf16.column + 9}), c.offset) << c.offset;
        ASSERT_EQ(doc->position_to_offset(Utf32{c.utf32.line, c.utf32.column + 1}), c.offset) << c.offset;
      }
    }
    // A line after the last one maps to the end of the text.
    EXPECT_EQ(doc->position_to_offset(Utf16{counted.back().utf16.line + 1, 0}), text.size());
  }
}

TEST(DocumentInfo, BadOffsetsAndTextsAreBrokenInvariants) {
  auto doc = DocumentInfo::create("\xC3\xA9");
  // Offset 3 is past the two bytes of é and offset 1 is inside it. The byte 0xFF below occurs in
  // no valid UTF-8, so creating the document fails.
  EXPECT_THROW(doc->offset_to_utf16_position(3), base::InvariantViolation);
  EXPECT_THROW(doc->offset_to_utf32_position(1), base::InvariantViolation);
  EXPECT_THROW(DocumentInfo::create("a\xFF"), base::InvariantViolation);
}

TEST(DocumentPosition, OrderedByKindThenLineThenColumn) {
  const DocumentPosition sorted[] = {
      Utf16{0, 5}, Utf16{1, 0}, Utf16{1, 2}, Utf32{0, 0}, Utf32{0, 1}, Utf32{2, 0},
  };
  // Neighbours are enough to show the order. Utf16{1, 2} comes before Utf32{0, 0}, so the kind
  // outweighs the line.
  for (std::size_t i = 0; i + 1 < std::size(sorted); ++i) {
    EXPECT_LT(sorted[i], sorted[i + 1]) << i;
    EXPECT_NE(sorted[i], sorted[i + 1]) << i;
  }
  EXPECT_EQ(DocumentPosition(Utf16{3, 4}), DocumentPosition(Utf16{3, 4}));
  EXPECT_NE(DocumentPosition(Utf16{3, 4}), DocumentPosition(Utf32{3, 4}));
  EXPECT_EQ(DocumentPosition(Utf32{3, 4}).line(), 3u);
  EXPECT_EQ(DocumentPosition(Utf32{3, 4}).column(), 4u);
}

}  // namespace
}  // namespace document_info_test
