/*
 * Checks how text becomes a PropertyName and what the name can then do. PropertyName::create hands
 * back either a name or an error, so the tests read value() or error() to suit their input.
 * Accepted names are then used as map keys and turned into Pascal case.
 */
#include "xel/property_name.hpp"

#include <gtest/gtest.h>

#include <map>

namespace property_name_test {
namespace {

using xel::InvalidPropertyNameError;
using xel::PropertyName;

TEST(PropertyName, ErrorsUseThePropertyNameMessages) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"", "Property name cannot be empty"},
      {"_x", "Property name cannot start with underscore"},
      {"x_", "Property name cannot end with underscore"},
      {"a__b", "Property name contains consecutive underscores"},
      {"2x", "Property name cannot start with a digit"},
      {"firstName", "Property name must be lowercase (found uppercase: 'N')"},
      {"a b", "Property name contains invalid character: ' '"},
      {"\xE6\x97\xA5", "Property name contains invalid character: '\xE6\x97\xA5'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto name = PropertyName::create(c.text);
    // Stops the test if the text was accepted, since the next line reads the error.
    ASSERT_FALSE(name.ok());
    EXPECT_EQ(name.error().message(), c.message);
  }
  EXPECT_TRUE(PropertyName::create("first_name").ok());
  // A separate type from the variable-name error, with the same kinds.
  static_assert(!std::is_same_v<InvalidPropertyNameError, xel::InvalidVarNameError>);
  EXPECT_TRUE(PropertyName::create("X").error().is<InvalidPropertyNameError::NotSnakeCase>());
}

TEST(PropertyName, OrderedByBytesAsMapKey) {
  std::map<PropertyName, int> fields;
  // The texts go in unsorted; by byte value '1' (0x31) comes before '_' (0x5F) and that before 'b'
  // (0x62), hence a1, a_b, ab.
  for (const char* text : {"b", "a_b", "a", "ab", "a1"}) fields[PropertyName::create(text).value()] = 0;
  std::vector<std::string> order;
  for (const auto& [name, _] : fields) order.push_back(name.text());
  EXPECT_EQ(order, (std::vector<std::string>{"a", "a1", "a_b", "ab", "b"}));
}

TEST(PropertyName, PascalCase) {
  struct Case {
    std::string text;
    std::string pascal;
  };
  // Underscores vanish and the letter after them is raised; in item_2 a digit follows, which stays
  // as it is.
  const Case cases[] = {
      {"first_name", "FirstName"}, {"a1_b2", "A1B2"}, {"x", "X"}, {"item_2", "Item2"}, {"id", "Id"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PropertyName::create(c.text).value().to_pascal_case(), c.pascal) << c.text;
  }
}

}  // namespace
}  // namespace property_name_test
