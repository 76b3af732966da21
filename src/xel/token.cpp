#include "xel/token.hpp"

#include <charconv>
#include <ostream>
#include <system_error>

#include "error.hpp"

namespace xel::token {

namespace {

// Display texts of the bare kinds, indexed by kind number; the first five
// kinds carry a payload and are displayed from it.
constexpr const char* kBareDisplay[] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, "==", "!=", "<", ">", "<=", ">=", "&&", "||",
    "+",     "-",     "*",     "!",     ".",     "(",  ")",  "[", "]", "{",  "}",  ":",  ",",
    "in",    "String", "Int",  "Float", "Bool",  "TrustedHTML", "Array", "Record"};
static_assert(std::size(kBareDisplay) == std::variant_size_v<Token::Kind>);

}  // namespace

std::string format_float(double value) {
  // Fixed notation without a precision is the shortest round-trip form; the
  // largest double has 309 integral digits.
  char buffer[400];
  std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                              std::chars_format::fixed);
  if (result.ec != std::errc()) common::broken_invariant("float does not fit its buffer");
  return std::string(buffer, result.ptr);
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

Token Token::opposite_token() const {
  if (is<LeftParen>()) return RightParen{};
  if (is<LeftBracket>()) return RightBracket{};
  if (is<LeftBrace>()) return RightBrace{};
  common::broken_invariant("matching_closing_token called on " + display());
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
