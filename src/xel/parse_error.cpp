#include "xel/parse_error.hpp"

#include <ostream>

#include "base/common.hpp"

namespace xel::parse_error {

const document::DocumentRange& ParseError::range() const {
  return std::visit([](const auto& kind) -> const DocumentRange& { return kind.range; }, kind_);
}

document::Diagnostic ParseError::diagnostic() const {
  using K = document::DiagnosticKind;
  using document::diagnose;
  return std::visit(
      Overloaded{
          [](const UnexpectedEof& e) { return diagnose<K::UnexpectedEof>(e.range); },
          [](const UnexpectedEndOfPropertyAccess& e) {
            return diagnose<K::UnexpectedEndOfPropertyAccess>(e.range);
          },
          [](const UnterminatedStringLiteral& e) {
            return diagnose<K::UnterminatedStringLiteral>(e.range);
          },
          [](const UnmatchedToken& e) { return diagnose<K::UnmatchedToken>(e.range, e.token.display()); },
          [](const InvalidVariableName& e) {
            return diagnose<K::InvalidVariableName>(e.range, e.name.as_str(), e.error.message());
          },
          [](const InvalidPropertyName& e) {
            return diagnose<K::InvalidPropertyName>(e.range, e.name.as_str(), e.error.message());
          },
          [](const ExpectedTokenButGot& e) {
            return diagnose<K::ExpectedTokenButGot>(e.range, e.expected.display(), e.actual.display());
          },
          [](const UnexpectedToken& e) { return diagnose<K::UnexpectedToken>(e.range, e.token.display()); },
          [](const UnexpectedCharacter& e) {
            return diagnose<K::UnexpectedCharacter>(e.range, common::utf8(e.ch));
          },
          [](const ExpectedVariableNameButGot& e) {
            return diagnose<K::ExpectedVariableNameButGot>(e.range, e.actual.display());
          },
          [](const ExpectedPropertyNameButGot& e) {
            return diagnose<K::ExpectedPropertyNameButGot>(e.range, e.actual.display());
          },
          [](const ExpectedIdentifierAfterDot& e) {
            return diagnose<K::ExpectedIdentifierAfterDot>(e.range);
          },
          [](const DuplicateArgument& e) { return diagnose<K::DuplicateArgument>(e.range, e.name.as_str()); },
          [](const ExpectedDoubleEqButGotSingleEq& e) {
            return diagnose<K::ExpectedDoubleEqButGotSingleEq>(e.range);
          },
          [](const DuplicateParameter& e) {
            return diagnose<K::DuplicateParameter>(e.range, e.name.as_str());
          },
          [](const DuplicateProperty& e) { return diagnose<K::DuplicateProperty>(e.range, e.name.as_str()); },
          [](const ExpectedTypeNameButGot& e) {
            return diagnose<K::ExpectedTypeNameButGot>(e.range, e.actual.display());
          },
          [](const InvalidNumberFormat& e) { return diagnose<K::InvalidNumberFormat>(e.range); },
          [](const NestingTooDeep& e) { return diagnose<K::ExpressionNestedTooDeeply>(e.range); },
      },
      kind_);
}

std::string ParseError::message() const { return diagnostic().message; }

std::ostream& operator<<(std::ostream& out, const ParseError& error) {
  return out << error.message();
}

}  // namespace xel::parse_error
