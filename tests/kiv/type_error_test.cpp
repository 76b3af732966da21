/*
 * Pins down the wording, variant order and source range of type errors. The tests build errors
 * from ranges cut out of one shared text, some directly as a kind and some through the helpers
 * that assemble a message from a list, then compare what message() and range() return. Words in a
 * message come either from the text a range covers or from strings stored in the error, and the
 * cases exercise both.
 */
#include "kiv/type_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xel/parser.hpp"

namespace kiv {
namespace type_error_test {
namespace {

using document::DocumentRange;
using xel::Type;

// Ranges into one text: "my-card @/lib items Name".
struct Text {
  document::DocumentInfoPtr doc = document::DocumentInfo::create("my-card @/lib items Name");
  // The word must occur in the text, since a failed find is not checked, and the first occurrence
  // is taken. "items" starts at offset 14 and is 5 long, so its range is 14 to 19.
  DocumentRange at(std::string_view word) const {
    size_t start = doc->text().find(word);
    return DocumentRange(doc, start, start + word.size());
  }
};

TEST(TypeErrorTest, MessagesOfEveryKind) {
  Text t;
  // Kinds that carry their names as strings get this unrelated range: "Module lib is not defined"
  // can't have been read from it, as it covers "items".
  const DocumentRange r = t.at("items");
  xel::ExprTypeError expr_error = xel::ExprTypeError::UndefinedVariable{t.at("Name"), "Name"};
  struct Case {
    TypeError error;
    std::string message;
  };
  // Order matters here: each entry's position must equal the index() of its kind, so
  // UndefinedComponent is 0 and ExpressionError is 18. A kind inserted in the middle shifts all
  // those behind it.
  const std::vector<Case> cases = {
      {TypeError::UndefinedComponent{t.at("my-card")}, "Component my-card is not defined"},
      {TypeError::UndeclaredComponent{t.at("@/lib"), t.at("my-card")},
       "Module @/lib does not declare a component named my-card"},
      {TypeError::UndefinedModule{"lib", r}, "Module lib is not defined"},
      {TypeError::UnusedVariable{t.at("items")}, "Unused variable items"},
      {TypeError::VariableIsAlreadyDefined{"kiv_mode", r}, "Variable kiv_mode is already defined"},
      {TypeError::UndefinedSlot{"my-card", r}, "Component my-card does not have a slot-default"},
      {TypeError::ImportCycle{"a", "b", "a → b → a", r},
       "Import cycle: a imports from b which creates a dependency cycle: a → b → a"},
      {TypeError::ExpectedBooleanCondition{"String", r}, "Expected boolean condition, got String"},
      {TypeError::MissingRequiredParameter{"title", r}, "Missing required parameter 'title'"},
      {TypeError::MissingArguments{"a, b", r}, "Component requires arguments: a, b"},
      {TypeError::UnexpectedArguments{r}, "Component does not accept arguments"},
      {TypeError::UnexpectedArgument{"extra", r}, "Unexpected argument 'extra'"},
      {TypeError::ArgumentIsIncompatible{Type::String{}, Type::Int{}, t.at("items"), r},
       "Argument 'items' of type Int is incompatible with expected type String"},
      {TypeError::ExpectedStringAttribute{"TrustedHTML", r},
       "Expected string attribute, got TrustedHTML"},
      {TypeError::CannotIterateEmptyArray{r},
       "Cannot iterate over an empty array with unknown element type"},
      {TypeError::CannotIterateOver{"Int", r}, "Can not iterate over Int"},
      {TypeError::ExpectedStringExpression{Type::array(Type::Int{}), r},
       "Expected string for text expression, got Array[Int]"},
      {TypeError::DuplicateEntrypoint{"my-page", "b", "a", r},
       "Duplicate entrypoint: component 'my-page' in module 'b' is already defined as an "
       "entrypoint in module 'a'"},
      {TypeError::ExpressionError{expr_error}, "Undefined variable: Name"},
  };
  ASSERT_EQ(cases.size(), 19u);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].message);
    EXPECT_EQ(cases[i].error.index(), i);
    EXPECT_EQ(cases[i].error.message(), cases[i].message);
  }
}

TEST(TypeErrorTest, RangeIsTheKindsOwnOrTheWrappedErrors) {
  Text t;
  // Two ranges are held, module first and component second; the error is reported at the
  // component.
  TypeError undeclared = TypeError::UndeclaredComponent{t.at("@/lib"), t.at("my-card")};
  EXPECT_EQ(undeclared.range(), t.at("my-card"));
  TypeError incompatible =
      TypeError::ArgumentIsIncompatible{Type::String{}, Type::Int{}, t.at("items"), t.at("Name")};
  EXPECT_EQ(incompatible.range(), t.at("Name"));
  // The wrapper is given no range of its own, so the inner error's range has to come through.
  TypeError wrapped =
      TypeError::ExpressionError{xel::ExprTypeError::UndefinedVariable{t.at("Name"), "Name"}};
  EXPECT_EQ(wrapped.range(), t.at("Name"));
}

TEST(TypeErrorTest, ImportCycleClosesTheLoop) {
  Text t;
  struct Case {
    std::vector<std::string> cycle;
    std::string message;
  };
  // The first name is repeated at the end to close the loop, so {a, b} prints as a → b → a. An
  // empty cycle has no first name to repeat and leaves nothing after the colon.
  const Case cases[] = {
      {{}, "Import cycle: a imports from b which creates a dependency cycle: "},
      {{"a", "b"}, "Import cycle: a imports from b which creates a dependency cycle: a → b → a"},
      {{"a", "b", "c"},
       "Import cycle: a imports from b which creates a dependency cycle: a → b → c → a"},
  };
  for (const Case& c : cases) {
    TypeError error = TypeError::import_cycle("a", "b", c.cycle, t.at("@/lib"));
    EXPECT_EQ(error.message(), c.message);
    EXPECT_EQ(error.range(), t.at("@/lib"));
  }
}

TEST(TypeErrorTest, MissingArgumentsNamesEveryParameterInOrder) {
  Text t;
  // Parameters differ only in name and share the range of "items", which lets the last check below
  // tell the passed range from a parameter's own. The name must be valid, because value() is taken
  // unchecked.
  auto parameter = [&](std::string_view name) {
    return xel::Parameter{xel::VarName::create(name).value(), t.at("items"), Type::String{}};
  };
  EXPECT_EQ(TypeError::missing_arguments({parameter("title")}, t.at("my-card")).message(),
            "Component requires arguments: title");
  TypeError three = TypeError::missing_arguments(
      {parameter("title"), parameter("body"), parameter("count")}, t.at("my-card"));
  EXPECT_EQ(three.message(), "Component requires arguments: title, body, count");
  EXPECT_EQ(three.range(), t.at("my-card"));
}

}  // namespace
}  // namespace type_error_test
}  // namespace kiv
