/*
 * Gives tokens their display texts, kind names, keyword lookup and equality. The file includes
 * token_kind.def several times under different macro definitions, so one list feeds the display
 * table, the name table, the keyword comparisons and the compile-time checks. Those checks keep
 * each TokenKind value equal to the number of its variant alternative, and display and bare rely
 * on that when they index the display table.
 */
#include "xel/token.hpp"

#include <charconv>
#include <ostream>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/error.hpp"

namespace xel::token {

namespace {

// Display texts by kind number; null for the kinds shown from their payload.
constexpr const char* kBareDisplay[] = {
#define XEL_TOKEN(Name, Text) Text,
#include "xel/token_kind.def"
};

// Each byte kind is the number of the variant's alternative of its name.
#define XEL_TOKEN(Name, Text)                                                   \
  static_assert(Token::index_of<Token::Name> == static_cast<std::size_t>(TokenKind::Name), \
                #Name " is numbered as its alternative");
#include "xel/token_kind.def"
// Guarantees one table entry per alternative, so index() stays within the table.
static_assert(std::variant_size_v<Token::Kind> == std::size(kBareDisplay));

// The alternative of number `index`, default-constructed.
template <std::size_t... I>
Token::Kind alternative(std::size_t index, std::index_sequence<I...>) {
  // Starts as the first alternative. The fold tries the numbers in turn and stops at the match,
  // where emplace swaps in the wanted one; each alternative must therefore be
  // default-constructible.
  Token::Kind kind;
  (void)((I == index && (kind.emplace<I>(), true)) || ...);
  return kind;
}

}  // namespace

std::string_view token_kind_name(TokenKind kind) {
  static constexpr std::string_view names[] = {
#define XEL_TOKEN(Name, Text) #Name,
#include "xel/token_kind.def"
  };
  return names[static_cast<std::size_t>(kind)];
}

TokenKind keyword_kind(std::string_view word) {
// Expands to nothing, so only the keyword entries become comparisons. They are exact, so a word in
// different case is an Identifier.
#define XEL_TOKEN(Name, Text)
#define XEL_KEYWORD(Name, Text) \
  if (word == Text) return TokenKind::Name;
#include "xel/token_kind.def"
  return TokenKind::Identifier;
}

std::string format_float(double value) {
  // The shortest round-trip digits come from the scientific form; fixed
  // notation alone may print every exact digit of a large value (1e23 as
  // 99999999999999991611392), so the digits are placed by hand.
  char buffer[32];
  // The longest results, such as -1.2345678901234567e-308, have 24 characters, so 32 are enough.
  std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                              std::chars_format::scientific);
  if (result.ec != std::errc()) base::broken_invariant("float does not fit its buffer");
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  if (text.find('e') == std::string_view::npos) return std::string(text);  // inf, nan

  std::string out;
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  std::size_t e = text.find('e');
  std::string digits;
  // Drops the point: 1.5e+03 leaves the digits 15 and the exponent 3.
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exponent_text = text.substr(e + 1);
  // std::from_chars accepts a minus sign but no plus sign.
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  // The point stands after `integral` digits of `digits`.
  long integral = static_cast<long>(exponent) + 1;
  long count = static_cast<long>(digits.size());
  // 2.5e-03 has integral -2 and gives 0.0025. 1.5e+03 has integral 4 for 2 digits and is padded to
  // 1500, without a point. 1.25e+01 has integral 2 for 3 digits and gives 12.5.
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
  // The generic lambda takes the kinds without a payload, whose table entries are not null.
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
  // A null text marks a kind with a payload, such as Identifier, which a kind alone cannot supply.
  if (kBareDisplay[index] == nullptr) {
    base::broken_invariant("a token with a payload made bare: " + std::string(token_kind_name(kind)));
  }
  return alternative(index, std::make_index_sequence<std::variant_size_v<Kind>>());
}

Token Token::opposite_token() const {
  // Only the three opening tokens have an opposite here; a closing token breaks the invariant like
  // any other.
  if (is<LeftParen>()) return RightParen{};
  if (is<LeftBracket>()) return RightBracket{};
  if (is<LeftBrace>()) return RightBrace{};
  // The message keeps its documented wording, which names the function as it was once called.
  base::broken_invariant("matching_closing_token called on " + display());
}

bool operator==(const Token& a, const Token& b) {
  // With equal indexes settled first, the get_if calls below cannot return null.
  if (a.index() != b.index()) return false;
  return std::visit(
      Overloaded{
          [&](const Token::Identifier& t) {
            // Compares the text and not the position, so the same name at two places is equal.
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
            // Plain floating-point equality, so a NaN token would not equal itself.
            return t.value == b.get_if<Token::FloatLiteral>()->value;
          },
          [](const auto&) { return true; },
      },
      a.kind());
}

std::ostream& operator<<(std::ostream& out, const Token& token) { return out << token.display(); }

}  // namespace xel::token
