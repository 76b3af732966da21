/*
 * Checks the exact steps of the kiv tokenizer: which token comes out, which errors go with it, and
 * which source offsets both cover. steps runs a tokenizer to its end and writes one line per step
 * using describe and at, and run compares those lines with a table. The tables also fix where
 * scanning resumes after an error. The last tests deal with the search for an expression's closing
 * brace and compare it with a plain scan by the xel tokenizer.
 */
#include "kiv/tokenizer.hpp"

#include <gtest/gtest.h>

#include "xel/tokenizer.hpp"

#include <string>
#include <vector>

namespace kiv::tokenizer {
namespace tokenizer_test {
namespace {

std::string at(const document::DocumentRange& r) {
  // Offsets count bytes, not characters, and the end is exclusive: a two-byte letter at the start
  // of the text is printed as 0..2.
  return "[" + std::string(r.as_str()) + "]@" + std::to_string(r.start) + ".." +
         std::to_string(r.end);
}

std::string describe(const Token& token) {
  // std::visit needs an overload for every kind of token, so a new kind does not compile until it
  // has a notation here.
  struct Visitor {
    std::string operator()(const Token::Doctype& t) const { return "Doctype" + at(t.range); }
    std::string operator()(const Token::Comment& t) const { return "Comment" + at(t.range); }
    std::string operator()(const Token::Text& t) const { return "Text" + at(t.range); }
    std::string operator()(const Token::TextExpression& t) const {
      return "TextExpression" + at(t.range) + " expr" + at(t.expression());
    }
    std::string operator()(const Token::ClosingTag& t) const {
      return "ClosingTag" + at(t.range) + " name" + at(t.tag_name);
    }
    std::string operator()(const Token::OpeningTag& t) const {
      std::string out = "OpeningTag" + at(t.range) + " name" + at(t.tag_name);
      // The attributes come in the order of their names, not of the source: z before b in the text
      // is printed as b, then z. Upper case sorts before lower case, and X and x are two
      // attributes.
      for (const auto& [key, attribute] : t.attributes) {
        out += " attr" + at(attribute.name) + at(attribute.range);
        // A bare attribute has no value, and neither has one with an empty quoted string; only the
        // attribute's range tells them apart.
        if (attribute.value) {
          out += attribute.value->is<AttributeValue::String>() ? "=string" : "=expr";
          out += at(attribute.value->range());
        }
      }
      // A tag keeps a single expression. With {a} and {b} in one tag, the later one wins.
      if (t.expression) out += " expr" + at(*t.expression);
      if (t.self_closing) out += " self-closing";
      return out;
    }
  };
  return std::visit(Visitor{}, token.kind());
}

// Every step of a tokenizer over `text`, one line per step: the token, then
// each error as "error" + message + its range.
std::vector<std::string> steps(const std::string& text) {
  Tokenizer tokenizer(text);
  std::vector<std::string> out;
  while (std::optional<Step> step = tokenizer.next()) {
    std::string line;
    // A step may consist of errors alone; its line then starts with the first error.
    if (step->token) line = describe(*step->token);
    for (const auto& error : step->errors) {
      if (!line.empty()) line += " + ";
      line += "error(" + error.message() + ")" + at(error.range());
    }
    out.push_back(line);
    // A tokenizer that stops advancing would loop forever; after 101 steps the loop ends and the
    // test fails instead.
    if (out.size() > 100) break;
  }
  EXPECT_FALSE(tokenizer.next()) << "the end must stay the end";
  return out;
}

// An input and the lines that steps must return for it. The table is complete: an extra or missing
// step fails the case.
struct Case {
  std::string input;
  std::vector<std::string> steps;
};

void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(steps(c.input), c.steps);
  }
}

TEST(TokenizerTest, TextAndTagStarts) {
  // A less-than sign that starts no tag is reported on its own, and text resumes right behind it.
  // A lone greater-than sign or closing brace is ordinary text.
  run({
      {"", {}},
      {"a < b",
       {"Text[a ]@0..2", "error(Unterminated tag start)[<]@2..3", "Text[ b]@3..5"}},
      {"<1>", {"error(Unterminated tag start)[<]@0..1", "Text[1>]@1..3"}},
      {"<", {"error(Unterminated tag start)[<]@0..1"}},
      {"a > b } c", {"Text[a > b } c]@0..9"}},
      {"\xC3\xA9<b>", {"Text[\xC3\xA9]@0..2", "OpeningTag[<b>]@2..5 name[b]@3..4"}},
  });
}

TEST(TokenizerTest, MarkupDeclarations) {
  // The word doctype matches in any case and needs no boundary after it, so doctypes passes too.
  // The dashes that open a comment cannot also close it: the search for the end starts at offset
  // 4. A doctype or comment without an end consumes the rest of the input, while other bad
  // declarations lose only their first two or three characters.
  run({
      {"<!DOCTYPE html>", {"Doctype[<!DOCTYPE html>]@0..15"}},
      {"<!doctype html>", {"Doctype[<!doctype html>]@0..15"}},
      {"<!DocType>", {"Doctype[<!DocType>]@0..10"}},
      {"<!doctypes>", {"Doctype[<!doctypes>]@0..11"}},
      {"<!doc>", {"error(Invalid markup declaration)[<!]@0..2", "Text[doc>]@2..6"}},
      {"<!DOCTYPE html", {"error(Invalid markup declaration)[<!]@0..2"}},
      {"<!---->", {"Comment[<!---->]@0..7"}},
      {"<!-- a --->", {"Comment[<!-- a --->]@0..11"}},
      {"<!-- a -- b -->", {"Comment[<!-- a -- b -->]@0..15"}},
      {"<!-->x-->", {"Comment[<!-->x-->]@0..9"}},
      {"<!--->", {"error(Unterminated comment)[<!--]@0..4"}},
      {"<!-- - >", {"error(Unterminated comment)[<!--]@0..4"}},
      {"<!x>", {"error(Invalid markup declaration)[<!]@0..2", "Text[x>]@2..4"}},
      {"<!-x", {"error(Invalid markup declaration)[<!-]@0..3", "Text[x]@3..4"}},
      {"<!", {"error(Invalid markup declaration)[<!]@0..2"}},
  });
}

TEST(TokenizerTest, ClosingTags) {
  // Spaces around the name are allowed. After an error, what was already read is not returned as
  // text: in the fourth case the name ends at 5, the space is skipped and text resumes at 6.
  run({
      {"</ div >", {"ClosingTag[</ div >]@0..8 name[div]@3..6"}},
      {"</>", {"error(Unterminated closing tag)[</]@0..2", "Text[>]@2..3"}},
      {"</ 1", {"error(Unterminated closing tag)[</]@0..2", "Text[1]@3..4"}},
      {"</div x>", {"error(Unterminated closing tag)[div]@2..5", "Text[x>]@6..8"}},
      {"</div", {"error(Unterminated closing tag)[div]@2..5"}},
  });
}

TEST(TokenizerTest, OpeningTags) {
  // The slash must stand directly before the closing bracket. A duplicate attribute keeps its
  // first value and adds an error to the token. If the value after an equals sign is neither
  // quoted nor an expression, the attribute is dropped and scanning goes on behind the sign, so in
  // x=y the y becomes a bare attribute. When the tag never ends, no token is returned, and the
  // error inside it comes before the one for the tag.
  run({
      {"<br/>", {"OpeningTag[<br/>]@0..5 name[br]@1..3 self-closing"}},
      {"<br />", {"OpeningTag[<br />]@0..6 name[br]@1..3 self-closing"}},
      {"<br/ >", {"error(Unterminated opening tag)[br]@1..3", "Text[ >]@4..6"}},
      {"<my-tag2>", {"OpeningTag[<my-tag2>]@0..9 name[my-tag2]@1..8"}},
      {"<my_tag>", {"error(Unterminated opening tag)[my]@1..3", "Text[_tag>]@3..8"}},
      {"<a x:y>", {"error(Unterminated opening tag)[a]@1..2", "Text[:y>]@4..7"}},
      {"<a", {"error(Unterminated opening tag)[a]@1..2"}},
      {"<input disabled>",
       {"OpeningTag[<input disabled>]@0..16 name[input]@1..6 attr[disabled]@7..15[disabled]@7..15"}},
      {"<a x=''>", {"OpeningTag[<a x=''>]@0..8 name[a]@1..2 attr[x]@3..4[x='']@3..7"}},
      {"<a x='1' x='2'>",
       {"OpeningTag[<a x='1' x='2'>]@0..15 name[a]@1..2 attr[x]@3..4[x='1']@3..8=string[1]@6..7"
        " + error(Duplicate attribute 'x')[x]@9..10"}},
      {"<a x='1' X='2'>",
       {"OpeningTag[<a x='1' X='2'>]@0..15 name[a]@1..2 attr[X]@9..10[X='2']@9..14=string[2]@12..13"
        " attr[x]@3..4[x='1']@3..8=string[1]@6..7"}},
      {"<a z='1' b='2'>",
       {"OpeningTag[<a z='1' b='2'>]@0..15 name[a]@1..2 attr[b]@9..10[b='2']@9..14=string[2]@12..13"
        " attr[z]@3..4[z='1']@3..8=string[1]@6..7"}},
      {"<a x = '1'>",
       {"OpeningTag[<a x = '1'>]@0..11 name[a]@1..2 attr[x]@3..4[x = '1']@3..10=string[1]@8..9"}},
      {"<a x='1'y=\"2\">",
       {"OpeningTag[<a x='1'y=\"2\">]@0..14 name[a]@1..2 attr[x]@3..4[x='1']@3..8=string[1]@6..7"
        " attr[y]@8..9[y=\"2\"]@8..13=string[2]@11..12"}},
      {"<a x=y>",
       {"OpeningTag[<a x=y>]@0..7 name[a]@1..2 attr[y]@5..6[y]@5..6"
        " + error(Expected quoted attribute value or expression)[x=]@3..5"}},
      {"<a x= >", {"OpeningTag[<a x= >]@0..7 name[a]@1..2"
                   " + error(Expected quoted attribute value or expression)[x=]@3..5"}},
      {"<a v='a>b{c'>",
       {"OpeningTag[<a v='a>b{c'>]@0..13 name[a]@1..2 attr[v]@3..4[v='a>b{c']@3..12=string[a>b{c]@6..11"}},
      {"<a v=\"it's\">",
       {"OpeningTag[<a v=\"it's\">]@0..12 name[a]@1..2 attr[v]@3..4[v=\"it's\"]@3..11=string[it's]@6..10"}},
      {"<a x='1",
       {"error(Unmatched ')[']@5..6 + error(Unterminated opening tag)[a]@1..2"}},
      {"<a\xC2\xA0x\xE2\x80\xA8y>",
       {"OpeningTag[<a\xC2\xA0x\xE2\x80\xA8y>]@0..10 name[a]@1..2 attr[x]@4..5[x]@4..5"
        " attr[y]@8..9[y]@8..9"}},
  });
}

TEST(TokenizerTest, Expressions) {
  // Nested braces are counted, and double quotes hide a brace while single quotes do not: {'}'}
  // ends at its first closing brace, at offset 2. Empty braces are an error, but a single space is
  // enough for an expression. An unmatched brace costs only itself, and the text behind it is read
  // again as usual. In a tag, empty braces leave an earlier expression in place, and as an
  // attribute's value they drop the attribute.
  run({
      {"{}", {"error(Empty expression)[{}]@0..2"}},
      {"{ }", {"TextExpression[{ }]@0..3 expr[ ]@1..2"}},
      {"{a", {"error(Unmatched {)[{]@0..1", "Text[a]@1..2"}},
      {"{ {x: 1} }", {"TextExpression[{ {x: 1} }]@0..10 expr[ {x: 1} ]@1..9"}},
      {"{\"}\"}", {"TextExpression[{\"}\"}]@0..5 expr[\"}\"]@1..4"}},
      {"{'}'}", {"TextExpression[{'}]@0..3 expr[']@1..2", "Text['}]@3..5"}},
      {"{a\n<b>}", {"TextExpression[{a\n<b>}]@0..7 expr[a\n<b>]@1..6"}},
      {"{{}", {"error(Unmatched {)[{]@0..1", "error(Empty expression)[{}]@1..3"}},
      {"<div {a} {b}>", {"OpeningTag[<div {a} {b}>]@0..13 name[div]@1..4 expr[b]@10..11"}},
      {"<div {a} {}>", {"OpeningTag[<div {a} {}>]@0..12 name[div]@1..4 expr[a]@6..7"
                        " + error(Empty expression)[{}]@9..11"}},
      {"<a v={x}>",
       {"OpeningTag[<a v={x}>]@0..9 name[a]@1..2 attr[v]@3..4[v={x}]@3..8=expr[x]@6..7"}},
      {"<a v={}>", {"OpeningTag[<a v={}>]@0..8 name[a]@1..2 + error(Empty expression)[{}]@5..7"}},
      // After an unmatched "{" the attribute loop goes on behind it.
      {"<a v={x>", {"OpeningTag[<a v={x>]@0..8 name[a]@1..2 attr[x]@6..7[x]@6..7"
                    " + error(Unmatched {)[{]@5..6"}},
      {"<a {x>", {"OpeningTag[<a {x>]@0..6 name[a]@1..2 attr[x]@4..5[x]@4..5"
                  " + error(Unmatched {)[{]@3..4"}},
      {"<a v={x", {"error(Unmatched {)[{]@5..6 + error(Unterminated opening tag)[a]@1..2"}},
  });
}

TEST(TokenizerTest, RawText) {
  // After script, style or kiv-x-raw, everything up to the closing tag of the same name is one
  // text, with no tags or expressions in it. The comparison is exact: STYLE or stylex does not end
  // a style, and SCRIPT does not start raw text. A self-closing tag does not start it either.
  // Empty content gives no Text token, and without a closing tag the text runs to the end.
  run({
      {"<script>if (a<b) {x}</script>",
       {"OpeningTag[<script>]@0..8 name[script]@1..7", "Text[if (a<b) {x}]@8..20",
        "ClosingTag[</script>]@20..29 name[script]@22..28"}},
      {"<script></script>",
       {"OpeningTag[<script>]@0..8 name[script]@1..7",
        "ClosingTag[</script>]@8..17 name[script]@10..16"}},
      {"<style>a</ style >",
       {"OpeningTag[<style>]@0..7 name[style]@1..6", "Text[a]@7..8",
        "ClosingTag[</ style >]@8..18 name[style]@11..16"}},
      {"<style>a</STYLE>",
       {"OpeningTag[<style>]@0..7 name[style]@1..6", "Text[a</STYLE>]@7..16"}},
      {"<style>a</stylex></style>",
       {"OpeningTag[<style>]@0..7 name[style]@1..6", "Text[a</stylex>]@7..17",
        "ClosingTag[</style>]@17..25 name[style]@19..24"}},
      {"<SCRIPT>{x}", {"OpeningTag[<SCRIPT>]@0..8 name[SCRIPT]@1..7",
                       "TextExpression[{x}]@8..11 expr[x]@9..10"}},
      {"<Style><b>", {"OpeningTag[<Style>]@0..7 name[Style]@1..6", "OpeningTag[<b>]@7..10 name[b]@8..9"}},
      {"<script/>x</script>",
       {"OpeningTag[<script/>]@0..9 name[script]@1..7 self-closing", "Text[x]@9..10",
        "ClosingTag[</script>]@10..19 name[script]@12..18"}},
      {"<kiv-x-raw><b>{x}</b></kiv-x-raw>",
       {"OpeningTag[<kiv-x-raw>]@0..11 name[kiv-x-raw]@1..10", "Text[<b>{x}</b>]@11..21",
        "ClosingTag[</kiv-x-raw>]@21..33 name[kiv-x-raw]@23..32"}},
      {"<script>", {"OpeningTag[<script>]@0..8 name[script]@1..7"}},
  });
}

// A search that fails remembers what it saw; later searches that reach the
// same points must give exactly what a fresh search would.
TEST(TokenizerTest, ManyUnmatchedBracesKeepTheirResults) {
  // In the second case, where a quoted string begins depends on where the search starts. From
  // offset 1 the strings are 1..4 and 5..8, from offset 3 the first one is 3..6, and only the
  // search from 5 finds the brace at 8. So a failure may be reused only where two searches reach
  // the same point in the same state.
  run({
      {"{{{{a}",
       {"error(Unmatched {)[{]@0..1", "error(Unmatched {)[{]@1..2", "error(Unmatched {)[{]@2..3",
        "TextExpression[{a}]@3..6 expr[a]@4..5"}},
      {"{\"{\"{\"{\"}",
       {"error(Unmatched {)[{]@0..1", "Text[\"]@1..2", "error(Unmatched {)[{]@2..3",
        "Text[\"]@3..4", "TextExpression[{\"{\"}]@4..9 expr[\"{\"]@5..8"}},
      {"{ { } { x }{",
       {"error(Unmatched {)[{]@0..1", "Text[ ]@1..2", "TextExpression[{ }]@2..5 expr[ ]@3..4",
        "Text[ ]@5..6",
        "TextExpression[{ x }]@6..11 expr[ x ]@7..10", "error(Unmatched {)[{]@11..12"}},
      {"{a {b} {c",
       {"error(Unmatched {)[{]@0..1", "Text[a ]@1..3", "TextExpression[{b}]@3..6 expr[b]@4..5",
        "Text[ ]@6..7", "error(Unmatched {)[{]@7..8", "Text[c]@8..9"}},
  });
}

// The closing brace of an expression whose text starts at `start`, found by a
// fresh scan of the rest of the text.
std::optional<std::uint64_t> naive_closing_brace(const document::DocumentInfoPtr& doc,
                                                 std::uint64_t start) {
  xel::tokenizer::Tokenizer tokens(document::DocumentRange(doc, start, doc->text().size()));
  // Starts at 1 for the opening brace, which lies just before start and is not scanned.
  int depth = 1;
  while (auto item = tokens.next()) {
    // A lexical error does not end the search; scanning goes on behind it.
    if (!item->ok()) continue;
    if (item->value().kind == xel::token::TokenKind::LeftBrace) ++depth;
    // The depth drops only on a right brace, because the kind is tested first. Braces inside
    // strings do not count, since they are part of the string's token.
    if (item->value().kind == xel::token::TokenKind::RightBrace && --depth == 0) {
      return item->value().start;
    }
  }
  return std::nullopt;
}

TEST(TokenizerTest, RememberedBraceSearchesAgreeWithFreshOnes) {
  // Opening braces outnumber closing ones three to two, so failed searches are common, and the
  // quotes shift what counts as a string.
  const std::string alphabet = "{{{}}\" \"a'<>=b";
  // A fixed seed repeats the same texts on every run. The multiplication wraps in 32 bits, and the
  // shift drops the low bits, which vary least in such a generator.
  std::uint32_t seed = 12345;
  auto random = [&seed] { return (seed = seed * 1103515245 + 12345) >> 16; };
  int checked = 0;
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const std::size_t length = 1 + random() % 40;
    for (std::size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    SCOPED_TRACE(text);
    Tokenizer tokenizer(text);
    while (std::optional<Step> step = tokenizer.next()) {
      for (const auto& error : step->errors) {
        // The same error kind also reports unmatched quotes, so the character has to be checked.
        if (auto* unmatched = error.get_if<parse_error::ParseError::UnmatchedCharacter>();
            unmatched && unmatched->ch == U'{') {
          // The error covers the brace alone, so its end is where the expression's text would
          // begin; a fresh scan from there must find nothing either.
          EXPECT_EQ(naive_closing_brace(tokenizer.document(), error.range().end), std::nullopt);
          ++checked;
        }
      }
      if (step->token) {
        if (auto* e = step->token->get_if<Token::TextExpression>()) {
          // The token includes both braces. For {a} at 3..6 the scan starts at 4 and must return
          // 5, the last offset inside the range.
          EXPECT_EQ(naive_closing_brace(tokenizer.document(), e->range.start + 1),
                    e->range.end - 1);
          ++checked;
        }
      }
    }
  }
  // Guards against an empty pass: if the random texts produced hardly any brace searches, the
  // comparisons above would prove nothing.
  EXPECT_GT(checked, 400);
}

}  // namespace
}  // namespace tokenizer_test
}  // namespace kiv::tokenizer
