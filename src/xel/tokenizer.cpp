#include "xel/tokenizer.hpp"

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/common.hpp"

namespace xel::tokenizer {

using document::DocumentRange;
using parse_error::ParseError;
using token::Token;
using token::TokenKind;

namespace {

bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_word_char(char32_t c) { return is_ascii_letter(c) || is_digit(c) || c == U'_'; }

// A word's kind and payload (a boolean's value): the literals, the
// keywords, and identifiers for the remaining words.
std::pair<TokenKind, std::uint32_t> word_kind(std::string_view word) {
  if (word == "true") return {TokenKind::BooleanLiteral, 1};
  if (word == "false") return {TokenKind::BooleanLiteral, 0};
  return {token::keyword_kind(word), 0};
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
    const base::DecodedChar decoded = base::decode_utf8(text_, offset_);
    if (!is_white_space(decoded.code_point)) break;
    offset_ += decoded.length;
  }
  if (offset_ >= end_) return std::nullopt;
  const std::uint64_t start = offset_;
  const auto byte = static_cast<unsigned char>(text_[start]);
  if (byte >= 0x80) {
    // No token begins with a character beyond ASCII.
    const base::DecodedChar decoded = base::decode_utf8(text_, start);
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
  auto one_or_two = [&](char32_t second, TokenKind two, TokenKind one) -> RangedToken {
    return made(next_is(second) ? two : one, start);
  };
  // Two characters or an error at the first.
  auto pair_or_error = [&](TokenKind two, auto error) -> ParseResult<RangedToken> {
    if (next_is(c)) return made(two, start);
    return ParseError(error(range(start, offset_)));
  };
  auto one = [&](TokenKind kind) -> ParseResult<RangedToken> { return made(kind, start); };
  auto unexpected = [c](DocumentRange r) { return ParseError::UnexpectedCharacter{std::move(r), c}; };

  switch (c) {
    case U'!': return one_or_two(U'=', TokenKind::NotEq, TokenKind::Not);
    case U'<': return one_or_two(U'=', TokenKind::LessThanOrEqual, TokenKind::LessThan);
    case U'>': return one_or_two(U'=', TokenKind::GreaterThanOrEqual, TokenKind::GreaterThan);
    case U'=':
      return pair_or_error(TokenKind::Eq, [](DocumentRange r) {
        return ParseError::ExpectedDoubleEqButGotSingleEq{std::move(r)};
      });
    case U'&': return pair_or_error(TokenKind::LogicalAnd, unexpected);
    case U'|': return pair_or_error(TokenKind::LogicalOr, unexpected);
    case U'+': return one(TokenKind::Plus);
    case U'-': return one(TokenKind::Minus);
    case U'*': return one(TokenKind::Multiply);
    case U'.': return one(TokenKind::Dot);
    case U'(': return one(TokenKind::LeftParen);
    case U')': return one(TokenKind::RightParen);
    case U'[': return one(TokenKind::LeftBracket);
    case U']': return one(TokenKind::RightBracket);
    case U'{': return one(TokenKind::LeftBrace);
    case U'}': return one(TokenKind::RightBrace);
    case U':': return one(TokenKind::Colon);
    case U',': return one(TokenKind::Comma);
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
  skip_bytes([](unsigned char b) { return b != '"'; });
  if (offset_ < end_) {
    ++offset_;
    return made(TokenKind::StringLiteral, start);
  }
  return ParseError(ParseError::UnterminatedStringLiteral{range(start, offset_)});
}

RangedToken Tokenizer::word(std::uint64_t start) {
  skip_bytes([](unsigned char b) { return is_word_char(b); });
  const auto [kind, payload] = word_kind(text_.substr(start, offset_ - start));
  return made(kind, start, payload);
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
  const std::string_view text = text_.substr(start, offset_ - start);
  auto invalid = [&] { return ParseError(ParseError::InvalidNumberFormat{range(start, offset_)}); };
  if (!is_json_number(text)) return invalid();
  // Every table entry stands for at least ten bytes of text (three for a
  // float), so the indices of a text with 32-bit offsets fit their payloads.
  if (!has_point) {
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && ptr == text.data() + text.size()) {
      if (value < RangedToken::kWideInt) {
        return made(TokenKind::IntLiteral, start, static_cast<std::uint32_t>(value));
      }
      wide_ints_.push_back(value);
      return made(TokenKind::IntLiteral, start,
                  RangedToken::kWideInt + static_cast<std::uint32_t>(wide_ints_.size() - 1));
    }
    // Beyond the signed 64-bit range: the value as a double.
  }
  std::optional<double> value = to_double(text);
  if (!value) return invalid();
  floats_.push_back(*value);
  return made(TokenKind::FloatLiteral, start, static_cast<std::uint32_t>(floats_.size() - 1));
}

Token Tokenizer::token(const RangedToken& t) const {
  switch (t.kind) {
    case TokenKind::Identifier: return Token::Identifier{range(t)};
    case TokenKind::StringLiteral: return Token::StringLiteral{std::string(string_value(t))};
    case TokenKind::BooleanLiteral: return Token::BooleanLiteral{bool_value(t)};
    case TokenKind::IntLiteral: return Token::IntLiteral{int_value(t)};
    case TokenKind::FloatLiteral: return Token::FloatLiteral{float_value(t)};
    default: return Token::bare(t.kind);
  }
}

}  // namespace xel::tokenizer
