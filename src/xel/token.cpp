#include "xel/token.hpp"

#include <charconv>
#include <ostream>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/error.hpp"

namespace xel::token {

namespace {

// Display texts of the bare kinds, indexed by kind number; the first five
// kinds carry a payload and are displayed from it.
constexpr const char* kBareDisplay[] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, "==", "!=", "<", ">", "<=", ">=", "&&", "||",
    "+",     "-",     "*",     "!",     ".",     "(",  ")",  "[", "]", "{",  "}",  ":",  ",",
    "in",    "String", "Int",  "Float", "Bool",  "TrustedHTML", "Array", "Record"};
static_assert(std::size(kBareDisplay) == std::variant_size_v<Token::Kind>);

// The byte kinds name the variant's alternatives in the same order.
template <typename K>
constexpr bool numbered(TokenKind kind) {
  return Token::index_of<K> == static_cast<std::size_t>(kind);
}
static_assert(numbered<Token::Identifier>(TokenKind::Identifier) &&
              numbered<Token::StringLiteral>(TokenKind::StringLiteral) &&
              numbered<Token::BooleanLiteral>(TokenKind::BooleanLiteral) &&
              numbered<Token::IntLiteral>(TokenKind::IntLiteral) &&
              numbered<Token::FloatLiteral>(TokenKind::FloatLiteral) &&
              numbered<Token::Eq>(TokenKind::Eq) && numbered<Token::NotEq>(TokenKind::NotEq) &&
              numbered<Token::LessThan>(TokenKind::LessThan) &&
              numbered<Token::GreaterThan>(TokenKind::GreaterThan) &&
              numbered<Token::LessThanOrEqual>(TokenKind::LessThanOrEqual) &&
              numbered<Token::GreaterThanOrEqual>(TokenKind::GreaterThanOrEqual) &&
              numbered<Token::LogicalAnd>(TokenKind::LogicalAnd) &&
              numbered<Token::LogicalOr>(TokenKind::LogicalOr) &&
              numbered<Token::Plus>(TokenKind::Plus) && numbered<Token::Minus>(TokenKind::Minus) &&
              numbered<Token::Multiply>(TokenKind::Multiply) &&
              numbered<Token::Not>(TokenKind::Not) && numbered<Token::Dot>(TokenKind::Dot) &&
              numbered<Token::LeftParen>(TokenKind::LeftParen) &&
              numbered<Token::RightParen>(TokenKind::RightParen) &&
              numbered<Token::LeftBracket>(TokenKind::LeftBracket) &&
              numbered<Token::RightBracket>(TokenKind::RightBracket) &&
              numbered<Token::LeftBrace>(TokenKind::LeftBrace) &&
              numbered<Token::RightBrace>(TokenKind::RightBrace) &&
              numbered<Token::Colon>(TokenKind::Colon) && numbered<Token::Comma>(TokenKind::Comma) &&
              numbered<Token::In>(TokenKind::In) &&
              numbered<Token::TypeString>(TokenKind::TypeString) &&
              numbered<Token::TypeInt>(TokenKind::TypeInt) &&
              numbered<Token::TypeFloat>(TokenKind::TypeFloat) &&
              numbered<Token::TypeBoolean>(TokenKind::TypeBoolean) &&
              numbered<Token::TypeTrustedHTML>(TokenKind::TypeTrustedHTML) &&
              numbered<Token::TypeArray>(TokenKind::TypeArray) &&
              numbered<Token::TypeRecord>(TokenKind::TypeRecord) &&
              std::variant_size_v<Token::Kind> == static_cast<std::size_t>(TokenKind::TypeRecord) + 1);

// The alternative of number `index`, default-constructed.
template <std::size_t... I>
Token::Kind alternative(std::size_t index, std::index_sequence<I...>) {
  Token::Kind kind;
  (void)((I == index && (kind.emplace<I>(), true)) || ...);
  return kind;
}

}  // namespace

std::string format_float(double value) {
  // The shortest round-trip digits come from the scientific form; fixed
  // notation alone may print every exact digit of a large value (1e23 as
  // 99999999999999991611392), so the digits are placed by hand.
  char buffer[32];
  std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                              std::chars_format::scientific);
  if (result.ec != std::errc()) common::broken_invariant("float does not fit its buffer");
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  if (text.find('e') == std::string_view::npos) return std::string(text);  // inf, nan

  std::string out;
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exponent_text = text.substr(e + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  // The point stands after `integral` digits of `digits`.
  long integral = static_cast<long>(exponent) + 1;
  long count = static_cast<long>(digits.size());
  if (integral <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-integral), '0');
    out += digits;
  } else if (integral >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(integral - count), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(integral));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(integral));
  }
  return out;
}

std::string Token::display() const {
  return std::visit(
      Overloaded{
          [](const Identifier& t) { return std::string(t.range.as_str()); },
          [](const StringLiteral& t) { return "\"" + t.value + "\""; },
          [](const BooleanLiteral& t) { return std::string(t.value ? "true" : "false"); },
          [](const IntLiteral& t) { return std::to_string(t.value); },
          [](const FloatLiteral& t) { return format_float(t.value); },
          [this](const auto&) { return std::string(kBareDisplay[index()]); },
      },
      kind_);
}

Token Token::bare(TokenKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  if (index <= index_of<FloatLiteral>) common::broken_invariant("a token with a payload made bare");
  return alternative(index, std::make_index_sequence<std::variant_size_v<Kind>>());
}

Token Token::opposite_token() const {
  if (is<LeftParen>()) return RightParen{};
  if (is<LeftBracket>()) return RightBracket{};
  if (is<LeftBrace>()) return RightBrace{};
  common::broken_invariant("opposite_token called on " + display());
}

bool operator==(const Token& a, const Token& b) {
  if (a.index() != b.index()) return false;
  return std::visit(
      Overloaded{
          [&](const Token::Identifier& t) {
            return t.range.as_str() == b.get_if<Token::Identifier>()->range.as_str();
          },
          [&](const Token::StringLiteral& t) {
            return t.value == b.get_if<Token::StringLiteral>()->value;
          },
          [&](const Token::BooleanLiteral& t) {
            return t.value == b.get_if<Token::BooleanLiteral>()->value;
          },
          [&](const Token::IntLiteral& t) { return t.value == b.get_if<Token::IntLiteral>()->value; },
          [&](const Token::FloatLiteral& t) {
            return t.value == b.get_if<Token::FloatLiteral>()->value;
          },
          [](const auto&) { return true; },
      },
      a.kind());
}

std::ostream& operator<<(std::ostream& out, const Token& token) { return out << token.display(); }

}  // namespace xel::token
