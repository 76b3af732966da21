#pragma once
// The one error type of the template tokenizer, token tree and parser.
// Errors are values appended to the module's collector, never thrown.

#include <cstddef>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "document/document_cursor.hpp"
#include "kiv/module_name.hpp"
#include "kiv/tagged.hpp"

namespace xel::parse_error {
class ParseError;
}

namespace kiv::parse_error {

/// A template parse error: sixteen kinds, each with the `range` it points at
/// and one fixed display text (see `message`).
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
  /// The tokenizer's own texts and converted xel parse errors.
  struct GenericError {
    std::string message;
    DocumentRange range;
  };

  using Kind = std::variant<SlotIsAlreadyDefined, UnmatchedClosingTag, UnclosedTag, ClosedVoidTag,
                            UnrecognizedKivTag, MissingRequiredAttribute, InvalidComponentName,
                            ComponentIsAlreadyDefined, DuplicateAttribute, InvalidImportPath,
                            InvalidModuleName, UnmatchedCharacter, AttributeMustBeStaticallyKnown,
                            MissingAttributeValue, UnrecognizedAttribute, GenericError>;

  /// Any kind converts to an error: `ParseError e = ParseError::InvalidImportPath{range};`.
  template <typename K>
    requires(!std::is_same_v<std::remove_cvref_t<K>, ParseError> &&
             std::is_constructible_v<Kind, K>)
  ParseError(K&& kind) : kind_(std::forward<K>(kind)) {}

  /// A `GenericError` with the xel error's message and range (same document).
  ParseError(const xel::parse_error::ParseError& error);

  const Kind& kind() const { return kind_; }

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
