#include "layout/layout.hpp"

#include <gtest/gtest.h>

namespace layout_test {
namespace {

using namespace layout;

// "{" nest(2, softline a, line b text_if_broken(",")) softline "}" as a group:
// the shape of parameter lists and record types.
Doc braced(std::vector<Doc> items) {
  Doc body = concat(softline(), join(std::move(items), concat(text(","), line())),
                    text_if_broken(","));
  return group(concat(text("{"), nest(2, std::move(body)), softline(), text("}")));
}

TEST(Layout, GroupFlatWhenItFitsExactly) {
  Doc doc = braced({text("a: Int"), text("b: String")});  // flat: 19 columns
  EXPECT_EQ(render(doc, 80), "{a: Int, b: String}");
  EXPECT_EQ(render(doc, 19), "{a: Int, b: String}");
  EXPECT_EQ(render(doc, 18), "{\n  a: Int,\n  b: String,\n}");
}

TEST(Layout, RestOfTheLineCountsUpToTheNextCertainBreak) {
  Doc doc = concat(braced({text("a"), text("b")}), text(" />"), hardline(), text("tail text"));
  EXPECT_EQ(render(doc, 9), "{a, b} />\ntail text");
  EXPECT_EQ(render(doc, 8), "{\n  a,\n  b,\n} />\ntail text");
}

TEST(Layout, LaterGroupsAreMeasuredFlat) {
  // The second group might break, but its break is not certain: the first
  // group must fit together with the flat form of the second.
  Doc doc = concat(group(concat(text("aaa"), line(), text("bbb"))),
                   group(concat(line(), text("ccc"))));
  EXPECT_EQ(render(doc, 11), "aaa bbb ccc");
  EXPECT_EQ(render(doc, 10), "aaa\nbbb ccc");
}

TEST(Layout, InnerGroupsDecideOnTheirOwn) {
  Doc inner = braced({text("x"), text("y")});
  Doc outer = braced({text("first"), concat(text("second: "), inner)});
  EXPECT_EQ(render(outer, 80), "{first, second: {x, y}}");
  EXPECT_EQ(render(outer, 20), "{\n  first,\n  second: {x, y},\n}");
  EXPECT_EQ(render(outer, 12), "{\n  first,\n  second: {\n    x,\n    y,\n  },\n}");
}

TEST(Layout, BreaksOutsideGroupsAlwaysBreak) {
  EXPECT_EQ(render(concat(text("a"), line(), text("b"), softline(), text("c")), 80), "a\nb\nc");
  EXPECT_EQ(render(concat(text("a"), text_if_broken(";")), 80), "a;");
}

TEST(Layout, GroupHoldingAHardLineBreaks) {
  Doc doc = group(concat(text("a"), line(), text("b"), hardline(), text("c")));
  EXPECT_EQ(render(doc, 80), "a\nb\nc");
}

TEST(Layout, BreakIndentationIsThatOfWhatFollows) {
  // A block ending in a break inside its nest: the closing brace still
  // stands at the outer indentation.
  Doc block = concat(text("if x {"), nest(4, concat(hardline(), text("y"), hardline())), text("}"));
  EXPECT_EQ(render(block, 80), "if x {\n    y\n}");
  // Two breaks in a row at indentation 0 leave an empty line without spaces;
  // inside a nest the empty line carries the nest's spaces.
  EXPECT_EQ(render(concat(text("a"), hardline(), hardline(), text("b")), 80), "a\n\nb");
  EXPECT_EQ(render(nest(2, concat(text("a"), hardline(), hardline(), text("b"))), 80),
            "a\n  \n  b");
  EXPECT_EQ(render(concat(nest(2, concat(text("a"), hardline())), hardline(), text("b")), 80),
            "a\n\nb");
  // A break with nothing after it uses its own indentation.
  EXPECT_EQ(render(nest(3, concat(text("a"), hardline())), 80), "a\n   ");
  // Empty texts are not pieces: the break takes the indentation of "b".
  EXPECT_EQ(render(concat(nest(2, concat(text("a"), hardline(), text(""))), text("b")), 80),
            "a\nb");
}

TEST(Layout, TextsAreWrittenUnchangedAndMeasuredByDisplayWidth) {
  EXPECT_EQ(display_width("abc"), 3u);
  EXPECT_EQ(display_width("\xE6\x97\xA5\xE6\x9C\xAC"), 4u);  // two wide characters
  EXPECT_EQ(display_width("e\xCC\x81"), 1u);                 // combining mark
  Doc wide = braced({text("\xE6\x97\xA5"), text("x")});      // flat: 7 columns, 9 bytes
  EXPECT_EQ(render(wide, 7), "{\xE6\x97\xA5, x}");
  EXPECT_EQ(render(wide, 6), "{\n  \xE6\x97\xA5,\n  x,\n}");
  // A line feed inside a text ends the measured line.
  Doc multi = concat(braced({text("a")}), text("bb\nccccccccccccccc"));
  EXPECT_EQ(render(multi, 5), "{a}bb\nccccccccccccccc");
  EXPECT_EQ(render(nest(2, concat(text("x"), hardline(), text("\n  y"))), 80), "x\n  \n  y");
}

TEST(Layout, DocumentsAreSharedAndReusable) {
  Doc sep = concat(text(","), line());
  Doc doc = group(join({"a", "b", "c"}, sep));
  EXPECT_EQ(render(doc, 80), "a, b, c");
  EXPECT_EQ(render(doc, 4), "a,\nb,\nc");
  Doc built;
  built += "x";
  built += Doc("y") + "z";
  EXPECT_EQ(render(built, 80), "xyz");
  EXPECT_EQ(render(Doc(), 80), "");
  EXPECT_EQ(render(concat(std::vector<Doc>{}), 80), "");
}

TEST(Layout, PartsAddedOneByOneRenderAsTheirConcatenation) {
  // Each case split into parts: a break at the end of a part takes the
  // nesting of what the next part prints first, or its own at the very end.
  const std::vector<std::vector<Doc>> cases = {
      {text("a"), nest(4, hardline()), nest(4, text("b")), hardline(), text("}")},
      {nest(2, concat(text("a"), hardline())), hardline(), text("b")},
      {nest(4, concat(text("x"), hardline())), nest(4, hardline()), text("")},
      {nest(3, concat(text("a"), hardline())), Doc()},
      {text("a"), hardline(), hardline()},
      {text("x"), nest(2, concat(hardline(), text("\n  y"))), text("z"), braced({text("aa"), text("bb")})},
      {braced({text("long item"), text("other")}), hardline(), braced({text("p")})},
      {},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Renderer renderer(12);
    for (const Doc& part : cases[i]) renderer.add(part);
    EXPECT_EQ(std::move(renderer).finish(), render(concat(cases[i]), 12)) << "case " << i;
  }
}

TEST(Layout, DeepDocumentsRenderWithoutRecursion) {
  Doc doc;
  for (int i = 0; i < 200000; ++i) doc = concat(doc, text("x"));
  EXPECT_EQ(render(doc, 80).size(), 200000u);
}

}  // namespace
}  // namespace layout_test
