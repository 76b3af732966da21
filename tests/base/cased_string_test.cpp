/*
 * Pins how a list of words becomes camel or Pascal case, and how a separated name becomes such a
 * list. Splitting lower-cases the words, whereas joining leaves everything after a word's first
 * character alone.
 */
#include "base/cased_string.hpp"

#include <gtest/gtest.h>

namespace cased_string_test {
namespace {

using base::CasedString;

TEST(CasedString, CamelAndPascalCase) {
  struct Case {
    std::vector<std::string> words;
    std::string camel;
    std::string pascal;
  };
  // Camel case leaves the first word untouched, so "Hello" keeps its capital; a digit such as "2"
  // has no upper case and joins as it is.
  const Case cases[] = {
      {{"user", "name"}, "userName", "UserName"},
      {{"user"}, "user", "User"},
      {{}, "", ""},
      {{"Hello", "world"}, "HelloWorld", "HelloWorld"},
      {{"item", "2"}, "item2", "Item2"},
      {{"straße", "ßig"}, "straßeSSig", "StraßeSSig"},  // full upper-case mapping
      {{"émile", "été"}, "émileÉté", "ÉmileÉté"},
  };
  for (const Case& c : cases) {
    CasedString s{c.words};
    EXPECT_EQ(s.to_camel_case(), c.camel);
    EXPECT_EQ(s.to_pascal_case(), c.pascal);
  }
}

TEST(CasedString, CapitalizeChangesOnlyTheFirstCharacter) {
  EXPECT_EQ(CasedString::capitalize(""), "");
  EXPECT_EQ(CasedString::capitalize("aBC"), "ABC");
  EXPECT_EQ(CasedString::capitalize("1abc"), "1abc");
  // The one-character digraph maps to its upper-case form, not its separate title-case form.
  EXPECT_EQ(CasedString::capitalize("ǆemal"), "Ǆemal");
}

TEST(CasedString, SplitDropsEmptyPiecesAndLowerCases) {
  struct Case {
    std::string name;
    char separator;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"hello-world", '-', {"hello", "world"}},
      {"Main-Page", '-', {"main", "page"}},
      {"-a--B-", '-', {"a", "b"}},
      {"---", '-', {}},
      {"", '-', {}},
      {"first_name", '_', {"first", "name"}},
      {"page-INDEX", '-', {"page", "index"}},
      {"ÉTÉ-x_y", '-', {"été", "x_y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CasedString::split(c.name, c.separator).words, c.words);
  }
  EXPECT_EQ(CasedString::split("page-index", '-').to_pascal_case(), "PageIndex");
  // Lower-casing in split matters here: capitalizing "INDEX" directly would give "PageINDEX".
  EXPECT_EQ(CasedString::split("Page-INDEX", '-').to_pascal_case(), "PageIndex");
  EXPECT_EQ(CasedString::split("hello-world", '-').to_camel_case(), "helloWorld");
}

}  // namespace
}  // namespace cased_string_test
