#include "document/document_info.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"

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

TEST(DocumentInfo, BadOffsetsAndTextsAreBrokenInvariants) {
  auto doc = DocumentInfo::create("\xC3\xA9");
  EXPECT_THROW(doc->offset_to_utf16_position(3), common::InvariantViolation);
  EXPECT_THROW(doc->offset_to_utf32_position(1), common::InvariantViolation);
  EXPECT_THROW(DocumentInfo::create("a\xFF"), common::InvariantViolation);
}

TEST(DocumentPosition, OrderedByKindThenLineThenColumn) {
  const DocumentPosition sorted[] = {
      Utf16{0, 5}, Utf16{1, 0}, Utf16{1, 2}, Utf32{0, 0}, Utf32{0, 1}, Utf32{2, 0},
  };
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
