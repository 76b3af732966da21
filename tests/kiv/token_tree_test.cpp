/*
 * Checks how token_tree::build_tree turns a token stream into a forest and which errors it reports
 * when tags do not pair up. build runs the tokenizer and the tree builder over one text and keeps
 * the forest beside its errors as strings; dump writes the forest in a short notation, so a table
 * can compare both. The remaining tests look at what that notation hides: source ranges, the
 * closing tag's position and the nesting limit.
 */
#include "kiv/token_tree.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "support/kept_document.hpp"

namespace kiv {
namespace token_tree_test {
namespace {

using tokenizer::Token;

// A forest in brief: an element is its name, "+" when its closing tag is
// set, and its children in parentheses; text is quoted; other leaves by kind.
std::string dump(TokenTrees trees) {
  std::string out;
  for (const TokenTree& tree : trees) {
    // Separates siblings only. Each recursive call starts with its own empty string, so no space
    // follows an opening parenthesis.
    if (!out.empty()) out += " ";
    if (const auto* tag = tree.token.get_if<Token::OpeningTag>()) {
      out += std::string(tag->tag_name.as_str());
      // The plus sign and the parentheses are independent: a repaired element can have children
      // and no closing tag.
      if (tree.closing_tag()) out += "+";
      if (!tree.children().empty()) out += "(" + dump(tree.children()) + ")";
    } else if (tree.token.is<Token::Text>()) {
      out += "'" + std::string(tree.range().as_str()) + "'";
    } else if (tree.token.is<Token::Comment>()) {
      out += "comment";
    } else if (tree.token.is<Token::Doctype>()) {
      out += "doctype";
    } else if (tree.token.is<Token::TextExpression>()) {
      out += "expr";
    }
  }
  return out;
}

// Result of one build. The errors stay in the order they were reported, which the tests compare as
// well.
struct Built {
  TokenForest forest;
  std::vector<std::string> errors;  // message and the range's offsets
};

Built build(const std::string& text) {
  base::ErrorCollector<parse_error::ParseError> errors;
  // build_tree fills the collector while it creates the forest, so the error list starts empty and
  // is copied afterwards.
  Built built{token_tree::build_tree(tokenizer::Tokenizer(test_support::kept_document(text)), errors), {}};
  for (const auto& error : errors.errors()) {
    built.errors.push_back(error.message() + " @" + std::to_string(error.range().start) + ".." +
                           std::to_string(error.range().end));
  }
  return built;
}

TEST(TokenTreeTest, RepairsBrokenNesting) {
  struct Case {
    std::string input;
    std::string forest;
    std::vector<std::string> errors;
  };
  // A closing tag ends the nearest open element of the same name, and the elements still open
  // inside it are reported innermost first. At the end of input the order is outermost first, and
  // open elements are dropped with their content. Names compare case-sensitively. An Unclosed
  // error covers the tag name, an Unmatched one the whole closing tag: in the second case the span
  // tag starts at 5, so its name is at 6..10.
  const Case cases[] = {
      {"</p>", "", {"Unmatched </p> @0..4"}},
      {"<div><span></div>", "div+(span)", {"Unclosed <span> @6..10"}},
      {"<a><b></a></b>", "a+(b)", {"Unclosed <b> @4..5", "Unmatched </b> @10..14"}},
      {"<ul><li>x<li>y</ul>", "ul+(li('x' li('y')))",
       {"Unclosed <li> @10..12", "Unclosed <li> @5..7"}},
      {"<div><p>text", "", {"Unclosed <div> @1..4", "Unclosed <p> @6..7"}},
      // What follows a repaired or dropped element is placed as before.
      {"<div><span></div><p>y</p>", "div+(span) p+('y')", {"Unclosed <span> @6..10"}},
      {"<i></i><div><b></b>text", "i+", {"Unclosed <div> @8..11"}},
      {"<ul><li><b>x</ul>z", "ul+(li(b('x'))) 'z'", {"Unclosed <b> @9..10", "Unclosed <li> @5..7"}},
      {"<br></br>", "br", {"<br> should not be closed using a closing tag @4..9"}},
      {"<div/></div>", "div", {"Unmatched </div> @6..12"}},
      {"<div><div/></div>", "div+(div)", {}},
      {"<DIV></div>", "", {"Unmatched </div> @5..11", "Unclosed <DIV> @1..4"}},
      {"<div><div></div></div>", "div+(div+)", {}},
      {"<img src='a'><slot-default><import>", "img slot-default import", {}},
      {"<p><!-- c -->{x}<!doctype html></p>", "p+(comment expr doctype)", {}},
      // Tokenizer errors of a step come first; a step with only errors adds no node.
      {"<p>a < b</p>", "p+('a ' ' b')", {"Unterminated tag start @5..6"}},
      {"<br x='1' x='2'></br>", "br",
       {"Duplicate attribute 'x' @10..11", "<br> should not be closed using a closing tag @16..21"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Built built = build(c.input);
    EXPECT_EQ(dump(built.forest.roots()), c.forest);
    EXPECT_EQ(built.errors, c.errors);
  }
}

TEST(TokenTreeTest, RangesOfClosedAndRepairedElements) {
  Built built = build("<div><span>x</div>");
  ASSERT_EQ(built.forest.roots().size(), 1u);
  const TokenTree& div = built.forest.roots().front();
  EXPECT_EQ(div.range().as_str(), "<div><span>x</div>");
  ASSERT_TRUE(div.closing_tag());
  // The closing tag is stored as the range of its name: the tag starts at 12, and two characters
  // later the name begins.
  EXPECT_EQ(div.closing_tag()->start, 14u);
  EXPECT_EQ(div.closing_tag()->as_str(), "div");
  ASSERT_EQ(div.children().size(), 1u);
  const TokenTree& span = div.children().front();
  // Without a closing tag the range ends with the opening tag, so the child x lies outside its
  // parent's range. Code that searches by range must not assume that children are enclosed.
  EXPECT_EQ(span.range().as_str(), "<span>");
  EXPECT_FALSE(span.closing_tag());
  EXPECT_EQ(dump(span.children()), "'x'");
}

TEST(TokenTreeTest, SetClosingTagRefusesOtherTokens) {
  // A closing tag belongs to an opening tag, but here both the tree's own token and the argument
  // are Text.
  TokenTree tree(Token::Text{document::DocumentRange(test_support::kept_document("x"), 0, 1)});
  EXPECT_THROW(tree.set_closing_tag(tree.token), base::InvariantViolation);
}

// Deep nesting used to recurse once per level in the later stages (and in
// destroying the forest); past the limit the element is reported and left
// out with its content.
TEST(TokenTreeTest, NestingTooDeepIsAnErrorNotACrash) {
  const std::size_t depth = 100000;
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "<div>";
  text += "x";
  for (std::size_t i = 0; i < depth; ++i) text += "</div>";
  text += "<p></p>";
  Built built = build(text);
  const std::size_t limit = token_tree::max_nesting;
  // One error stands for the whole part that is too deep, not one per element.
  ASSERT_EQ(built.errors.size(), 1u);
  // Each opening tag is 5 characters long, so the first one past the limit starts at limit * 5 and
  // its name covers +1 to +4; for 256 that is 1281..1284. The offsets follow max_nesting, but the
  // 256 in the message is a literal.
  EXPECT_EQ(built.errors[0], "Element is nested too deeply: more than 256 levels @" + std::to_string(limit * 5 + 1) +
                                 ".." + std::to_string(limit * 5 + 4));
  ASSERT_EQ(built.forest.roots().size(), 2u);
  std::size_t levels = 0;
  // Follows the first child down. The innermost kept element has no children, because the next
  // level was left out along with the x, and that ends the loop.
  for (const TokenTree* t = &built.forest.roots().front(); ; t = &t->children().front()) {
    ++levels;
    EXPECT_TRUE(t->closing_tag());
    if (t->children().empty()) break;
  }
  EXPECT_EQ(levels, limit);
  // The p stands behind the deep part. Finding it as a second root shows that the closing tags of
  // the left-out elements were paired off and did not close kept ones early.
  const TokenTree& p = *std::next(built.forest.roots().begin());
  EXPECT_EQ(p.range().as_str(), "<p></p>");
  EXPECT_TRUE(p.closing_tag());
  EXPECT_TRUE(p.children().empty());
}

TEST(TokenTreeTest, NestingAtTheLimitIsAccepted) {
  std::string text;
  for (std::size_t i = 0; i < token_tree::max_nesting; ++i) text += "<b>";
  // br sits one level below the last allowed element and is still accepted: it cannot contain
  // anything, so it does not count as a further level.
  text += "<br>x";
  for (std::size_t i = 0; i < token_tree::max_nesting; ++i) text += "</b>";
  EXPECT_TRUE(build(text).errors.empty());
}

}  // namespace
}  // namespace token_tree_test
}  // namespace kiv
