/*
 * Checks how Parser reads parameter lists, argument lists, types and loop headers. The parameters,
 * arguments and loop_header helpers each run one entry point over a whole text and flatten the
 * result, or the error, into a single line with its offsets, so that tables of Case pairs compare
 * names, kinds and positions at once. Offsets count from zero and the end is exclusive. The other
 * tests cover what a table shows less well: repeated names in long lists, equal types, stopping
 * early and the nesting limit.
 */
#include <gtest/gtest.h>

#include <string>

#include "xel/parser.hpp"
#include "support/kept_document.hpp"

namespace xel {
namespace parser_lists_test {
namespace {

using document::DocumentInfo;
using document::DocumentRange;

std::string range_text(const DocumentRange& r) {
  return std::to_string(r.start) + ".." + std::to_string(r.end);
}

std::string error_text(const parse_error::ParseError& e) {
  return "error: " + e.message() + " @" + range_text(e.range());
}

// The parser's range is the entire text, which is why running out of input is reported from 0 to
// the text's length, as @0..6 for "title:".
Parser parser(const std::string& text) {
  return Parser::from(DocumentRange::whole(test_support::kept_document(text)));
}

// Parameters as "name@range: Type; ...", or the error.
std::string parameters(const std::string& text) {
  auto r = parser(text).parse_parameters();
  if (!r) return error_text(r.error());
  std::string out;
  // Types are compared through to_string, which gives both record spellings one form with the
  // properties in name order: {c: String, b: Int} comes out as Record[b: Int, c: String].
  for (const Parameter& p : *r) {
    out += (out.empty() ? "" : "; ") + p.var_name.text() + "@" + range_text(p.var_name_range) +
           ": " + p.var_type.to_string();
  }
  return out;
}

// Arguments as "name@range=Kind@range; ...", or the error.
std::string arguments(const std::string& text) {
  auto r = parser(text).parse_arguments();
  if (!r) return error_text(r.error());
  std::string out;
  // Shows just the outermost node of each value, so 1 + 2 appears as a BinaryOp covering the whole
  // sum.
  for (const Argument<>& a : *r) {
    out += (out.empty() ? "" : "; ") + a.var_name.text() + "@" + range_text(a.var_name_range) +
           "=" + std::string(a.var_expr.kind_name()) + "@" + range_text(a.var_expr.annotation);
  }
  return out;
}

std::string loop_header(const std::string& text) {
  auto r = parser(text).parse_loop_header();
  if (!r) return error_text(r.error());
  return r->var_name.text() + "@" + range_text(r->var_name_range) + " in " +
         std::string(r->array_expr.kind_name()) + "@" + range_text(r->array_expr.annotation);
}

struct Case {
  std::string text;
  std::string expected;
};

TEST(ParserListsTest, Parameters) {
  // One trailing comma is accepted, but a second fails at its own position, and an empty list is
  // an error. A type is parsed before its name is checked for repetition, so in "a: String, a:
  // Strin" the bad type is reported and not the duplicate. When the text ends after a complete
  // type inside brackets, the error points at the opening bracket; a wrong closing one is reported
  // where it stands. Record[] may be empty, while Array[] needs an element type.
  const Case cases[] = {
      {"title: String, count: Int", "title@0..5: String; count@15..20: Int"},
      {"title: String,", "title@0..5: String"},
      {"a: Float, b: Bool, c: TrustedHTML", "a@0..1: Float; b@10..11: Bool; c@19..20: TrustedHTML"},
      {"title: String,,", "error: Expected variable name but got , @14..15"},
      {"title: String count: Int", "error: Unexpected token 'count' @14..19"},
      {"", "error: Unexpected end of expression @0..0"},
      {"title", "error: Unexpected end of expression @0..5"},
      {"title:", "error: Unexpected end of expression @0..6"},
      {"title String", "error: Expected token ':' but got 'String' @6..12"},
      {"title: string", "error: Expected type name but got string @7..13"},
      {"title: 1", "error: Expected type name but got 1 @7..8"},
      {"Title: String",
       "error: Invalid variable name 'Title': Variable name must be lowercase (found uppercase: "
       "'T') @0..5"},
      {"in: String", "error: Expected variable name but got in @0..2"},
      {"a: Array", "error: Unexpected end of expression @0..8"},
      {"a: Array Int", "error: Expected token '[' but got 'Int' @9..12"},
      {"a: Array[]", "error: Expected type name but got ] @9..10"},
      {"a: Array[Int", "error: Unmatched '[' @8..9"},
      {"a: Array[Int}", "error: Expected token ']' but got '}' @12..13"},
      {"a: Array[Array[Int]]", "a@0..1: Array[Array[Int]]"},
      {"a: Record[]", "a@0..1: Record[]"},
      {"a: {}", "a@0..1: Record[]"},
      {"a: Record[b: Int, c: String,]", "a@0..1: Record[b: Int, c: String]"},
      {"a: {c: String, b: Int}", "a@0..1: Record[b: Int, c: String]"},
      {"a: {c: {d: Array[Bool]}}", "a@0..1: Record[c: Record[d: Array[Bool]]]"},
      {"a: Record[b: Int, b: String]", "error: Duplicate property 'b' @18..19"},
      {"a: Record[b: Int, b: Strin]", "error: Expected type name but got Strin @21..26"},
      {"a: Record[B: Int]",
       "error: Invalid property name 'B': Property name must be lowercase (found uppercase: "
       "'B') @10..11"},
      {"a: Record[b Int]", "error: Expected token ':' but got 'Int' @12..15"},
      {"a: Record{b: Int}", "error: Expected token '[' but got '{' @9..10"},
      {"a: {b: Int", "error: Unmatched '{' @3..4"},
      {"a: String, a: Int", "error: Duplicate parameter 'a' @11..12"},
      {"a: String, a: Strin", "error: Expected type name but got Strin @14..19"},
      {"a: String #", "error: Unexpected character: '#' @10..11"},
      {"a: String, #", "error: Unexpected character: '#' @11..12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parameters(c.text), c.expected);
  }
}

// Long lists find repeated names as short ones do, whether the first
// occurrence came early or late in the list.
TEST(ParserListsTest, LongListsFindRepeatedNames) {
  std::string list;
  for (int i = 0; i < 40; ++i) {
    if (i > 0) list += ", ";
    list += "p" + std::to_string(i) + ": Int";
  }
  // Shows that the list parses by itself, so the errors below come from the appended name alone.
  EXPECT_EQ(parameters(list).substr(0, 14), "p0@0..2: Int; ");
  // Repeats the first name, the last one and three neighbours from the middle of the list.
  for (int repeated : {0, 15, 16, 17, 39}) {
    SCOPED_TRACE(repeated);
    const std::string name = "p" + std::to_string(repeated);
    // The separator ", " adds two characters, so the repeated name starts two past the old end.
    // The error must point there and not at the first occurrence.
    const std::size_t at = list.size() + 2;
    EXPECT_EQ(parameters(list + ", " + name + ": Int"),
              "error: Duplicate parameter '" + name + "' @" + std::to_string(at) + ".." +
                  std::to_string(at + name.size()));
  }
}

TEST(ParserListsTest, RecordTypeSpellingsAreEqual) {
  auto brackets = parser("Record[title: String]").parse_type();
  auto braces = parser("{title: String}").parse_type();
  ASSERT_TRUE(brackets && braces);
  EXPECT_EQ(*brackets, *braces);
}

TEST(ParserListsTest, ParseTypeStopsAfterTheType) {
  Parser p = parser("Int extra");
  // Unlike parse_parameters, which rejects leftover tokens, parse_type leaves "extra" unread and
  // still succeeds.
  auto type = p.parse_type();
  ASSERT_TRUE(type);
  EXPECT_EQ(type->to_string(), "Int");
}

TEST(ParserListsTest, DeeplyNestedTypesFailInsteadOfCrashing) {
  std::string nested;
  for (int i = 0; i < 100000; ++i) nested += "Array[";
  // The error marks the first bracket beyond the limit. "a: " takes 3 characters, each "Array["
  // takes 6 with its bracket at offset 5, so with 256 levels allowed the 257th bracket is at 3 +
  // 1536 + 5 = 1544.
  const std::size_t at = 3 + 6 * Parser::max_nesting + 5;
  EXPECT_EQ(parameters("a: " + nested),
            "error: Expression is nested too deeply: more than 256 levels @" + std::to_string(at) + ".." +
                std::to_string(at + 1));
  std::string records;
  for (int i = 0; i < 100000; ++i) records += "{b: ";
  // The first 60 characters are the message without its range, so this checks only that braces
  // count towards the limit too.
  EXPECT_EQ(parameters("a: " + records).substr(0, 60), "error: Expression is nested too deeply: more than 256 levels");
}

TEST(ParserListsTest, Arguments) {
  // A value is parsed before its name is checked for repetition: "title: 1, title: 2" reports the
  // duplicate, but with a dangling + the unfinished value is reported first, over the whole text.
  const Case cases[] = {
      {"title: name, count: 1 + 2", "title@0..5=Var@7..11; count@13..18=BinaryOp@20..25"},
      {"title: 1,", "title@0..5=IntLiteral@7..8"},
      {"user: a.b", "user@0..4=PropertyAccess@6..9"},
      {"title: 1, title: 2", "error: Duplicate argument 'title' @10..15"},
      {"title: 1, title: 2 +", "error: Unexpected end of expression @0..20"},
      {"title: 1 2", "error: Unexpected token '2' @9..10"},
      {"", "error: Unexpected end of expression @0..0"},
      {"title:", "error: Unexpected end of expression @0..6"},
      {"1: 2", "error: Expected variable name but got 1 @0..1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(arguments(c.text), c.expected);
  }
}

TEST(ParserListsTest, LoopHeaders) {
  // The expression must reach the end of the text, so a further word is an error at that word. A
  // lone = after a complete header is also reported. The word in is reserved and cannot name the
  // variable.
  const Case cases[] = {
      {"item in items", "item@0..4 in Var@8..13"},
      {"item in user.posts", "item@0..4 in PropertyAccess@8..18"},
      {"item in [1, 2]", "item@0..4 in ArrayLiteral@8..14"},
      {"item of items", "error: Expected token 'in' but got 'of' @5..7"},
      {"item in", "error: Unexpected end of expression @0..7"},
      {"item", "error: Unexpected end of expression @0..4"},
      {"in items", "error: Expected variable name but got in @0..2"},
      {"item in items extra", "error: Unexpected token 'extra' @14..19"},
      {"item in items =", "error: Expected '==' but got '=' @14..15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(loop_header(c.text), c.expected);
  }
}

}  // namespace
}  // namespace parser_lists_test
}  // namespace xel
