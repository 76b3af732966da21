/*
 * Checks the text, the range and the diagnostic of parse errors without running the parser. Errors
 * are built directly over ranges of a small document, and the messages are compared with fixed
 * strings. A bit mask over the variant index makes the table fail when a kind has no case. The
 * second test covers the conversion by which an expression error becomes a template error.
 */
#include "kiv/parse_error.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "xel/parse_error.hpp"

namespace kiv::parse_error {
namespace parse_error_test {
namespace {

using document::DocumentRange;
using document::StringSpan;
using E = ParseError;

TEST(ParseErrorTest, EveryKindDisplaysItsMessage) {
  auto doc = document::DocumentInfo::create("My-Tag class x");
  // In "My-Tag class x" the range 0 to 6 covers "My-Tag" and 7 to 12 covers "class"; the end
  // offset is exclusive. The expected messages quote these two words.
  const DocumentRange tag(doc, 0, 6);
  const DocumentRange attr(doc, 7, 12);
  const StringSpan tag_name(tag), attr_name(attr);
  struct Case {
    ParseError error;
    std::string message;
  };
  // A new alternative in ParseError::Kind needs a row here, or the mask check at the end fails.
  // Some kinds take more than the range, such as the depth limit 256 or a character that must come
  // out as UTF-8.
  const Case cases[] = {
      {E::SlotIsAlreadyDefined{tag}, "slot-default is already defined"},
      {E::UnmatchedClosingTag{tag_name, tag}, "Unmatched </My-Tag>"},
      {E::UnclosedTag{tag_name, tag}, "Unclosed <My-Tag>"},
      {E::ClosedVoidTag{tag_name, tag}, "<My-Tag> should not be closed using a closing tag"},
      {E::UnrecognizedKivTag{tag_name, tag}, "Unrecognized kiv tag: <My-Tag>"},
      {E::MissingRequiredAttribute{tag_name, "from", tag}, "<My-Tag> is missing required attribute from"},
      {E::InvalidComponentName{tag_name, tag},
       "Invalid component name 'My-Tag'. Component names must contain a dash and not start or end "
       "with one"},
      {E::ComponentIsAlreadyDefined{tag_name, tag}, "Component My-Tag is already defined"},
      {E::DuplicateAttribute{attr_name, attr}, "Duplicate attribute 'class'"},
      {E::InvalidImportPath{attr},
       "Import paths must start with '@/' where '@' indicates the root directory"},
      {E::InvalidModuleName{InvalidModuleNameError::ContainsAtSymbol{}, attr},
       "Module name cannot contain '@'"},
      {E::UnmatchedCharacter{U'{', attr}, "Unmatched {"},
      {E::UnmatchedCharacter{U'\u00e9', attr}, "Unmatched \xC3\xA9"},
      {E::AttributeMustBeStaticallyKnown{attr_name, attr}, "Attribute class must be statically known"},
      {E::MissingAttributeValue{attr_name, attr}, "Missing value for attribute class"},
      {E::UnrecognizedAttribute{tag_name, attr_name, attr}, "Unrecognized attribute 'class' on <My-Tag>"},
      {E::UnterminatedTagStart{attr}, "Unterminated tag start"},
      {E::InvalidMarkupDeclaration{attr}, "Invalid markup declaration"},
      {E::UnterminatedComment{attr}, "Unterminated comment"},
      {E::UnterminatedClosingTag{attr}, "Unterminated closing tag"},
      {E::UnterminatedOpeningTag{attr}, "Unterminated opening tag"},
      {E::ExpectedAttributeValue{attr}, "Expected quoted attribute value or expression"},
      {E::EmptyExpression{attr}, "Empty expression"},
      {E::ElementNestedTooDeeply{attr, 256}, "Element is nested too deeply: more than 256 levels"},
      {E::MissingIfExpression{attr}, "Missing expression in <if> tag"},
      {E::MissingForExpression{attr}, "Missing loop generator expression in <for> tag"},
      {E::ExpressionError{xel::parse_error::ParseError::UnexpectedEof{attr}},
       "Unexpected end of expression"},
  };
  // Holds one bit per variant index, not a count, so two rows of the same kind set the same bit.
  std::size_t kinds_seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.error.message(), c.message);
    std::ostringstream printed;
    printed << c.error;
    // Streaming an error must print the same text as message(), so output written either way
    // agrees.
    EXPECT_EQ(printed.str(), c.message);
    // Compares document pointers, so a range over an equal text in another document would not
    // pass.
    EXPECT_EQ(c.error.range().source, doc.get());
    kinds_seen |= std::size_t{1} << c.error.index();
  }
  // With n kinds the right side has the n lowest bits set; for n = 3 it is 8 - 1 = 7. A kind
  // without a row leaves a gap and the values differ.
  EXPECT_EQ(kinds_seen, (std::size_t{1} << std::variant_size_v<ParseError::Kind>) - 1)
      << "one case per kind";
}

TEST(ParseErrorTest, ConvertsXelErrorsKeepingMessageAndRange) {
  auto doc = document::DocumentInfo::create("{a)}");
  // Offset 2 of "{a)}" is the stray parenthesis.
  const DocumentRange paren(doc, 2, 3);
  xel::parse_error::ParseError xel_error =
      xel::parse_error::ParseError::UnexpectedToken{paren, xel::token::Token::RightParen{}};
  // The conversion is implicit, so code that holds an expression error can pass it where a
  // template error is expected.
  ParseError converted = xel_error;
  ASSERT_TRUE(converted.is<E::ExpressionError>());
  EXPECT_EQ(converted.message(), "Unexpected token ')'");
  EXPECT_EQ(converted.range(), paren);
  EXPECT_EQ(converted.diagnostic(), xel_error.diagnostic());
  // Equality alone would still hold if both diagnostics carried the same wrong kind, so the kind
  // is pinned as well.
  EXPECT_EQ(converted.diagnostic().kind, document::DiagnosticKind::UnexpectedToken);
}

}  // namespace
}  // namespace parse_error_test
}  // namespace kiv::parse_error
