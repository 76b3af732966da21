/*
 * Checks the Token value type apart from any scanning: equality, display text, bracket pairing and
 * the mapping between words, kinds and tokens. Tokens are built directly from their alternatives,
 * with a payload such as a number or a document range, or through Token::bare for the kinds that
 * carry none. Misuse, such as asking a comma for its opposite, must raise
 * base::InvariantViolation.
 */
#include "xel/token.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"

namespace xel::token {
namespace token_test {
namespace {

using document::DocumentInfo;
using document::DocumentRange;

TEST(TokenTest, EqualityComparesKindAndPayload) {
  auto doc = DocumentInfo::create("abc abc abd");
  // Identifiers compare by the text their range covers, not by position: 0..3 and 4..7 both read
  // abc and are equal, while 8..11 reads abd.
  Token first = Token::Identifier{DocumentRange(doc, 0, 3)};
  EXPECT_EQ(first, Token(Token::Identifier{DocumentRange(doc, 4, 7)}));
  EXPECT_NE(first, Token(Token::Identifier{DocumentRange(doc, 8, 11)}));
  EXPECT_EQ(Token(Token::FloatLiteral{1.5}), Token(Token::FloatLiteral{1.5}));
  EXPECT_NE(Token(Token::FloatLiteral{1.5}), Token(Token::FloatLiteral{2.5}));
  // The same number in a different kind is a different token.
  EXPECT_NE(Token(Token::IntLiteral{1}), Token(Token::FloatLiteral{1}));
  EXPECT_EQ(Token(Token::StringLiteral{"x"}), Token(Token::StringLiteral{"x"}));
  EXPECT_NE(Token(Token::BooleanLiteral{true}), Token(Token::BooleanLiteral{false}));
  EXPECT_EQ(Token(Token::Comma{}), Token(Token::Comma{}));
  EXPECT_NE(Token(Token::Comma{}), Token(Token::Colon{}));
}

TEST(TokenTest, DisplayTexts) {
  // The payload is two characters, a backslash and an n; display() adds the quotes and escapes
  // nothing.
  EXPECT_EQ(Token(Token::StringLiteral{"\\n"}).display(), "\"\\n\"");
  EXPECT_EQ(Token(Token::IntLiteral{-12}).display(), "-12");
  EXPECT_EQ(Token(Token::FloatLiteral{2.0}).display(), "2");
  EXPECT_EQ(Token(Token::FloatLiteral{1e21}).display(), "1000000000000000000000");
  EXPECT_EQ(Token(Token::FloatLiteral{-0.25}).display(), "-0.25");
  EXPECT_EQ(Token(Token::BooleanLiteral{false}).display(), "false");
  EXPECT_EQ(Token(Token::LogicalOr{}).display(), "||");
  EXPECT_EQ(Token(Token::TypeTrustedHTML{}).display(), "TrustedHTML");
  EXPECT_EQ(Token(Token::TypeRecord{}).display(), "Record");
}

TEST(TokenTest, FloatsShowTheShortestRoundTripDigitsWithoutExponent) {
  struct Case {
    double value;
    std::string text;
  };
  // The digits are the fewest that read back as the same double, padded with zeros up to the
  // decimal point. So 2^63, 9223372036854775808, gives the 16 digits 9223372036854776 and then
  // three zeros.
  const Case cases[] = {
      {2.0, "2"},
      {0.0, "0"},
      {1.5, "1.5"},
      {123.456, "123.456"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e23, "100000000000000000000000"},
      {9223372036854775808.0, "9223372036854776000"},
      {1e-7, "0.0000001"},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {-1e21, "-1000000000000000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_float(c.value), c.text);
  }
}

TEST(TokenTest, OppositeToken) {
  EXPECT_EQ(Token(Token::LeftParen{}).opposite_token(), Token(Token::RightParen{}));
  EXPECT_EQ(Token(Token::LeftBracket{}).opposite_token(), Token(Token::RightBracket{}));
  EXPECT_EQ(Token(Token::LeftBrace{}).opposite_token(), Token(Token::RightBrace{}));
  // The message is checked as well as the type, so the exception is caught by hand; FAIL() is
  // reached when nothing was thrown.
  try {
    (void)Token(Token::Comma{}).opposite_token();
    FAIL() << "no invariant violation";
  } catch (const base::InvariantViolation& e) {
    EXPECT_STREQ(e.what(), "matching_closing_token called on ,");
  }
}

TEST(TokenTest, BareTokensOfTheKindsWithoutPayload) {
  // The loop relies on the kinds without payload lying side by side from Eq to TypeRecord, and on
  // TokenKind values being equal to the variant indexes.
  for (std::size_t index = Token::index_of<Token::Eq>; index <= Token::index_of<Token::TypeRecord>;
       ++index) {
    Token token = Token::bare(static_cast<TokenKind>(index));
    EXPECT_EQ(token.index(), index);
    EXPECT_EQ(token.token_kind(), static_cast<TokenKind>(index));
  }
  EXPECT_EQ(Token::bare(TokenKind::Colon).display(), ":");
  for (TokenKind kind : {TokenKind::Identifier, TokenKind::StringLiteral, TokenKind::BooleanLiteral,
                         TokenKind::IntLiteral, TokenKind::FloatLiteral}) {
    EXPECT_THROW((void)Token::bare(kind), base::InvariantViolation);
  }
  try {
    (void)Token::bare(TokenKind::IntLiteral);
    FAIL() << "no invariant violation";
  } catch (const base::InvariantViolation& e) {
    EXPECT_STREQ(e.what(), "a token with a payload made bare: IntLiteral");
  }
}

TEST(TokenTest, KeywordsAreTheWordsOfTheirKinds) {
  struct Case {
    std::string_view word;
    TokenKind kind;
  };
  // Matching is by whole word and case. true is no keyword here, although the tokenizer makes a
  // boolean literal of it, and Boolean stays an identifier because the type is spelled Bool.
  const Case cases[] = {
      {"in", TokenKind::In},           {"String", TokenKind::TypeString},
      {"Int", TokenKind::TypeInt},     {"Float", TokenKind::TypeFloat},
      {"Bool", TokenKind::TypeBoolean}, {"TrustedHTML", TokenKind::TypeTrustedHTML},
      {"Array", TokenKind::TypeArray}, {"Record", TokenKind::TypeRecord},
      {"record", TokenKind::Identifier}, {"Boolean", TokenKind::Identifier},
      {"true", TokenKind::Identifier}, {"inn", TokenKind::Identifier},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(keyword_kind(c.word), c.kind);
    // Identifier carries a payload, so Token::bare would throw for it.
    if (c.kind != TokenKind::Identifier) {
      EXPECT_EQ(Token::bare(c.kind).display(), c.word);
    }
  }
  // This is the enumerator's name, not the spelling: TypeRecord here, where display() gives
  // Record.
  EXPECT_EQ(token_kind_name(TokenKind::Identifier), "Identifier");
  EXPECT_EQ(token_kind_name(TokenKind::GreaterThanOrEqual), "GreaterThanOrEqual");
  EXPECT_EQ(token_kind_name(TokenKind::TypeRecord), "TypeRecord");
}

}  // namespace
}  // namespace token_test
}  // namespace xel::token
