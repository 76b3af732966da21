#include "kiv/parse_error.hpp"

#include "base/common.hpp"

namespace kiv::parse_error {

ParseError::ParseError(const xel::parse_error::ParseError& error) : kind_(ExpressionError{error}) {}

document::Diagnostic ParseError::diagnostic() const {
  using K = document::DiagnosticKind;
  using document::diagnose;
  struct Visitor {
    document::Diagnostic operator()(const SlotIsAlreadyDefined& e) const {
      return diagnose<K::SlotIsAlreadyDefined>(e.range);
    }
    document::Diagnostic operator()(const UnmatchedClosingTag& e) const {
      return diagnose<K::UnmatchedClosingTag>(e.range, e.tag_name.as_str());
    }
    document::Diagnostic operator()(const UnclosedTag& e) const {
      return diagnose<K::UnclosedTag>(e.range, e.tag_name.as_str());
    }
    document::Diagnostic operator()(const ClosedVoidTag& e) const {
      return diagnose<K::ClosedVoidTag>(e.range, e.tag_name.as_str());
    }
    document::Diagnostic operator()(const UnrecognizedKivTag& e) const {
      return diagnose<K::UnrecognizedKivTag>(e.range, e.tag_name.as_str());
    }
    document::Diagnostic operator()(const MissingRequiredAttribute& e) const {
      return diagnose<K::MissingRequiredAttribute>(e.range, e.tag_name.as_str(), e.attr_name);
    }
    document::Diagnostic operator()(const InvalidComponentName& e) const {
      return diagnose<K::InvalidComponentName>(e.range, e.name.as_str());
    }
    document::Diagnostic operator()(const ComponentIsAlreadyDefined& e) const {
      return diagnose<K::ComponentIsAlreadyDefined>(e.range, e.name.as_str());
    }
    document::Diagnostic operator()(const DuplicateAttribute& e) const {
      return diagnose<K::DuplicateAttribute>(e.range, e.name.as_str());
    }
    document::Diagnostic operator()(const InvalidImportPath& e) const {
      return diagnose<K::InvalidImportPath>(e.range);
    }
    document::Diagnostic operator()(const InvalidModuleName& e) const {
      return {e.error.diagnostic_kind(), e.range, e.error.message()};
    }
    document::Diagnostic operator()(const UnmatchedCharacter& e) const {
      return diagnose<K::UnmatchedCharacter>(e.range, common::utf8(e.ch));
    }
    document::Diagnostic operator()(const AttributeMustBeStaticallyKnown& e) const {
      return diagnose<K::AttributeMustBeStaticallyKnown>(e.range, e.name.as_str());
    }
    document::Diagnostic operator()(const MissingAttributeValue& e) const {
      return diagnose<K::MissingAttributeValue>(e.range, e.name.as_str());
    }
    document::Diagnostic operator()(const UnrecognizedAttribute& e) const {
      return diagnose<K::UnrecognizedAttribute>(e.range, e.attr_name.as_str(), e.tag_name.as_str());
    }
    document::Diagnostic operator()(const UnterminatedTagStart& e) const {
      return diagnose<K::UnterminatedTagStart>(e.range);
    }
    document::Diagnostic operator()(const InvalidMarkupDeclaration& e) const {
      return diagnose<K::InvalidMarkupDeclaration>(e.range);
    }
    document::Diagnostic operator()(const UnterminatedComment& e) const {
      return diagnose<K::UnterminatedComment>(e.range);
    }
    document::Diagnostic operator()(const UnterminatedClosingTag& e) const {
      return diagnose<K::UnterminatedClosingTag>(e.range);
    }
    document::Diagnostic operator()(const UnterminatedOpeningTag& e) const {
      return diagnose<K::UnterminatedOpeningTag>(e.range);
    }
    document::Diagnostic operator()(const ExpectedAttributeValue& e) const {
      return diagnose<K::ExpectedAttributeValue>(e.range);
    }
    document::Diagnostic operator()(const EmptyExpression& e) const {
      return diagnose<K::EmptyExpression>(e.range);
    }
    document::Diagnostic operator()(const ElementNestedTooDeeply& e) const {
      return diagnose<K::ElementNestedTooDeeply>(e.range);
    }
    document::Diagnostic operator()(const MissingIfExpression& e) const {
      return diagnose<K::MissingIfExpression>(e.range);
    }
    document::Diagnostic operator()(const MissingForExpression& e) const {
      return diagnose<K::MissingForExpression>(e.range);
    }
    document::Diagnostic operator()(const ExpressionError& e) const { return e.error.diagnostic(); }
  };
  return std::visit(Visitor{}, kind_);
}

std::string ParseError::message() const { return diagnostic().message; }

}  // namespace kiv::parse_error
