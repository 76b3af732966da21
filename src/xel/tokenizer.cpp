#include "xel/tokenizer.hpp"

#include <charconv>
#include <string_view>
#include <system_error>

namespace xel::tokenizer {

using document::DocumentRange;
using parse_error::ParseError;
using token::Token;

namespace {

bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_word_char(char32_t c) { return is_ascii_letter(c) || is_digit(c) || c == U'_'; }

// A test on the next character for `DocumentCursor::next_if`.
template <typename Test>
auto char_test(Test test) {
  return [test](const DocumentRange& r) { return test(r.ch()); };
}
auto is_char(char32_t wanted) {
  return char_test([wanted](char32_t c) { return c == wanted; });
}

DocumentRange span(const DocumentRange& first, std::uint64_t end) {
  return DocumentRange(first.source, first.start, end);
}

std::optional<Token> keyword(std::string_view word) {
  if (word == "in") return Token::In{};
  if (word == "true") return Token::BooleanLiteral{true};
  if (word == "false") return Token::BooleanLiteral{false};
  if (word == "String") return Token::TypeString{};
  if (word == "Int") return Token::TypeInt{};
  if (word == "Float") return Token::TypeFloat{};
  if (word == "Bool") return Token::TypeBoolean{};
  if (word == "TrustedHTML") return Token::TypeTrustedHTML{};
  if (word == "Array") return Token::TypeArray{};
  if (word == "Record") return Token::TypeRecord{};
  return std::nullopt;
}

// The JSON number grammar restricted to what the tokenizer collects (digits,
// optionally a point and digits): no leading zero before further digits, at
// least one digit after a point.
bool is_json_number(std::string_view text) {
  std::size_t point = text.find('.');
  std::string_view integral = text.substr(0, point);
  if (integral.size() > 1 && integral[0] == '0') return false;
  return point == std::string_view::npos || point + 1 < text.size();
}

// The double nearest to a literal; nothing when it is beyond the double
// range. A value below the smallest double reads as zero, as JSON readers do.
std::optional<double> to_double(std::string_view text) {
  double value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range && text.front() == '0') return 0.0;
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

Tokenizer::Tokenizer(const DocumentRange& range) : cursor_(range) {}

std::optional<ParseResult<RangedToken>> Tokenizer::next() {
  while (cursor_.next_if(char_test(is_white_space))) {
  }
  std::optional<DocumentRange> first = cursor_.next();
  if (!first) return std::nullopt;
  const DocumentRange& r = *first;
  char32_t c = r.ch();

  // One character, or two when `second` follows.
  auto one_or_two = [&](char32_t second, Token two, Token one) -> RangedToken {
    if (std::optional<DocumentRange> next = cursor_.next_if(is_char(second))) {
      return {std::move(two), span(r, next->end)};
    }
    return {std::move(one), r};
  };
  // Two characters or an error at the first.
  auto pair_or_error = [&](Token two, ParseError error) -> ParseResult<RangedToken> {
    if (std::optional<DocumentRange> next = cursor_.next_if(is_char(c))) {
      return RangedToken{std::move(two), span(r, next->end)};
    }
    return error;
  };

  switch (c) {
    case U'!': return one_or_two(U'=', Token::NotEq{}, Token::Not{});
    case U'<': return one_or_two(U'=', Token::LessThanOrEqual{}, Token::LessThan{});
    case U'>': return one_or_two(U'=', Token::GreaterThanOrEqual{}, Token::GreaterThan{});
    case U'=': return pair_or_error(Token::Eq{}, ParseError::ExpectedDoubleEqButGotSingleEq{r});
    case U'&': return pair_or_error(Token::LogicalAnd{}, ParseError::UnexpectedCharacter{r, c});
    case U'|': return pair_or_error(Token::LogicalOr{}, ParseError::UnexpectedCharacter{r, c});
    case U'+': return RangedToken{Token::Plus{}, r};
    case U'-': return RangedToken{Token::Minus{}, r};
    case U'*': return RangedToken{Token::Multiply{}, r};
    case U'.': return RangedToken{Token::Dot{}, r};
    case U'(': return RangedToken{Token::LeftParen{}, r};
    case U')': return RangedToken{Token::RightParen{}, r};
    case U'[': return RangedToken{Token::LeftBracket{}, r};
    case U']': return RangedToken{Token::RightBracket{}, r};
    case U'{': return RangedToken{Token::LeftBrace{}, r};
    case U'}': return RangedToken{Token::RightBrace{}, r};
    case U':': return RangedToken{Token::Colon{}, r};
    case U',': return RangedToken{Token::Comma{}, r};
    case U'"': return string_literal(r);
    default: break;
  }
  if (is_ascii_letter(c) || c == U'_') return word(r);
  if (is_digit(c)) return number(r);
  return ParseError(ParseError::UnexpectedCharacter{r, c});
}

ParseResult<RangedToken> Tokenizer::string_literal(const DocumentRange& quote) {
  // No escapes: the value is the text up to the next quotation mark.
  std::uint64_t end = quote.end;
  while (std::optional<DocumentRange> c = cursor_.next_if(char_test([](char32_t ch) {
           return ch != U'"';
         }))) {
    end = c->end;
  }
  std::string value(DocumentRange(quote.source, quote.end, end).as_str());
  if (std::optional<DocumentRange> closing = cursor_.next()) {
    return RangedToken{Token::StringLiteral{std::move(value)}, span(quote, closing->end)};
  }
  return ParseError(ParseError::UnterminatedStringLiteral{span(quote, end)});
}

RangedToken Tokenizer::word(const DocumentRange& first) {
  std::uint64_t end = first.end;
  while (std::optional<DocumentRange> c = cursor_.next_if(char_test(is_word_char))) end = c->end;
  DocumentRange range = span(first, end);
  if (std::optional<Token> kw = keyword(range.as_str())) return {std::move(*kw), range};
  return {Token::Identifier{range}, range};
}

ParseResult<RangedToken> Tokenizer::number(const DocumentRange& first) {
  std::uint64_t end = first.end;
  auto take_digits = [&] {
    while (std::optional<DocumentRange> c = cursor_.next_if(char_test(is_digit))) end = c->end;
  };
  take_digits();
  bool has_point = false;
  if (std::optional<DocumentRange> point = cursor_.next_if(is_char(U'.'))) {
    has_point = true;
    end = point->end;
    take_digits();
  }
  DocumentRange range = span(first, end);
  std::string_view text = range.as_str();
  if (!is_json_number(text)) return ParseError(ParseError::InvalidNumberFormat{range});
  if (!has_point) {
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && ptr == text.data() + text.size()) {
      return RangedToken{Token::IntLiteral{value}, range};
    }
    // Beyond the signed 64-bit range: the value as a double.
  }
  std::optional<double> value = to_double(text);
  if (!value) return ParseError(ParseError::InvalidNumberFormat{range});
  return RangedToken{Token::FloatLiteral{*value}, range};
}

}  // namespace xel::tokenizer
