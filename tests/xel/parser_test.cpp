/*
 * Checks Parser::parse_expr by turning each tree back into text. parse builds a parser over a
 * whole string, outcome renders either the tree through show or the error with its range, and
 * tables of Case pairs compare the outcome with the expected line. Separate tests look at literal
 * values directly and at a parser that covers only part of a document. The last two feed in huge
 * inputs to check that both nesting and long operator chains stop with an error at the limit, and
 * that inputs exactly at the limit still parse.
 */
#include "xel/parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include "support/kept_document.hpp"

namespace xel {
namespace parser_test {
namespace {

using document::DocumentInfo;
using document::DocumentRange;

std::string range_text(const DocumentRange& r) {
  return std::to_string(r.start) + ".." + std::to_string(r.end);
}

// The operator's numeric value is the index, so the texts must stay in the order of the BinaryOp
// enumerators, with one entry for each of them.
const char* op_text(BinaryOp op) {
  static const char* texts[] = {"==", "!=", "<", ">", "<=", ">=", "&&", "||", "+", "-", "*"};
  return texts[static_cast<int>(op)];
}

// The tree as nested parentheses, each node followed by "@start..end" when
// `ranges` is set.
std::string show(const AnnotatedExpr& e, bool ranges) {
  std::string at = ranges ? "@" + range_text(e.annotation) : "";
  // Operators and property accesses get parentheses even where the source had none, which makes
  // the grouping visible. A float ends in f so that it cannot be mistaken for an integer. The
  // visitor needs a branch for each kind of node, or std::visit does not compile.
  return std::visit(
      Overloaded{
          [&](const AnnotatedExpr::Var& v) { return v.name.text() + at; },
          [&](const AnnotatedExpr::PropertyAccess& p) {
            return "(" + show(*p.object, ranges) + "." + p.property.text() + ")" + at;
          },
          [&](const AnnotatedExpr::StringLiteral& s) { return "\"" + s.value + "\"" + at; },
          [&](const AnnotatedExpr::BooleanLiteral& b) {
            return std::string(b.value ? "true" : "false") + at;
          },
          [&](const AnnotatedExpr::IntLiteral& i) { return std::to_string(i.value) + at; },
          [&](const AnnotatedExpr::FloatLiteral& f) { return token::format_float(f.value) + "f" + at; },
          [&](const AnnotatedExpr::ArrayLiteral& a) {
            std::string out = "[";
            for (const auto& element : a.elements) {
              // Before the first element out holds just the opening bracket, so a size above 1
              // means a separator is due.
              out += (out.size() > 1 ? ", " : "") + show(element, ranges);
            }
            return out + "]" + at;
          },
          [&](const AnnotatedExpr::ObjectLiteral& o) {
            std::string out = "{";
            // Properties appear in the order in which the literal stores them, which the tests
            // expect to be the written order: {b: [x], a: ...} keeps b first.
            for (const auto& [name, value] : o.properties) {
              out += (out.size() > 1 ? ", " : "") + name.text() + ": " + show(value, ranges);
            }
            return out + "}" + at;
          },
          [&](const AnnotatedExpr::BinaryOp& b) {
            return "(" + show(*b.left, ranges) + " " + op_text(b.op) + " " +
                   show(*b.right, ranges) + ")" + at;
          },
          [&](const AnnotatedExpr::Negation& n) { return "(!" + show(*n.operand, ranges) + ")" + at; },
      },
      e.node);
}

ParseResult<AnnotatedExpr> parse(const std::string& text) {
  return Parser::from(DocumentRange::whole(test_support::kept_document(text))).parse_expr();
}

// The tree, or "error: " with the message and the range.
std::string outcome(const std::string& text, bool ranges = false) {
  // The ranges flag affects trees only; an error always carries its range.
  ParseResult<AnnotatedExpr> r = parse(text);
  if (!r) return "error: " + r.error().message() + " @" + range_text(r.error().range());
  return show(*r, ranges);
}

struct Case {
  std::string text;
  std::string expected;
};

TEST(ParserTest, Precedence) {
  // Operators of equal rank group to the left, as a - b - c does. The rows fix && above ||, *
  // above +, < above ==, and ! above ==. Thus a || b == c + d * !e groups from the inside out: the
  // negation, the product, the sum, the comparison, and the || last. Parentheses steer the
  // grouping but leave no node of their own, and a trailing comma adds no element.
  const Case cases[] = {
      {"a || b && c", "(a || (b && c))"},
      {"a && b || c", "((a && b) || c)"},
      {"a + b * c", "(a + (b * c))"},
      {"a * b + c", "((a * b) + c)"},
      {"a == b < c", "(a == (b < c))"},
      {"!a == b", "((!a) == b)"},
      {"!!a", "(!(!a))"},
      {"a - b - c", "((a - b) - c)"},
      {"a < b < c", "((a < b) < c)"},
      {"a == b != c", "((a == b) != c)"},
      {"a <= b >= c > d", "(((a <= b) >= c) > d)"},
      {"a + b - c + d", "(((a + b) - c) + d)"},
      {"a || b == c + d * !e", "(a || (b == (c + (d * (!e)))))"},
      {"(a + b) * c", "((a + b) * c)"},
      {"0 - 1", "(0 - 1)"},
      {"a.b.c", "((a.b).c)"},
      {"true", "true"},
      {"\"x\" + 1.5 + 2", "((\"x\" + 1.5f) + 2)"},
      {"[]", "[]"},
      {"{}", "{}"},
      {"[1, 2,]", "[1, 2]"},
      {"{a: 1,}", "{a: 1}"},
      {"{b: [x], a: {c: y.z}}", "{b: [x], a: {c: (y.z)}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome(c.text), c.expected);
  }
}

TEST(ParserTest, Ranges) {
  // A binary node runs from the start of its left operand to the end of its right one. Grouping
  // parentheses are not counted: in (a + b) * c the sum is 1..6 and the product starts at 1, not
  // 0. A negation starts at its !, and strings, arrays and objects include their quotes or
  // brackets.
  const Case cases[] = {
      {"1 - 2 - 3", "((1@0..1 - 2@4..5)@0..5 - 3@8..9)@0..9"},
      {"(a + b) * c", "((a@1..2 + b@5..6)@1..6 * c@10..11)@1..11"},
      {"((a))", "a@2..3"},
      {"! user.name", "(!(user@2..6.name)@2..11)@0..11"},
      {" [1, \"s\"] ", "[1@2..3, \"s\"@5..8]@1..9"},
      {"{a: 1.5}", "{a: 1.5f@4..7}@0..8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome(c.text, true), c.expected);
  }
}

TEST(ParserTest, Errors) {
  // Running out of text where a value is needed reports the parser's whole range, as @0..3 for
  // "[1,", while "[1" has a complete element and so blames the unmatched bracket at 0..1. An
  // object's property name is checked for repetition as soon as it is read, so "{a: 1, a}" reports
  // the duplicate before the missing colon. A dot may follow a variable or another property
  // access, but not a parenthesis or a string. Offsets count bytes: the quoted é spans 3..7
  // because it takes two bytes itself.
  const Case cases[] = {
      {"", "error: Unexpected end of expression @0..0"},
      {"  ", "error: Unexpected end of expression @0..2"},
      {"-1", "error: Unexpected token '-' @0..1"},
      {"a b", "error: Unexpected token 'b' @2..3"},
      {"a # b", "error: Unexpected character: '#' @2..3"},
      {"a =", "error: Expected '==' but got '=' @2..3"},
      {"a +", "error: Unexpected end of expression @0..3"},
      {"\"abc", "error: Unterminated string literal @0..4"},
      {"007", "error: Invalid number format @0..3"},
      {"user.", "error: Unexpected end of property access @0..5"},
      {"a.b.", "error: Unexpected end of property access @0..4"},
      {"user.1", "error: Expected identifier after '.' @5..6"},
      {"user.in", "error: Expected identifier after '.' @5..7"},
      {"user.#", "error: Unexpected character: '#' @5..6"},
      {"user.Name",
       "error: Invalid property name 'Name': Property name must be lowercase (found uppercase: "
       "'N') @5..9"},
      {"(user).name", "error: Unexpected token '.' @6..7"},
      {"\"s\".length", "error: Unexpected token '.' @3..4"},
      {"Foo",
       "error: Invalid variable name 'Foo': Variable name must be lowercase (found uppercase: "
       "'F') @0..3"},
      {"a__b", "error: Invalid variable name 'a__b': Variable name contains consecutive "
               "underscores @0..4"},
      {"in", "error: Unexpected token 'in' @0..2"},
      {"String", "error: Unexpected token 'String' @0..6"},
      {"[,]", "error: Unexpected token ',' @1..2"},
      {"[1,", "error: Unexpected end of expression @0..3"},
      {"[1", "error: Unmatched '[' @0..1"},
      {"(1", "error: Unmatched '(' @0..1"},
      {"{a: 1", "error: Unmatched '{' @0..1"},
      {"[1 2]", "error: Expected token ']' but got '2' @3..4"},
      {"(1 2)", "error: Expected token ')' but got '2' @3..4"},
      {"(1]", "error: Expected token ')' but got ']' @2..3"},
      {"[1 =", "error: Expected '==' but got '=' @3..4"},
      {"{a: 1, a}", "error: Duplicate property 'a' @7..8"},
      {"{a 1}", "error: Expected token ':' but got '1' @3..4"},
      {"{1: 2}", "error: Expected property name but got 1 @1..2"},
      {"{in: 2}", "error: Expected property name but got in @1..3"},
      {"{A: 2}",
       "error: Invalid property name 'A': Property name must be lowercase (found uppercase: "
       "'A') @1..2"},
      {")", "error: Unexpected token ')' @0..1"},
      // Tokens with values, shown in the message as they were read.
      {"[1.5 2.5]", "error: Expected token ']' but got '2.5' @5..8"},
      {"[2147483647 2147483648]", "error: Expected token ']' but got '2147483648' @12..22"},
      {"(1 \"\xC3\xA9\")", "error: Expected token ')' but got '\"\xC3\xA9\"' @3..7"},
      {"a false", "error: Unexpected token 'false' @2..7"},
      {"{true: 1}", "error: Expected property name but got true @1..5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome(c.text), c.expected);
  }
}

TEST(ParserTest, UnexpectedEofCoversTheParsersRange) {
  auto doc = DocumentInfo::create("<p {a + }>");
  // Offsets 4 to 8 select "a + " between the braces. The error spans that part, trailing space
  // included, in the document's own offsets.
  ParseResult<AnnotatedExpr> r = Parser::from(DocumentRange(doc, 4, 8)).parse_expr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Unexpected end of expression");
  EXPECT_EQ(r.error().range(), DocumentRange(doc, 4, 8));
}

TEST(ParserTest, LiteralValues) {
  // The backslash does not escape the quote, so the first string ends right after it and holds a
  // and one backslash. The largest 64-bit integer stays an IntLiteral; the number one above it no
  // longer fits and becomes a FloatLiteral.
  ParseResult<AnnotatedExpr> r = parse("[\"a\\\", true, 9223372036854775807, 9223372036854775808]");
  ASSERT_TRUE(r);
  const auto& elements = r->get_if<AnnotatedExpr::ArrayLiteral>()->elements;
  ASSERT_EQ(elements.size(), 4u);
  EXPECT_EQ(elements[0].get_if<AnnotatedExpr::StringLiteral>()->value, "a\\");
  EXPECT_TRUE(elements[1].get_if<AnnotatedExpr::BooleanLiteral>()->value);
  EXPECT_EQ(elements[2].get_if<AnnotatedExpr::IntLiteral>()->value, INT64_MAX);
  EXPECT_EQ(elements[3].get_if<AnnotatedExpr::FloatLiteral>()->value, 9223372036854775808.0);
}

// Many literals in one text, each kind interleaved with the others: every
// node gets its own token's value.
TEST(ParserTest, ManyLiteralValues) {
  // Each round adds five elements, 2500 in all, so a value taken from a neighbouring token would
  // show up as a mismatch. The separator left after the last one is a permitted trailing comma.
  std::string text = "[";
  std::vector<std::string> expected;
  for (int i = 0; i < 500; ++i) {
    const std::string n = std::to_string(i);
    const std::string items[] = {std::to_string(9223372036854775807LL - i), n + ".5",
                                 "\"\xC3\xA9" + n + "\"", i % 2 ? "true" : "false", n};
    for (const std::string& item : items) {
      text += item + ", ";
      expected.push_back(item);
    }
    // The float is second of the five items just added, hence size() - 4. Only the expected text
    // gets the f that show appends; the source text has already been built without it.
    expected[expected.size() - 4] += "f";
  }
  text += "]";
  ParseResult<AnnotatedExpr> r = parse(text);
  ASSERT_TRUE(r);
  const auto& elements = r->get_if<AnnotatedExpr::ArrayLiteral>()->elements;
  ASSERT_EQ(elements.size(), expected.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    EXPECT_EQ(show(elements[i], false), expected[i]);
  }
}

std::string repeat(const std::string& piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// Inputs like these overflowed the stack before nesting was limited.
TEST(ParserTest, DeepNestingFailsAtTheOpeningTokenInsteadOfCrashing) {
  const std::size_t limit = Parser::max_nesting;
  // The openers in this table are one byte long, so the first one beyond the limit, number 257,
  // sits at offset 256.
  const std::string at = "@" + std::to_string(limit) + ".." + std::to_string(limit + 1);
  const Case cases[] = {
      {repeat("(", 300000) + "a" + repeat(")", 300000), "error: Expression is nested too deeply: more than 256 levels " + at},
      {repeat("!", 300000) + "a", "error: Expression is nested too deeply: more than 256 levels " + at},
      {repeat("[", 300000), "error: Expression is nested too deeply: more than 256 levels " + at},
  };
  for (const Case& c : cases) {
    // The texts run to hundreds of thousands of characters, so the trace names only the opener.
    SCOPED_TRACE(c.text.substr(0, 1));
    EXPECT_EQ(outcome(c.text), c.expected);
  }
  // Each "{a: " takes four bytes, which puts the brace of level 257 at 4 * 256 = 1024.
  EXPECT_EQ(outcome(repeat("{a: ", 300000)),
            "error: Expression is nested too deeply: more than 256 levels @" + std::to_string(4 * limit) + ".." +
                std::to_string(4 * limit + 1));
  // Exactly the limit is still accepted. The parentheses leave only a, whereas each negation stays
  // as a node, so the next line also exercises a tree of the greatest allowed depth.
  EXPECT_EQ(outcome(repeat("(", limit) + "a" + repeat(")", limit)), "a");
  EXPECT_EQ(outcome(repeat("!", limit) + "a"), repeat("(!", limit) + "a" + repeat(")", limit));
  EXPECT_TRUE(parse(repeat("[", limit) + repeat("]", limit)));
  EXPECT_TRUE(parse(repeat("{a: ", limit) + "1" + repeat("}", limit)));
}

// Left-nested chains need no recursion to parse, but every later walk over
// the tree (its destruction included) recurses once per node.
TEST(ParserTest, OverlongChainsFailAtTheOperatorInsteadOfCrashing) {
  const std::size_t limit = Parser::max_height;
  // As many operators as the limit allows, stacked above a single leaf, must still parse.
  ParseResult<AnnotatedExpr> longest = parse("1" + repeat(" + 1", limit));
  EXPECT_TRUE(longest);
  EXPECT_TRUE(parse("a" + repeat(".b", limit)));
  // The operator that makes the tree one node too tall.
  const std::size_t op = 2 + 4 * limit;
  EXPECT_EQ(outcome("1" + repeat(" + 1", 300000)),
            "error: Expression is nested too deeply: more than 256 levels @" + std::to_string(op) + ".." +
                std::to_string(op + 1));
  // For property chains the error marks the name and not the dot: the dot of access 257 is at 1 +
  // 2 * 256 = 513, and its b at 514.
  EXPECT_EQ(outcome("a" + repeat(".b", 300000)),
            "error: Expression is nested too deeply: more than 256 levels @" + std::to_string(2 * limit + 2) + ".." +
                std::to_string(2 * limit + 3));
  // Chains inside nesting add up; the array node is one too many.
  EXPECT_EQ(outcome("[" + repeat("1 * ", limit) + "1]"), "error: Expression is nested too deeply: more than 256 levels @0..1");
}

}  // namespace
}  // namespace parser_test
}  // namespace xel
