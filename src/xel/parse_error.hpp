#pragma once
// The error type of the whole xel front end (tokenizer and parser), and the
// value-or-error result its operations return.

#include <iosfwd>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "document/diagnostic.hpp"
#include "document/document_cursor.hpp"
#include "base/error.hpp"
#include "xel/property_name.hpp"
#include "xel/token.hpp"
#include "xel/var_name.hpp"

namespace xel::parse_error {

/// One failure of the xel tokenizer or parser. The kinds are nested structs
/// in a fixed order; each names its `diagnostic_kind` (the struct's own
/// name), carries `range`, the text it points at, and the `arguments()` of
/// its message (document::diagnostic_of); `message()` gives the text shown
/// to the user.
class ParseError {
 public:
  using Token = token::Token;
  using DocumentRange = document::DocumentRange;
  using StringSpan = document::StringSpan;
  using DiagnosticKind = document::DiagnosticKind;
  /// A kind whose argument is the token found instead of what was expected.
  template <DiagnosticKind K>
  struct GotToken { DocumentRange range; Token actual; KIV_DIAGNOSTIC_KIND(K, actual) };

  /// "Unexpected end of expression"; the range is the parser's whole range.
  using UnexpectedEof = document::FixedMessage<DiagnosticKind::UnexpectedEof>;
  /// "Unexpected end of property access"; from the object to the ".".
  using UnexpectedEndOfPropertyAccess = document::FixedMessage<DiagnosticKind::UnexpectedEndOfPropertyAccess>;
  /// "Unterminated string literal"; from the opening quote to the last
  /// character taken.
  using UnterminatedStringLiteral = document::FixedMessage<DiagnosticKind::UnterminatedStringLiteral>;
  /// "Unmatched '('"; at the opening token.
  struct UnmatchedToken { DocumentRange range; Token token; KIV_DIAGNOSTIC_OF(UnmatchedToken, token) };
  /// "Invalid variable name 'Foo': " and the name error.
  struct InvalidVariableName {
    DocumentRange range;
    StringSpan name;
    InvalidVarNameError error;
    KIV_DIAGNOSTIC_OF(InvalidVariableName, name, error)
  };
  /// "Invalid property name 'Foo': " and the name error.
  struct InvalidPropertyName {
    DocumentRange range;
    StringSpan name;
    InvalidPropertyNameError error;
    KIV_DIAGNOSTIC_OF(InvalidPropertyName, name, error)
  };
  /// "Expected token ':' but got '1'"; at the token found.
  struct ExpectedTokenButGot {
    DocumentRange range;
    Token expected;
    Token actual;
    KIV_DIAGNOSTIC_OF(ExpectedTokenButGot, expected, actual)
  };
  /// "Unexpected token '-'".
  struct UnexpectedToken { DocumentRange range; Token token; KIV_DIAGNOSTIC_OF(UnexpectedToken, token) };
  /// "Unexpected character: '#'".
  struct UnexpectedCharacter { DocumentRange range; char32_t ch; KIV_DIAGNOSTIC_OF(UnexpectedCharacter, ch) };
  /// "Expected variable name but got in" (no quotes).
  using ExpectedVariableNameButGot = GotToken<DiagnosticKind::ExpectedVariableNameButGot>;
  /// "Expected property name but got 1" (no quotes).
  using ExpectedPropertyNameButGot = GotToken<DiagnosticKind::ExpectedPropertyNameButGot>;
  /// "Expected identifier after '.'"; at the token after the dot.
  using ExpectedIdentifierAfterDot = document::FixedMessage<DiagnosticKind::ExpectedIdentifierAfterDot>;
  /// "Duplicate argument 'a'"; at the repeated name.
  using DuplicateArgument = document::AtName<DiagnosticKind::DuplicateArgument>;
  /// "Expected '==' but got '='"; at the lone "=".
  using ExpectedDoubleEqButGotSingleEq = document::FixedMessage<DiagnosticKind::ExpectedDoubleEqButGotSingleEq>;
  /// "Duplicate parameter 'a'"; at the repeated name.
  using DuplicateParameter = document::AtName<DiagnosticKind::DuplicateParameter>;
  /// "Duplicate property 'a'"; at the repeated name.
  using DuplicateProperty = document::AtName<DiagnosticKind::DuplicateProperty>;
  /// "Expected type name but got string" (no quotes).
  using ExpectedTypeNameButGot = GotToken<DiagnosticKind::ExpectedTypeNameButGot>;
  /// "Invalid number format"; the whole literal.
  using InvalidNumberFormat = document::FixedMessage<DiagnosticKind::InvalidNumberFormat>;
  /// "Expression is nested too deeply: more than 256 levels"; at the
  /// opening token of the level that passed the parser's nesting limit, or
  /// the token that passed its height (it keeps the recursion from
  /// exhausting the stack).
  using ExpressionNestedTooDeeply = document::PastLimit<DiagnosticKind::ExpressionNestedTooDeeply>;

  /// The kinds in their fixed order.
  using Kind = std::variant<UnexpectedEof, UnexpectedEndOfPropertyAccess,
                            UnterminatedStringLiteral, UnmatchedToken, InvalidVariableName,
                            InvalidPropertyName, ExpectedTokenButGot, UnexpectedToken,
                            UnexpectedCharacter, ExpectedVariableNameButGot,
                            ExpectedPropertyNameButGot, ExpectedIdentifierAfterDot,
                            DuplicateArgument, ExpectedDoubleEqButGotSingleEq, DuplicateParameter,
                            DuplicateProperty, ExpectedTypeNameButGot, InvalidNumberFormat,
                            ExpressionNestedTooDeeply>;

  /// Any kind converts to an error: `ParseError e = ParseError::UnexpectedEof{range};`.
  template <typename K>
    requires(!std::is_same_v<std::remove_cvref_t<K>, ParseError> &&
             std::is_constructible_v<Kind, K>)
  ParseError(K&& kind) : kind_(std::forward<K>(kind)) {}

  const Kind& kind() const { return kind_; }
  std::size_t index() const { return kind_.index(); }
  template <typename K>
  bool is() const { return std::holds_alternative<K>(kind_); }
  template <typename K>
  const K* get_if() const { return std::get_if<K>(&kind_); }

  /// The range the error points at.
  const DocumentRange& range() const;
  /// The error as reported: its kind, range and message.
  document::Diagnostic diagnostic() const;
  /// The text shown to the user, e.g. "Unexpected token ')'".
  std::string message() const;

 private:
  Kind kind_;
};

/// Prints the message.
std::ostream& operator<<(std::ostream& out, const ParseError& error);

}  // namespace xel::parse_error

namespace xel {

/// A value or the first parse error.
template <typename T>
using ParseResult = base::Expected<T, parse_error::ParseError>;

}  // namespace xel
