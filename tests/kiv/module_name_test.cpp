/*
 * Pins down which texts are accepted as module names, which message each refusal gives, and how
 * accepted names compare and hash. The refusal helper turns the result of ModuleName::create into
 * a string, so one table covers both outcomes. Names known to be good are built with known_valid,
 * which throws where create returns an error.
 */
#include "kiv/module_name.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

#include "base/error.hpp"

namespace kiv {
namespace module_name_test {
namespace {

// The refusal's message, or "" when the name is accepted.
std::string refusal(const std::string& text) {
  auto result = ModuleName::create(text);
  if (!result) return result.error().message();
  // An accepted name must keep its text unchanged; without this check a normalising create would
  // still pass.
  EXPECT_EQ(result.value().text(), text);
  return "";
}

TEST(ModuleNameTest, AcceptsAndRefusesInCheckOrder) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Inputs with two faults fix the order of the checks: "a b@" reports the '@' although the space
  // comes first, and "a b/c.d" reports the space as the first invalid character. The literal for
  // "Über" is split because "be" would otherwise be read as more hex digits of the escape.
  const Case cases[] = {
      {"index", ""},
      {"components/card", ""},
      {"a-b/c_d", ""},
      {"Pages/\xC3\x9C" "ber", ""},
      {"pages2/1", ""},
      {"\xE2\x85\xA0/x\xC2\xB2", ""},  // letter number U+2160, other number U+00B2
      {"", "Module name cannot be empty"},
      {"/", "Module name cannot start with '/'"},
      {"/a", "Module name cannot start with '/'"},
      {"a/", "Module name cannot end with '/'"},
      {"a//b", "Module name cannot contain '//'"},
      {"a/../b", "Module name cannot contain '..'"},
      {"a..b", "Module name cannot contain '..'"},
      {"./a", "Module name cannot contain path component '.'"},
      {"a/.", "Module name cannot contain path component '.'"},
      {"a@b", "Module name cannot contain '@'"},
      {"a b@", "Module name cannot contain '@'"},
      {"card.kiv", "Module name contains invalid character: '.'"},
      {"a b", "Module name contains invalid character: ' '"},
      {"a b/c.d", "Module name contains invalid character: ' '"},
      {"ok/c.d", "Module name contains invalid character: '.'"},
      {"a\xE2\x82\xAC", "Module name contains invalid character: '\xE2\x82\xAC'"},
      {"a:b", "Module name contains invalid character: ':'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(refusal(c.text), c.message);
  }
}

TEST(ModuleNameTest, ErrorKindsAndDebugForm) {
  auto result = ModuleName::create("a b/c.d");
  ASSERT_FALSE(result);
  const auto& error = result.error();
  EXPECT_EQ(error, InvalidModuleNameError(InvalidModuleNameError::InvalidCharacter{U' '}));
  EXPECT_EQ(error.debug(), "InvalidCharacter(' ')");
  // This kind is built by hand, since "a//b" is already refused with the '//' message in the table
  // above.
  EXPECT_EQ(InvalidModuleNameError(InvalidModuleNameError::EmptyComponent{}).message(),
            "Module name contains empty path component");
  EXPECT_EQ(InvalidModuleNameError(InvalidModuleNameError::Empty{}).debug(), "Empty");
}

TEST(ModuleNameTest, ComparedOrderedAndHashedByText) {
  const auto a = ModuleName::known_valid("a/b");
  const auto b = ModuleName::known_valid("a/c");
  EXPECT_EQ(a, ModuleName::known_valid("a/b"));
  EXPECT_LT(a, b);
  // 'B' is 0x42 and 'a' is 0x61, so upper case sorts first, unlike in a case-insensitive order.
  EXPECT_LT(ModuleName::known_valid("B"), ModuleName::known_valid("a"));  // byte order
  std::unordered_set<ModuleName> set{a, b, ModuleName::known_valid("a/b")};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_THROW(ModuleName::known_valid("x.kiv"), base::InvariantViolation);
}

}  // namespace
}  // namespace module_name_test
}  // namespace kiv
