/*
 * Runs the tokenizer over small documents and compares what it yields, item by item, with expected
 * text. Tokenizer::next gives an empty optional at the end of the range, and otherwise either a
 * token or an error, after which scanning goes on. The tokens are compact, so their text, range
 * and value are read back through the tokenizer that made them. Most tests go through scan or
 * scan_range, which turn the items into lines such as "3 42 @0..2"; offsets count bytes from the
 * start of the document.
 */
#include "xel/tokenizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "support/kept_document.hpp"

namespace xel::tokenizer {
namespace tokenizer_test {
namespace {

using document::DocumentInfo;
using document::DocumentRange;
using token::Token;

// Every item of the range, one line each: the token's kind number and
// display text, or "error" and the message, then the byte range.
std::vector<std::string> scan_range(const DocumentRange& range) {
  Tokenizer tokenizer(range);
  std::vector<std::string> items;
  // The loop condition tests the outer optional, so an error does not end the loop; *item then
  // tells a token from an error.
  while (auto item = tokenizer.next()) {
    // A token needs the tokenizer to give its range, while an error carries its own.
    const DocumentRange r = *item ? tokenizer.range(item->value()) : item->error().range();
    EXPECT_EQ(r.source, range.source);
    std::string head = *item ? std::to_string(static_cast<int>(item->value().kind)) + " " +
                                   tokenizer.token(item->value()).display()
                             : "error " + item->error().message();
    items.push_back(head + " @" + std::to_string(r.start) + ".." + std::to_string(r.end));
  }
  // Calling next() again after the end must be harmless and give nothing again.
  EXPECT_FALSE(tokenizer.next().has_value()) << "the end repeats";
  // The offset reaches the end of the range even when the last item was an error or white space
  // followed.
  EXPECT_EQ(tokenizer.offset(), range.end);
  return items;
}

std::vector<std::string> scan(std::string text) {
  return scan_range(DocumentRange::whole(test_support::kept_document(std::move(text))));
}

using Items = std::vector<std::string>;

// White space is skipped by whole characters, including those outside ASCII. The five in the last
// case take 2 + 2 + 3 + 3 + 3 = 13 bytes, and one plain space brings the digit to offset 14.
TEST(TokenizerTest, NothingInEmptyOrWhiteText) {
  EXPECT_EQ(scan(""), Items{});
  EXPECT_EQ(scan(" \t\r\n\v\f"), Items{});
  // U+0085, U+00A0, U+2003, U+2028, U+3000 and U+FEFF-free Unicode spaces.
  EXPECT_EQ(scan("\xC2\x85\xC2\xA0\xE2\x80\x83\xE2\x80\xA8\xE3\x80\x80 1"), Items{"3 1 @14..15"});
}

TEST(TokenizerTest, OperatorsAndPunctuation) {
  // The leading numbers are TokenKind values, so reordering that enum changes these expectations.
  // Two-character operators win over their first character: <= is one token of kind 9, not kind 7
  // and an error.
  EXPECT_EQ(scan("== != < > <= >= && || + - * ! . ( ) [ ] { } : ,"),
            (Items{"5 == @0..2",  "6 != @3..5",  "7 < @6..7",   "8 > @8..9",   "9 <= @10..12",
                   "10 >= @13..15", "11 && @16..18", "12 || @19..21", "13 + @22..23",
                   "14 - @24..25", "15 * @26..27", "16 ! @28..29", "17 . @30..31",
                   "18 ( @32..33", "19 ) @34..35", "20 [ @36..37", "21 ] @38..39",
                   "22 { @40..41", "23 } @42..43", "24 : @44..45", "25 , @46..47"}));
  // No spaces are needed between tokens, and a ! without a following = stands alone.
  EXPECT_EQ(scan("!a<=b"), (Items{"16 ! @0..1", "0 a @1..2", "9 <= @2..4", "0 b @4..5"}));
}

TEST(TokenizerTest, ResumesBehindAFailedToken) {
  EXPECT_EQ(scan("a==b"), (Items{"0 a @0..1", "5 == @1..3", "0 b @3..4"}));
  // A lone = is an error of one byte, and the next call starts right behind it, so b is still
  // found.
  EXPECT_EQ(scan("a=b"),
            (Items{"0 a @0..1", "error Expected '==' but got '=' @1..2", "0 b @2..3"}));
  EXPECT_EQ(scan("a & b"),
            (Items{"0 a @0..1", "error Unexpected character: '&' @2..3", "0 b @4..5"}));
  EXPECT_EQ(scan("a|b"), (Items{"0 a @0..1", "error Unexpected character: '|' @1..2", "0 b @2..3"}));
  EXPECT_EQ(scan("a # }"),
            (Items{"0 a @0..1", "error Unexpected character: '#' @2..3", "23 } @4..5"}));
  // The run of digits is consumed as a whole, so one mistake gives one error instead of leftover
  // number tokens.
  EXPECT_EQ(scan("007 }"), (Items{"error Invalid number format @0..3", "23 } @4..5"}));
  // The error covers both bytes of the character; resuming after the first would start the next
  // scan in the middle of it.
  EXPECT_EQ(scan("\xC3\xA9x"), (Items{"error Unexpected character: '\xC3\xA9' @0..2", "0 x @2..3"}));
}

TEST(TokenizerTest, UnexpectedCharacters) {
  for (const char* c : {"'", "\\", "$", "%", "/", ";", "?", "@", "^", "`", "~", "\x01"}) {
    SCOPED_TRACE(c);
    EXPECT_EQ(scan(c), Items{"error Unexpected character: '" + std::string(c) + "' @0..1"});
  }
}

TEST(TokenizerTest, KeywordsAndIdentifiers) {
  // The words true and false both have kind 2 and differ by value; the type names run from 27 to
  // 33.
  EXPECT_EQ(scan("in true false String Int Float Bool TrustedHTML Array Record"),
            (Items{"26 in @0..2", "2 true @3..7", "2 false @8..13", "27 String @14..20",
                   "28 Int @21..24", "29 Float @25..30", "30 Bool @31..35",
                   "31 TrustedHTML @36..47", "32 Array @48..53", "33 Record @54..60"}));
  // Keywords match by case and as whole words, so trueish and in_x stay identifiers. A leading
  // underscore is fine here, unlike in property names.
  EXPECT_EQ(scan("True BOOL int string trueish in_x _x1"),
            (Items{"0 True @0..4", "0 BOOL @5..9", "0 int @10..13", "0 string @14..20",
                   "0 trueish @21..28", "0 in_x @29..33", "0 _x1 @34..37"}));
  // A number ends where its digits do, and the letter behind it starts a token of its own.
  EXPECT_EQ(scan("1x"), (Items{"3 1 @0..1", "0 x @1..2"}));
  EXPECT_EQ(scan("a-b"), (Items{"0 a @0..1", "14 - @1..2", "0 b @2..3"}));
}

TEST(TokenizerTest, Numbers) {
  struct Case {
    const char* text;
    const char* item;
  };
  // Digits without a point give an int (kind 3) up to 9223372036854775807; one more no longer fits
  // in 64 signed bits and becomes a float (kind 4), shown with its shortest digits. Values around
  // 2^31 and 2^32 are listed because storage changes at 2^31. A leading zero spoils the whole
  // number, fraction included, as 01.5 at 0..4 shows.
  const Case cases[] = {
      {"0", "3 0 @0..1"},
      {"42", "3 42 @0..2"},
      {"2147483647", "3 2147483647 @0..10"},
      {"2147483648", "3 2147483648 @0..10"},
      {"4294967296", "3 4294967296 @0..10"},
      {"1.50", "4 1.5 @0..4"},
      {"2.0", "4 2 @0..3"},
      {"0.1", "4 0.1 @0..3"},
      {"0.30000000000000004", "4 0.30000000000000004 @0..19"},
      {"0.000001", "4 0.000001 @0..8"},
      {"123456789.125", "4 123456789.125 @0..13"},
      {"9223372036854775807", "3 9223372036854775807 @0..19"},
      {"9223372036854775808", "4 9223372036854776000 @0..19"},
      {"100000000000000000000000", "4 100000000000000000000000 @0..24"},
      {"007", "error Invalid number format @0..3"},
      {"00", "error Invalid number format @0..2"},
      {"01.5", "error Invalid number format @0..4"},
      {"1.", "error Invalid number format @0..2"},
      {"0.", "error Invalid number format @0..2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(scan(c.text), Items{c.item});
  }
  // The sign is an operator token of its own, so the number read here is 1.
  EXPECT_EQ(scan("-1"), (Items{"14 - @0..1", "3 1 @1..2"}));
  // The error takes the point with it, which is why x follows directly and no . token appears.
  EXPECT_EQ(scan("1.x"), (Items{"error Invalid number format @0..2", "0 x @2..3"}));
  // A number takes one fraction at most, so the second point becomes a separate token.
  EXPECT_EQ(scan("1.5.2"), (Items{"4 1.5 @0..3", "17 . @3..4", "3 2 @4..5"}));
}

// Ints from 2^31 on and floats keep their values beside the tokens; every
// token reads its own.
TEST(TokenizerTest, ManyLargeNumbersKeepTheirValues) {
  std::string text;
  Items expected;
  // Each round adds an int of at least 2^31, a float and a small int, so stored and inline values
  // alternate and a slip in looking them up would show. Round 0 writes 2147483648, 0.25 and 0.
  for (int i = 0; i < 300; ++i) {
    const std::string wide = std::to_string(2147483648LL + 1000003LL * i);
    // A quarter is exact in binary, so the display text equals the text written.
    const std::string fraction = std::to_string(i) + ".25";
    const std::string small = std::to_string(i);
    for (const std::string* item : {&wide, &fraction, &small}) {
      const std::size_t start = text.size();
      text += *item;
      // Comparing addresses tells which of the three strings this is.
      const char* kind = item == &fraction ? "4 " : "3 ";
      expected.push_back(kind + *item + " @" + std::to_string(start) + ".." +
                         std::to_string(text.size()));
      // The space comes after the end was recorded, so it is not part of the expected range.
      text += ' ';
    }
  }
  EXPECT_EQ(scan(text), expected);
}

TEST(TokenizerTest, NumbersBeyondTheDoubleRange) {
  // 309 nines come to about 1e309, above the largest double of about 1.8e308.
  EXPECT_EQ(scan(std::string(309, '9')), Items{"error Invalid number format @0..309"});
  // 1e308 written out has 309 digits: too large for an int, yet finite as a double.
  std::string largest = "1" + std::string(308, '0');
  EXPECT_EQ(scan(largest), Items{"4 " + largest + " @0..309"});
  // Below the smallest double the value rounds to zero; that is no error.
  EXPECT_EQ(scan("0." + std::string(400, '0') + "1"), Items{"4 0 @0..403"});
}

TEST(TokenizerTest, StringLiterals) {
  EXPECT_EQ(scan("\"\""), Items{"1 \"\" @0..2"});
  // The brace inside the quotes belongs to the string; the one after them is a token.
  EXPECT_EQ(scan("\"a}b\" }"), (Items{"1 \"a}b\" @0..5", "23 } @6..7"}));
  // No escapes: a backslash before the quote is the value's last character.
  EXPECT_EQ(scan(R"("a\" b")"), (Items{R"(1 "a\" @0..4)", "0 b @5..6",
                                      "error Unterminated string literal @6..7"}));
  // A string may run over a line break and hold multibyte characters.
  EXPECT_EQ(scan("\"line\nnext \xC3\xA9\""), Items{"1 \"line\nnext \xC3\xA9\" @0..14"});
  // The error reaches from the opening quote to the end of the range, so nothing is left to scan.
  EXPECT_EQ(scan("\"abc"), Items{"error Unterminated string literal @0..4"});
  EXPECT_EQ(scan("x \""), (Items{"0 x @0..1", "error Unterminated string literal @2..3"}));
}

// The values read back through the tokenizer, in a range that starts and
// ends inside its document.
TEST(TokenizerTest, ValuesOfTokens) {
  auto doc = DocumentInfo::create("<p {x_1 \"\xC3\xA9 \xE2\x82\xAC\" 3000000000 17 0.5 false true}>");
  // The range begins at x, offset 4, and leaves out the closing }>, so the braces never reach the
  // tokenizer.
  Tokenizer tokenizer(DocumentRange(doc, 4, doc->text().size() - 2));
  std::vector<RangedToken> tokens;
  while (auto item = tokenizer.next()) {
    ASSERT_TRUE(*item);
    tokens.push_back(item->value());
  }
  ASSERT_EQ(tokens.size(), 7u);
  EXPECT_EQ(tokenizer.text(tokens[0]), "x_1");
  EXPECT_EQ(tokenizer.range(tokens[0]), DocumentRange(doc, 4, 7));
  // string_value drops the quotes that text keeps.
  EXPECT_EQ(tokenizer.string_value(tokens[1]), "\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(tokenizer.text(tokens[1]), "\"\xC3\xA9 \xE2\x82\xAC\"");
  EXPECT_EQ(tokenizer.int_value(tokens[2]), 3000000000);
  EXPECT_EQ(tokenizer.int_value(tokens[3]), 17);
  EXPECT_EQ(tokenizer.float_value(tokens[4]), 0.5);
  EXPECT_FALSE(tokenizer.bool_value(tokens[5]));
  EXPECT_TRUE(tokenizer.bool_value(tokens[6]));
  // Token ends are document offsets too, not counted from the start of the range.
  EXPECT_EQ(tokens[6].end, doc->text().size() - 2);
  EXPECT_EQ(tokenizer.token(tokens[1]), Token(Token::StringLiteral{"\xC3\xA9 \xE2\x82\xAC"}));
  EXPECT_EQ(tokenizer.token(tokens[2]), Token(Token::IntLiteral{3000000000}));
}

TEST(TokenizerTest, ReadsOnlyItsRange) {
  auto doc = DocumentInfo::create("{a} b");
  Tokenizer tokenizer(DocumentRange(doc, 1, 2));
  auto item = tokenizer.next();
  ASSERT_TRUE(item && *item);
  EXPECT_EQ(tokenizer.token(item->value()), Token(Token::Identifier{DocumentRange(doc, 1, 2)}));
  EXPECT_FALSE(tokenizer.next().has_value());
  EXPECT_EQ(tokenizer.offset(), 2u);
  // The placeholder range of no document holds no tokens.
  EXPECT_FALSE(Tokenizer(DocumentRange()).next().has_value());
}

// Every scan stops at the range's end though the document goes on: words,
// digits, a second '=' and a closing quote beyond it are not read.
TEST(TokenizerTest, StopsAtTheRangeEndInsideAToken) {
  struct Case {
    const char* text;
    std::uint64_t end;
    Items items;
  };
  // A cut can change what a token is: 12.5 cut to 12. is an error, but cut to 12 it is a valid
  // int. In the last case the literal is split before b because the hex escape would otherwise
  // take b as a further digit.
  const Case cases[] = {
      {"abc", 2, {"0 ab @0..2"}},
      {"12.5", 3, {"error Invalid number format @0..3"}},
      {"12.5", 2, {"3 12 @0..2"}},
      {"a==b", 2, {"0 a @0..1", "error Expected '==' but got '=' @1..2"}},
      {"<=", 1, {"7 < @0..1"}},
      {"\"ab\"", 3, {"error Unterminated string literal @0..3"}},
      {"a \xE3\x80\x80" "b", 5, {"0 a @0..1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(scan_range(DocumentRange(test_support::kept_document(c.text), 0, c.end)), c.items);
  }
}

}  // namespace
}  // namespace tokenizer_test
}  // namespace xel::tokenizer
