#pragma once
// The one error type of the template tokenizer, token tree and parser.
// Errors are values appended to the module's collector, never thrown.

#include <cstddef>
#include <ostream>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "document/diagnostic.hpp"
#include "document/document_cursor.hpp"
#include "kiv/module_name.hpp"
#include "kiv/tagged.hpp"
#include "xel/parse_error.hpp"

namespace kiv::parse_error {

/// A template parse error: one kind per situation, each named as its
/// `diagnostic_kind` in document/diagnostic_kind.def and pointing at a
/// range (the wrapped expression error's own for `ExpressionError`); its
/// `arguments()`, in the format's order, fill the kind's message.
class ParseError : public TaggedAccess<ParseError> {
 public:
  using DocumentRange = document::DocumentRange;
  using StringSpan = document::StringSpan;
  using DiagnosticKind = document::DiagnosticKind;
  /// A kind whose argument is the name of the tag it is about.
  template <DiagnosticKind K>
  struct AtTagName { StringSpan tag_name; DocumentRange range; KIV_DIAGNOSTIC_KIND(K, tag_name) };

  using SlotIsAlreadyDefined = document::FixedMessage<DiagnosticKind::SlotIsAlreadyDefined>;
  using UnmatchedClosingTag = AtTagName<DiagnosticKind::UnmatchedClosingTag>;
  using UnclosedTag = AtTagName<DiagnosticKind::UnclosedTag>;
  using ClosedVoidTag = AtTagName<DiagnosticKind::ClosedVoidTag>;
  using UnrecognizedKivTag = AtTagName<DiagnosticKind::UnrecognizedKivTag>;
  struct MissingRequiredAttribute {
    StringSpan tag_name;
    std::string attr_name;
    DocumentRange range;
    KIV_DIAGNOSTIC_OF(MissingRequiredAttribute, tag_name, attr_name)
  };
  using InvalidComponentName = document::AtName<DiagnosticKind::InvalidComponentName>;
  using ComponentIsAlreadyDefined = document::AtName<DiagnosticKind::ComponentIsAlreadyDefined>;
  using DuplicateAttribute = document::AtName<DiagnosticKind::DuplicateAttribute>;
  using InvalidImportPath = document::FixedMessage<DiagnosticKind::InvalidImportPath>;
  /// Reported as the module-name kind of `error`.
  struct InvalidModuleName {
    InvalidModuleNameError error;
    DocumentRange range;
    document::Diagnostic diagnostic() const { return {error.diagnostic_kind(), range, error.message()}; }
  };
  struct UnmatchedCharacter { char32_t ch; DocumentRange range; KIV_DIAGNOSTIC_OF(UnmatchedCharacter, ch) };
  using AttributeMustBeStaticallyKnown = document::AtName<DiagnosticKind::AttributeMustBeStaticallyKnown>;
  using MissingAttributeValue = document::AtName<DiagnosticKind::MissingAttributeValue>;
  struct UnrecognizedAttribute {
    StringSpan tag_name;
    StringSpan attr_name;
    DocumentRange range;
    KIV_DIAGNOSTIC_OF(UnrecognizedAttribute, attr_name, tag_name)
  };
  // Fixed texts of the tokenizer, token tree and parser.
  using UnterminatedTagStart = document::FixedMessage<DiagnosticKind::UnterminatedTagStart>;
  using InvalidMarkupDeclaration = document::FixedMessage<DiagnosticKind::InvalidMarkupDeclaration>;
  using UnterminatedComment = document::FixedMessage<DiagnosticKind::UnterminatedComment>;
  using UnterminatedClosingTag = document::FixedMessage<DiagnosticKind::UnterminatedClosingTag>;
  using UnterminatedOpeningTag = document::FixedMessage<DiagnosticKind::UnterminatedOpeningTag>;
  using ExpectedAttributeValue = document::FixedMessage<DiagnosticKind::ExpectedAttributeValue>;
  using EmptyExpression = document::FixedMessage<DiagnosticKind::EmptyExpression>;
  /// "Element is nested too deeply: more than 256 levels"; at the opening
  /// tag that passed the token tree's nesting limit.
  using ElementNestedTooDeeply = document::PastLimit<DiagnosticKind::ElementNestedTooDeeply>;
  using MissingIfExpression = document::FixedMessage<DiagnosticKind::MissingIfExpression>;
  using MissingForExpression = document::FixedMessage<DiagnosticKind::MissingForExpression>;
  /// An error of an embedded expression, shown unchanged at its range.
  struct ExpressionError {
    xel::parse_error::ParseError error;
    document::Diagnostic diagnostic() const { return error.diagnostic(); }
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
