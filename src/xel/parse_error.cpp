#include "xel/parse_error.hpp"

#include <ostream>

#include "base/common.hpp"

namespace xel::parse_error {

namespace {

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

}  // namespace

const document::DocumentRange& ParseError::range() const {
  return std::visit([](const auto& kind) -> const DocumentRange& { return kind.range; }, kind_);
}

std::string ParseError::message() const {
  return std::visit(
      Overloaded{
          [](const UnexpectedEof&) -> std::string { return "Unexpected end of expression"; },
          [](const UnexpectedEndOfPropertyAccess&) -> std::string {
            return "Unexpected end of property access";
          },
          [](const UnterminatedStringLiteral&) -> std::string {
            return "Unterminated string literal";
          },
          [](const UnmatchedToken& e) { return "Unmatched " + quoted(e.token.display()); },
          [](const InvalidVariableName& e) {
            return "Invalid variable name " + quoted(e.name.as_str()) + ": " + e.error.message();
          },
          [](const InvalidPropertyName& e) {
            return "Invalid property name " + quoted(e.name.as_str()) + ": " + e.error.message();
          },
          [](const ExpectedTokenButGot& e) {
            return "Expected token " + quoted(e.expected.display()) + " but got " +
                   quoted(e.actual.display());
          },
          [](const UnexpectedToken& e) { return "Unexpected token " + quoted(e.token.display()); },
          [](const UnexpectedCharacter& e) {
            std::string ch;
            common::append_utf8(ch, e.ch);
            return "Unexpected character: " + quoted(ch);
          },
          [](const ExpectedVariableNameButGot& e) {
            return "Expected variable name but got " + e.actual.display();
          },
          [](const ExpectedPropertyNameButGot& e) {
            return "Expected property name but got " + e.actual.display();
          },
          [](const ExpectedIdentifierAfterDot&) -> std::string {
            return "Expected identifier after '.'";
          },
          [](const DuplicateArgument& e) { return "Duplicate argument " + quoted(e.name.as_str()); },
          [](const ExpectedDoubleEqButGotSingleEq&) -> std::string {
            return "Expected '==' but got '='";
          },
          [](const DuplicateParameter& e) {
            return "Duplicate parameter " + quoted(e.name.as_str());
          },
          [](const DuplicateProperty& e) { return "Duplicate property " + quoted(e.name.as_str()); },
          [](const ExpectedTypeNameButGot& e) {
            return "Expected type name but got " + e.actual.display();
          },
          [](const InvalidNumberFormat&) -> std::string { return "Invalid number format"; },
          [](const NestingTooDeep&) -> std::string { return "Expression is nested too deeply"; },
      },
      kind_);
}

std::ostream& operator<<(std::ostream& out, const ParseError& error) {
  return out << error.message();
}

}  // namespace xel::parse_error
