#pragma once
// The tokens of xel, the expression language inside templates.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/variant_index.hpp"
#include "document/document_cursor.hpp"

namespace xel {

/// Builds one visitor from several lambdas, for `std::visit` over the
/// tagged variants of xel (tokens, errors, expressions).
template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace xel

namespace xel::token {

/// The kinds' numbers as a byte, in the order of `Token::Kind` (the
/// tokenizer's compact tokens carry one instead of a whole `Token`).
enum class TokenKind : std::uint8_t {
#define XEL_TOKEN(Name, Text) Name,
#include "xel/token_kind.def"
};

/// The kind's name as written in token_kind.def, e.g. "LeftParen".
std::string_view token_kind_name(TokenKind kind);

/// The keyword kind of `word` ("in", "String", ...), or `Identifier` for any
/// other word; the literals `true` and `false` are not keywords here.
TokenKind keyword_kind(std::string_view word);

/// One xel token: the kinds of token_kind.def, five of which carry a value.
/// The kinds are nested structs in a fixed order (`index()` is the kind's
/// number):
///
///     Token t = Token::LeftBrace{};
///     if (t.is<Token::LeftBrace>()) ...
///     if (auto* id = t.get_if<Token::Identifier>()) id->range.as_str();
///
/// Tokens are values; equality compares kinds and payloads (see operator==).
class Token {
 public:
  /// A name that is not a keyword; the payload is where it is written.
  struct Identifier { document::DocumentRange range; };
  /// The characters between the quotation marks, taken as they stand.
  struct StringLiteral { std::string value; };
  /// `true` or `false`.
  struct BooleanLiteral { bool value = false; };
  /// Decimal digits within the signed 64-bit range.
  struct IntLiteral { std::int64_t value = 0; };
  /// Digits with a fraction, or an integer beyond the signed 64-bit range.
  struct FloatLiteral { double value = 0; };
  // The kinds without payload, e.g. `struct Comma {};`.
#define XEL_TOKEN_VALUE(Name)
#define XEL_TOKEN(Name, Text) struct Name {};
#include "xel/token_kind.def"

  /// The kinds in their fixed order.
  using Kind = base::VariantOfRest<void
#define XEL_TOKEN(Name, Text) , Name
#include "xel/token_kind.def"
                                     >::type;
  /// The named kind of alternative K: `case index_of<K>:` in a switch on `index()`.
  template <typename K>
  static constexpr std::size_t index_of = base::variant_index<Kind, K>;

  /// Any kind converts to a token: `Token t = Token::Comma{};`.
  template <typename K>
    requires(!std::is_same_v<std::remove_cvref_t<K>, Token> && std::is_constructible_v<Kind, K>)
  Token(K&& kind) : kind_(std::forward<K>(kind)) {}

  const Kind& kind() const { return kind_; }
  /// The kind's number, 0 (`Identifier`) up.
  std::size_t index() const { return kind_.index(); }
  TokenKind token_kind() const { return static_cast<TokenKind>(kind_.index()); }

  /// The token of a kind without payload; a broken invariant for the five
  /// kinds that carry one.
  static Token bare(TokenKind kind);

  template <typename K>
  bool is() const { return std::holds_alternative<K>(kind_); }
  template <typename K>
  const K* get_if() const { return std::get_if<K>(&kind_); }

  /// The text error messages show for the token: "==", "||", "in", the
  /// identifier's text, a string between quotation marks (nothing escaped),
  /// a float as its shortest round-trip decimal without exponent or ".0".
  std::string display() const;

  /// The closing token of "(", "[" or "{"; a broken invariant for any other.
  Token opposite_token() const;

  /// Same kind and equal payloads: identifiers by their text (not their
  /// place), strings by content, numbers and booleans by value.
  friend bool operator==(const Token& a, const Token& b);

 private:
  Kind kind_;
};

/// Prints the display text.
std::ostream& operator<<(std::ostream& out, const Token& token);

/// A float as the shortest decimal that reads back as the same double, never
/// in exponent notation, without a fractional part when whole (2.0 is "2").
std::string format_float(double value);

}  // namespace xel::token
