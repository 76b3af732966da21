/*
 * Builds small programs from module texts held in strings and asks them what an editor would ask:
 * hover text, the symbol that can be renamed, the places a rename touches, and the definition
 * behind a tag. Most tests turn a search string into an editor position through the fixture, run a
 * query there, and compare the answer as text giving module, line, column and covered source. An
 * absent answer is part of the contract, so many cases expect nullopt. No test changes a program
 * after building it, and none shares one with another test.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "kiv/check_support.hpp"
#include "program/program.hpp"

namespace kiv {
namespace program_queries_test {
namespace {

using namespace ::program;

using check_test::module;
using check_test::split_modules;
using document::DocumentPosition;
using Strings = std::vector<std::string>;

const std::string_view kProject =
    "// --- lib.kiv\n"
    "<my-card {t: String}>{t}<slot-default/></my-card>\n"
    "// --- index.kiv\n"
    "<import component=\"my-card\" from=\"@/lib\">\n"
    "<my-page {name: String}>\n"
    "  <div class=\"x\"><my-card {t: name}>in</my-card></div>\n"
    "  <my-card {t: \"a\"}/><My-card/>\n"
    "  <un-known/>\n"
    "</my-page>\n";

// Holds the two-module project and finds positions in it by searching the text, so a test need not
// count columns for its input. The text is reached through the module's first component
// definition, so a module passed to `at` must define at least one component.
struct Fixture {
  Program program{split_modules(kProject)};

  /// The editor position `offset` bytes into the `nth` occurrence of
  /// `needle` in the module's text.
  DocumentPosition at(std::string_view name, std::string_view needle, int nth = 0,
                      size_t offset = 0) const {
    const std::string& text =
        program.ast(module(name))->component_definitions.at(0).range.source->text();
    size_t pos = text.find(needle);
    for (int i = 0; i < nth; ++i) pos = text.find(needle, pos + 1);
    EXPECT_NE(pos, std::string::npos) << needle;
    // The offset is added in bytes, before the conversion to UTF-16. Searching "/my-page" with
    // offset 1 therefore skips the slash and lands on the "m" of the closing name.
    return program.ast(module(name))
        ->component_definitions.at(0)
        .range.source->offset_to_utf16_position(pos + offset);
  }
};

/// A range as its module, its 1-based line and column, and its text.
std::string where(const ModuleName& name, const document::DocumentRange& range) {
  DocumentPosition p = range.source->offset_to_utf16_position(range.start);
  return name.text() + "@" + std::to_string(p.line() + 1) + ":" + std::to_string(p.column() + 1) +
         " " + std::string(range.as_str());
}

// Keeps the order in which the program returns the locations, so comparing with an expected list
// checks the order too. Nullopt means that no rename is possible here, which differs from an empty
// list.
std::optional<Strings> renames(const Program& program, std::string_view name,
                               const DocumentPosition& position) {
  auto locations = program.get_rename_locations(module(name), position);
  if (!locations) return std::nullopt;
  Strings out;
  for (const RenameLocation& l : *locations) out.push_back(where(l.module_name, l.range));
  return out;
}

std::optional<std::string> definition(const Program& program, std::string_view name,
                                      const DocumentPosition& position) {
  auto location = program.get_definition_location(module(name), position);
  if (!location) return std::nullopt;
  return where(location->module_name, location->range);
}

std::optional<std::string> renameable(const Program& program, std::string_view name,
                                      const DocumentPosition& position) {
  auto symbol = program.get_renameable_symbol(module(name), position);
  if (!symbol) return std::nullopt;
  // Checked on every symbol this helper finds: the range of the name and the range offered for
  // renaming must be the same.
  EXPECT_EQ(symbol->name.range(), symbol->range);
  return where(module(name), symbol->range);
}

TEST(ProgramQueriesTest, HoverTakesTheFirstAnnotationUnderThePosition) {
  Fixture f;
  // The use of `name` as an argument value carries two annotations: the
  // variable's and the argument's; the variable's comes first.
  std::optional<HoverInfo> hover = f.program.get_hover_info(module("index"), f.at("index", "name}", 0, 2));
  ASSERT_TRUE(hover.has_value());
  EXPECT_EQ(hover->message, "`name`: `String`");
  EXPECT_EQ(where(module("index"), hover->range), "index@3:31 name");

  hover = f.program.get_hover_info(module("lib"), f.at("lib", "t: String"));
  ASSERT_TRUE(hover.has_value());
  EXPECT_EQ(hover->message, "`t`: `String`");

  EXPECT_FALSE(f.program.get_hover_info(module("index"), f.at("index", "class")));
  // The position is a good one in index; the answer is empty because the program has no module of
  // the name asked for.
  EXPECT_FALSE(f.program.get_hover_info(module("nowhere"), f.at("index", "name}")));
}

TEST(ProgramQueriesTest, OnADefinitionsClosingName) {
  Fixture f;
  // A closing name stands for the whole definition: the rename covers both names, while the
  // definition lookup leads back to the opening one.
  const DocumentPosition closing = f.at("index", "/my-page", 0, 1);
  EXPECT_EQ(renameable(f.program, "index", closing), "index@6:3 my-page");
  EXPECT_EQ(renames(f.program, "index", closing), (Strings{"index@2:2 my-page", "index@6:3 my-page"}));
  EXPECT_EQ(definition(f.program, "index", closing), "index@2:2 my-page");
}

TEST(ProgramQueriesTest, OnAnHtmlElementsNames) {
  Fixture f;
  // The second position is the "i" of the closing "div". Both tags must give the same answers, and
  // the definition of a plain element is its own opening name.
  for (const DocumentPosition& position : {f.at("index", "div"), f.at("index", "/div", 0, 2)}) {
    EXPECT_EQ(renames(f.program, "index", position),
              (Strings{"index@3:4 div", "index@3:51 div"}));
    EXPECT_EQ(definition(f.program, "index", position), "index@3:4 div");
  }
}

TEST(ProgramQueriesTest, TheRenameableSymbolSaysWhatItsTagIs) {
  Program program(split_modules(
      "// --- index.kiv\n"
      "<my-page>\n  <p><br><hr/><i-con/></p>\n</my-page>\n"));
  auto symbol = [&](std::string_view needle) {
    const std::string& text = program.ast(module("index"))->document->text();
    const std::size_t at = text.find(needle);
    auto found = program.get_renameable_symbol(module("index"), DocumentPosition::Utf16{1, at - text.find('\n') - 1});
    EXPECT_TRUE(found) << needle;
    return found ? std::make_tuple(found->is_component, found->has_closing_tag, found->self_closing)
                 : std::make_tuple(false, false, false);
  };
  EXPECT_EQ(symbol("p>"), std::make_tuple(false, true, false));
  // `<br>` has neither a closing tag nor a slash, so both flags are false; `<hr/>` below differs
  // only by its slash.
  EXPECT_EQ(symbol("br"), std::make_tuple(false, false, false));
  EXPECT_EQ(symbol("hr"), std::make_tuple(false, false, true));
  EXPECT_EQ(symbol("i-con"), std::make_tuple(true, false, true));
  auto page = program.get_renameable_symbol(module("index"), DocumentPosition::Utf16{0, 1});
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->is_component);
  EXPECT_TRUE(page->has_closing_tag);
}

TEST(ProgramQueriesTest, RenamingAComponentReachesEveryUse) {
  Fixture f;
  const Strings expected = {"lib@1:2 my-card",   "lib@1:42 my-card", "index@1:20 my-card",
                            "index@3:19 my-card", "index@3:41 my-card", "index@4:4 my-card"};
  // From a reference inside an element, from the definition, from its closing name.
  EXPECT_EQ(renames(f.program, "index", f.at("index", "my-card {t: name}", 0, 3)), expected);
  EXPECT_EQ(renames(f.program, "lib", f.at("lib", "my-card")), expected);
  EXPECT_EQ(renames(f.program, "lib", f.at("lib", "/my-card", 0, 1)), expected);
  EXPECT_EQ(definition(f.program, "index", f.at("index", "my-card {t: \"a\"}")),
            "lib@1:2 my-card");
}

TEST(ProgramQueriesTest, OnAReferenceWithoutDefinitionModule) {
  Fixture f;
  const DocumentPosition position = f.at("index", "un-known", 0, 2);
  // The tag can still be named as a symbol, but with no definition to lead to, both the rename and
  // the definition lookup give nothing.
  EXPECT_EQ(renameable(f.program, "index", position), "index@5:4 un-known");
  EXPECT_EQ(renames(f.program, "index", position), std::nullopt);
  EXPECT_EQ(definition(f.program, "index", position), std::nullopt);
}

TEST(ProgramQueriesTest, OnAnImportsComponentName) {
  Fixture f;
  // The first "my-card" in index is the value of the import's `component` attribute. Definition
  // lookup works from there, but a rename cannot start there, although one started elsewhere does
  // rewrite this name.
  const DocumentPosition position = f.at("index", "my-card", 0, 1);
  EXPECT_EQ(definition(f.program, "index", position), "lib@1:2 my-card");
  EXPECT_EQ(renameable(f.program, "index", position), std::nullopt);
  EXPECT_EQ(renames(f.program, "index", position), std::nullopt);
}

TEST(ProgramQueriesTest, NothingOutsideTagNames) {
  Fixture f;
  // Name ranges are half open. "div" with offset 3 is the position right behind the "v", which no
  // longer belongs to the name.
  const DocumentPosition positions[] = {
      f.at("index", "class"),           // an attribute
      f.at("index", ">in<", 0, 1),      // text
      f.at("index", "div", 0, 3),       // just after a tag name
      f.at("index", "<div"),            // the "<" before it
  };
  for (const DocumentPosition& position : positions) {
    EXPECT_EQ(renameable(f.program, "index", position), std::nullopt);
    EXPECT_EQ(renames(f.program, "index", position), std::nullopt);
    EXPECT_EQ(definition(f.program, "index", position), std::nullopt);
  }
  EXPECT_EQ(renames(f.program, "nowhere", f.at("index", "div")), std::nullopt);
  EXPECT_EQ(definition(f.program, "nowhere", f.at("index", "div")), std::nullopt);
  EXPECT_EQ(renameable(f.program, "nowhere", f.at("index", "div")), std::nullopt);
}

// Editors count columns in UTF-16 units: a character above U+FFFF before
// the tag takes two of them.
TEST(ProgramQueriesTest, PositionsAfterACharacterAboveTheBasicPlane) {
  Program program(split_modules("<my-card>x</my-card>\n<my-page>\n\U0001F600<my-card/>\n</my-page>"));
  auto utf16 = [](uint64_t line, uint64_t column) {
    return DocumentPosition(DocumentPosition::Utf16{line, column});
  };
  // Line 2 holds the emoji (columns 0-1), "<" (2) and "my-card" (3 to 9).
  EXPECT_EQ(renameable(program, "index", utf16(2, 3)), "index@3:4 my-card");
  EXPECT_EQ(renameable(program, "index", utf16(2, 9)), "index@3:4 my-card");
  // Counted in whole characters, column 2 would already be the "m"; in UTF-16 units it is still
  // the "<", so nothing may be found.
  EXPECT_EQ(renameable(program, "index", utf16(2, 2)), std::nullopt);
  EXPECT_EQ(renameable(program, "index", utf16(2, 10)), std::nullopt);
  EXPECT_EQ(definition(program, "index", utf16(2, 3)), "index@1:2 my-card");
  EXPECT_EQ(renames(program, "index", utf16(2, 9)),
            (Strings{"index@1:2 my-card", "index@1:13 my-card", "index@3:4 my-card"}));
}

TEST(ProgramQueriesTest, ComponentDefinedTwiceRenamesTheFirstDefinitionOnly) {
  Program program(split_modules("<my-card>a</my-card>\n<my-card>b</my-card>\n"
                                "<my-page><my-card/><div><if {true}><my-card/></if></div></my-page>"));
  // Four places: the two names of the first definition and the two uses, one of them nested inside
  // `<if>` within `<div>`.
  EXPECT_EQ(program.collect_component_rename_locations("my-card", module("index")).size(), 4u);
  // The position is on the second definition's opening name, yet the answer lists the first
  // definition and the uses; 2:2 and 2:13, the second definition's own names, are not among them.
  EXPECT_EQ(renames(program, "index", DocumentPosition::Utf16{1, 2}),
            (Strings{"index@1:2 my-card", "index@1:13 my-card", "index@3:11 my-card",
                     "index@3:37 my-card"}));
}

}  // namespace
}  // namespace program_queries_test
}  // namespace kiv
