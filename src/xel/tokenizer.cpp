#include "xel/tokenizer.hpp"

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>

#include "base/common.hpp"

namespace xel::tokenizer {

using document::DocumentRange;
using parse_error::ParseError;
using token::Token;

namespace {

bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_word_char(char32_t c) { return is_ascii_letter(c) || is_digit(c) || c == U'_'; }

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

Tokenizer::Tokenizer(const DocumentRange& range)
    : source_(range.source),
      text_(range.source ? std::string_view(range.source->text()) : std::string_view()),
      offset_(range.start),
      end_(range.end) {}

DocumentRange Tokenizer::range(std::uint64_t start, std::uint64_t end) const {
  return DocumentRange(source_, start, end);
}

template <typename Test>
void Tokenizer::skip_bytes(Test test) {
  while (offset_ < end_ && test(static_cast<unsigned char>(text_[offset_]))) ++offset_;
}

std::optional<ParseResult<RangedToken>> Tokenizer::next() {
  // White space: ASCII bytes directly, other characters decoded (the
  // White_Space set holds a few beyond ASCII).
  while (offset_ < end_) {
    const auto byte = static_cast<unsigned char>(text_[offset_]);
    if (byte < 0x80) {
      if (!is_white_space(byte)) break;
      ++offset_;
      continue;
    }
    const common::DecodedChar decoded = common::decode_utf8(text_, offset_);
    if (!is_white_space(decoded.code_point)) break;
    offset_ += decoded.length;
  }
  if (offset_ >= end_) return std::nullopt;
  const std::uint64_t start = offset_;
  const auto byte = static_cast<unsigned char>(text_[start]);
  if (byte >= 0x80) {
    // No token begins with a character beyond ASCII.
    const common::DecodedChar decoded = common::decode_utf8(text_, start);
    offset_ += decoded.length;
    return ParseError(ParseError::UnexpectedCharacter{range(start, offset_), decoded.code_point});
  }
  ++offset_;
  const char32_t c = byte;

  auto next_is = [&](char32_t wanted) {
    if (offset_ < end_ && static_cast<unsigned char>(text_[offset_]) == wanted) {
      ++offset_;
      return true;
    }
    return false;
  };
  // One character, or two when `second` follows.
  auto one_or_two = [&](char32_t second, Token two, Token one) -> RangedToken {
    if (next_is(second)) return {std::move(two), range(start, offset_)};
    return {std::move(one), range(start, offset_)};
  };
  // Two characters or an error at the first.
  auto pair_or_error = [&](Token two, auto error) -> ParseResult<RangedToken> {
    if (next_is(c)) return RangedToken{std::move(two), range(start, offset_)};
    return ParseError(error(range(start, offset_)));
  };
  auto one = [&](Token token) -> ParseResult<RangedToken> {
    return RangedToken{std::move(token), range(start, offset_)};
  };
  auto unexpected = [c](DocumentRange r) { return ParseError::UnexpectedCharacter{std::move(r), c}; };

  switch (c) {
    case U'!': return one_or_two(U'=', Token::NotEq{}, Token::Not{});
    case U'<': return one_or_two(U'=', Token::LessThanOrEqual{}, Token::LessThan{});
    case U'>': return one_or_two(U'=', Token::GreaterThanOrEqual{}, Token::GreaterThan{});
    case U'=':
      return pair_or_error(Token::Eq{}, [](DocumentRange r) {
        return ParseError::ExpectedDoubleEqButGotSingleEq{std::move(r)};
      });
    case U'&': return pair_or_error(Token::LogicalAnd{}, unexpected);
    case U'|': return pair_or_error(Token::LogicalOr{}, unexpected);
    case U'+': return one(Token::Plus{});
    case U'-': return one(Token::Minus{});
    case U'*': return one(Token::Multiply{});
    case U'.': return one(Token::Dot{});
    case U'(': return one(Token::LeftParen{});
    case U')': return one(Token::RightParen{});
    case U'[': return one(Token::LeftBracket{});
    case U']': return one(Token::RightBracket{});
    case U'{': return one(Token::LeftBrace{});
    case U'}': return one(Token::RightBrace{});
    case U':': return one(Token::Colon{});
    case U',': return one(Token::Comma{});
    case U'"': return string_literal(start);
    default: break;
  }
  if (is_ascii_letter(c) || c == U'_') return word(start);
  if (is_digit(c)) return number(start);
  return ParseError(unexpected(range(start, offset_)));
}

ParseResult<RangedToken> Tokenizer::string_literal(std::uint64_t start) {
  // No escapes: the value is the text up to the next quotation mark. A
  // quotation mark byte never occurs inside a multi-byte character.
  const std::uint64_t value_start = offset_;
  skip_bytes([](unsigned char b) { return b != '"'; });
  std::string value(text_.substr(value_start, offset_ - value_start));
  if (offset_ < end_) {
    ++offset_;
    return RangedToken{Token::StringLiteral{std::move(value)}, range(start, offset_)};
  }
  return ParseError(ParseError::UnterminatedStringLiteral{range(start, offset_)});
}

RangedToken Tokenizer::word(std::uint64_t start) {
  skip_bytes([](unsigned char b) { return is_word_char(b); });
  DocumentRange r = range(start, offset_);
  if (std::optional<Token> kw = keyword(r.as_str())) return {std::move(*kw), std::move(r)};
  return {Token::Identifier{r}, r};
}

ParseResult<RangedToken> Tokenizer::number(std::uint64_t start) {
  auto take_digits = [&] { skip_bytes([](unsigned char b) { return is_digit(b); }); };
  take_digits();
  bool has_point = false;
  if (offset_ < end_ && text_[offset_] == '.') {
    has_point = true;
    ++offset_;
    take_digits();
  }
  DocumentRange r = range(start, offset_);
  std::string_view text = r.as_str();
  if (!is_json_number(text)) return ParseError(ParseError::InvalidNumberFormat{r});
  if (!has_point) {
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && ptr == text.data() + text.size()) {
      return RangedToken{Token::IntLiteral{value}, r};
    }
    // Beyond the signed 64-bit range: the value as a double.
  }
  std::optional<double> value = to_double(text);
  if (!value) return ParseError(ParseError::InvalidNumberFormat{r});
  return RangedToken{Token::FloatLiteral{*value}, r};
}

}  // namespace xel::tokenizer
