/*
 * Checks which strings VarName::create accepts, which error it gives for the others, and how names
 * print, compare and hash. The result holds either a name or an error, so the two table-driven
 * tests assert ok() before reading one side. Where a string breaks several rules, the expected
 * error depends on the order of the checks, and the table fixes that order together with the
 * message text.
 */
#include "xel/var_name.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <unordered_set>

namespace var_name_test {
namespace {

using xel::InvalidVarNameError;
using xel::VarName;

TEST(VarName, ValidNames) {
  for (const char* text : {"x", "item_2", "a1_b2", "kiv_mode", "abc"}) {
    auto name = VarName::create(text);
    // The streamed operands are evaluated only when the assertion fails, so error() is not read
    // from a result that holds a name.
    ASSERT_TRUE(name.ok()) << text << ": " << name.error();
    EXPECT_EQ(name->text(), text);
    std::ostringstream out;
    out << *name;
    EXPECT_EQ(out.str(), text);
  }
}

TEST(VarName, ErrorsInCheckOrderWithExactMessages) {
  struct Case {
    std::string text;
    InvalidVarNameError error;
    std::string message;
  };
  using E = InvalidVarNameError;
  // The underscore and leading digit rules win over the character rules, so a__B reports the
  // underscores and 9Lives the digit. Among characters the leftmost offender decides: a-B stops at
  // '-', aB- at 'B'. The two bytes C3 A9 count as one character, U+00E9, and the message writes it
  // back as the same two bytes.
  const Case cases[] = {
      {"", E::Empty{}, "Variable name cannot be empty"},
      {"_x", E::StartsWithUnderscore{}, "Variable name cannot start with underscore"},
      {"x_", E::EndsWithUnderscore{}, "Variable name cannot end with underscore"},
      {"_", E::StartsWithUnderscore{}, "Variable name cannot start with underscore"},
      {"a__b", E::ConsecutiveUnderscores{}, "Variable name contains consecutive underscores"},
      {"2x", E::StartsWithDigit{}, "Variable name cannot start with a digit"},
      {"userName", E::NotSnakeCase{U'N'},
       "Variable name must be lowercase (found uppercase: 'N')"},
      {"Name", E::NotSnakeCase{U'N'}, "Variable name must be lowercase (found uppercase: 'N')"},
      {"a-b", E::InvalidCharacter{U'-'}, "Variable name contains invalid character: '-'"},
      {"-a", E::InvalidCharacter{U'-'}, "Variable name contains invalid character: '-'"},
      {"caf\xC3\xA9", E::InvalidCharacter{U'\u00E9'},
       "Variable name contains invalid character: '\xC3\xA9'"},
      // The order decides when several rules are broken.
      {"_Foo", E::StartsWithUnderscore{}, "Variable name cannot start with underscore"},
      {"a__B", E::ConsecutiveUnderscores{}, "Variable name contains consecutive underscores"},
      {"9Lives", E::StartsWithDigit{}, "Variable name cannot start with a digit"},
      {"a-B", E::InvalidCharacter{U'-'}, "Variable name contains invalid character: '-'"},
      {"aB-", E::NotSnakeCase{U'B'}, "Variable name must be lowercase (found uppercase: 'B')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto name = VarName::create(c.text);
    // A fatal assertion is needed here because error() is read next; it ends the whole test, so
    // later rows do not run.
    ASSERT_FALSE(name.ok());
    EXPECT_EQ(name.error(), c.error);
    EXPECT_EQ(name.error().message(), c.message);
  }
}

TEST(VarName, KindsKeepTheirOrder) {
  using E = InvalidVarNameError;
  // Pins positions 0, 4 and 6, so moving one of these kinds, or inserting another before it, fails
  // here even if the messages stay the same.
  EXPECT_EQ(E(E::StartsWithDigit{}).index(), 0u);
  EXPECT_EQ(E(E::NotSnakeCase{U'A'}).index(), 4u);
  EXPECT_EQ(E(E::Empty{}).index(), 6u);
  EXPECT_TRUE(E(E::InvalidCharacter{U'-'}).is<E::InvalidCharacter>());
  // The pointer can be dereferenced directly because the error is built with the requested kind in
  // the same expression.
  EXPECT_EQ(E(E::InvalidCharacter{U'-'}).get_if<E::InvalidCharacter>()->character, U'-');
}

TEST(VarName, EqualityOrderAndHash) {
  VarName a = VarName::create("a").value();
  VarName b = VarName::create("b").value();
  EXPECT_EQ(a, VarName::create("a").value());
  EXPECT_NE(a, b);
  EXPECT_LT(a, b);
  // The two names made from "a" are separate objects, so the set shrinks from three entries to two
  // only if equal names also hash alike.
  std::unordered_set<VarName> set{a, b, VarName::create("a").value()};
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace var_name_test
