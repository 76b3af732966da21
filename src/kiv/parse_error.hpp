#pragma once
// The one error type of the template tokenizer, token tree and parser.
// Errors are values appended to the module's collector, never thrown.

#include <cstddef>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "document/diagnostic.hpp"
#include "document/document_cursor.hpp"
#include "kiv/module_name.hpp"
#include "kiv/tagged.hpp"
#include "xel/parse_error.hpp"


namespace kiv::parse_error {

/// A template parse error: one kind per situation, each pointing at a range
/// (the wrapped expression error's own for `ExpressionError`); the message
/// formats are those of document/diagnostic_kind.def.
class ParseError : public TaggedAccess<ParseError> {
 public:
  using DocumentRange = document::DocumentRange;
  using StringSpan = document::StringSpan;

  struct SlotIsAlreadyDefined {
    DocumentRange range;
  };
  struct UnmatchedClosingTag {
    StringSpan tag_name;
    DocumentRange range;
  };
  struct UnclosedTag {
    StringSpan tag_name;
    DocumentRange range;
  };
  struct ClosedVoidTag {
    StringSpan tag_name;
    DocumentRange range;
  };
  struct UnrecognizedKivTag {
    StringSpan tag_name;
    DocumentRange range;
  };
  struct MissingRequiredAttribute {
    StringSpan tag_name;
    std::string attr_name;
    DocumentRange range;
  };
  struct InvalidComponentName {
    StringSpan name;
    DocumentRange range;
  };
  struct ComponentIsAlreadyDefined {
    StringSpan name;
    DocumentRange range;
  };
  struct DuplicateAttribute {
    StringSpan name;
    DocumentRange range;
  };
  struct InvalidImportPath {
    DocumentRange range;
  };
  struct InvalidModuleName {
    InvalidModuleNameError error;
    DocumentRange range;
  };
  struct UnmatchedCharacter {
    char32_t ch;
    DocumentRange range;
  };
  struct AttributeMustBeStaticallyKnown {
    StringSpan name;
    DocumentRange range;
  };
  struct MissingAttributeValue {
    StringSpan name;
    DocumentRange range;
  };
  struct UnrecognizedAttribute {
    StringSpan tag_name;
    StringSpan attr_name;
    DocumentRange range;
  };
  // Fixed texts of the tokenizer, token tree and parser.
  struct UnterminatedTagStart {
    DocumentRange range;
  };
  struct InvalidMarkupDeclaration {
    DocumentRange range;
  };
  struct UnterminatedComment {
    DocumentRange range;
  };
  struct UnterminatedClosingTag {
    DocumentRange range;
  };
  struct UnterminatedOpeningTag {
    DocumentRange range;
  };
  struct ExpectedAttributeValue {
    DocumentRange range;
  };
  struct EmptyExpression {
    DocumentRange range;
  };
  /// At the opening tag that passed the token tree's nesting limit.
  struct ElementNestedTooDeeply {
    DocumentRange range;
  };
  struct MissingIfExpression {
    DocumentRange range;
  };
  struct MissingForExpression {
    DocumentRange range;
  };
  /// An error of an embedded expression, shown unchanged at its range.
  struct ExpressionError {
    xel::parse_error::ParseError error;
  };

  using Kind = std::variant<SlotIsAlreadyDefined, UnmatchedClosingTag, UnclosedTag, ClosedVoidTag,
                            UnrecognizedKivTag, MissingRequiredAttribute, InvalidComponentName,
                            ComponentIsAlreadyDefined, DuplicateAttribute, InvalidImportPath,
                            InvalidModuleName, UnmatchedCharacter, AttributeMustBeStaticallyKnown,
                            MissingAttributeValue, UnrecognizedAttribute, UnterminatedTagStart,
                            InvalidMarkupDeclaration, UnterminatedComment, UnterminatedClosingTag,
                            UnterminatedOpeningTag, ExpectedAttributeValue, EmptyExpression,
                            ElementNestedTooDeeply, MissingIfExpression, MissingForExpression,
                            ExpressionError>;

  /// Any kind converts to an error: `ParseError e = ParseError::InvalidImportPath{range};`.
  template <typename K>
    requires(!std::is_same_v<std::remove_cvref_t<K>, ParseError> &&
             std::is_constructible_v<Kind, K>)
  ParseError(K&& kind) : kind_(std::forward<K>(kind)) {}

  /// An `ExpressionError` holding `error` (same document).
  ParseError(const xel::parse_error::ParseError& error);

  const Kind& kind() const { return kind_; }

  /// The error as reported: its kind, range and message.
  document::Diagnostic diagnostic() const;
  /// The display text, without location or kind name.
  std::string message() const;

  friend std::ostream& operator<<(std::ostream& out, const ParseError& error) {
    return out << error.message();
  }

 private:
  friend TaggedAccess<ParseError>;
  Kind kind_;
};

}  // namespace kiv::parse_error
