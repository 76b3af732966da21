/*
 * Tests the template parser from source text to tree and errors, mostly through tables. run parses
 * an input, dumps the tree as text and compares it, together with the error lines, with the
 * expected strings. Because the parser returns a tree even when it reports errors, the tables show
 * what survives a mistake as well as what is said about it. The last tests call lower-level parts
 * directly: construct_node and AttributeValidator.
 */
#include "kiv/parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/document_annotator.hpp"
#include "kiv/ast_dump.hpp"

namespace kiv {
namespace parser_test {
namespace {

// Keeps the tree and the errors of one parse together, since a failed parse still has a tree worth
// checking.
struct Parsed {
  ast::Ast<> ast;
  ParseErrors errors;

  // Each error as its message and the text of its range.
  std::vector<std::string> error_lines() const {
    std::vector<std::string> out;
    // The lines keep the order in which errors were recorded, and the tables compare whole
    // vectors, so a change in reporting order fails them.
    for (const auto& error : errors.errors()) {
      out.push_back(error.message() + " @[" + std::string(error.range().as_str()) + "]");
    }
    return out;
  }
};

// The module is named "pages/home", which is why references to components defined in the same text
// show `module=pages/home` in the expected trees.
Parsed parse(const std::string& text) {
  ParseErrors errors;
  ast::Ast<> ast =
      parser::parse(ModuleName::known_valid("pages/home"), tokenizer::Tokenizer(text), errors);
  return Parsed{std::move(ast), std::move(errors)};
}

// One table row: the source, the dump_ast text and the error lines. An empty tree string means
// that neither an import nor a definition was kept.
struct Case {
  std::string input;
  std::string tree;
  std::vector<std::string> errors;
};

void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // Names the input in a failure message; the checks below do not abort, so the later rows still
    // run.
    SCOPED_TRACE(c.input);
    Parsed parsed = parse(c.input);
    EXPECT_EQ(testing::dump_ast(parsed.ast), c.tree);
    EXPECT_EQ(parsed.error_lines(), c.errors);
  }
}

TEST(ParserTest, TopLevelWithoutElementsGivesAnEmptyTree) {
  // Text, a doctype, comments and expressions outside an element leave no trace. Even the broken
  // `{x +}` yields no error here, whereas inside a definition it would.
  run({
      {"hello <!doctype html><!-- c --> {x}", "", {}},
      {"{x +}", "", {}},  // a top-level expression is dropped unparsed
  });
}

// An import with a missing, dynamic or invalid path is left out of the tree, while an unknown
// attribute is reported and the import kept. When both attributes are missing, only `from` is
// reported.
TEST(ParserTest, Imports) {
  // A repeated import name is an error, yet both imports stay in the tree and the reference
  // resolves to the first, module x. Order matters for clashes with a definition: import then
  // definition is reported, definition then import is not.
  run({
      {"<import component=\"user-card\" from=\"@/components/cards\">",
       "import user-card from components/cards\n", {}},
      {"<import component=\"user-card\" from=\"components/cards\">", "",
       {"Import paths must start with '@/' where '@' indicates the root directory "
        "@[components/cards]"}},
      {"<import component=\"a-b\" from=\"@/\">", "", {"Module name cannot be empty @[@/]"}},
      {"<import component=\"a-b\" from=\"@/cards.kiv\">", "",
       {"Module name contains invalid character: '.' @[@/cards.kiv]"}},
      {"<import component=\"a-b\" from=\"@/a@b\">", "",
       {"Module name cannot contain '@' @[@/a@b]"}},
      {"<import>", "", {"<import> is missing required attribute from @[import]"}},
      {"<import from=\"@/x\">", "", {"<import> is missing required attribute component @[import]"}},
      {"<import from component=\"a-b\">", "", {"Missing value for attribute from @[from]"}},
      {"<import from={x} component=\"a-b\">", "", {"Attribute from must be statically known @[x]"}},
      {"<import component=\"a-b\" from=\"@/x\" lazy>", "import a-b from x\n",
       {"Unrecognized attribute 'lazy' on <import> @[lazy]"}},
      {"<import component=\"a-b\" from=\"@/x\"><import component=\"a-b\" from=\"@/y\">"
       "<p-q><a-b/></p-q>",
       "import a-b from x\nimport a-b from y\ndef p-q/ (ref a-b module=x)\n",
       {"Component a-b is already defined @[a-b]"}},
      {"<import component=\"a-b\" from=\"@/x\"><a-b></a-b>", "import a-b from x\ndef a-b/\n",
       {"Component a-b is already defined @[a-b]"}},
      {"<a-b></a-b><import component=\"a-b\" from=\"@/x\">", "import a-b from x\ndef a-b/\n", {}},
  });
  // The second import's error points at its own component value.
  Parsed parsed = parse("<import component=\"a-b\" from=\"@/x\"><import component=\"a-b\" from=\"@/y\">");
  ASSERT_EQ(parsed.errors.errors().size(), 1u);
  // The first import is 35 characters long. In the second, `<import ` adds 8, `component=` 10 and
  // the opening quote 1, so its value starts at 35 + 19 = 54.
  EXPECT_EQ(parsed.errors.errors()[0].range().start, 54u);
}

// An invalid component name drops the whole definition with its contents, but a bad parameter list
// or attribute costs just that part: `{title String}` leaves `def x-y/` without params.
TEST(ParserTest, DefinitionNamesAndFlags) {
  // A bare `entrypoint` or an empty value sets the flag, while "true" is refused and leaves it
  // unset. A definition may have one slot at whatever depth: with three `slot-default` tags in
  // a-b, the second and third are reported, though their nodes stay in the tree.
  run({
      {"<card></card>", "",
       {"Invalid component name 'card'. Component names must contain a dash and not start or "
        "end with one @[card]"}},
      {"<card-></card->", "",
       {"Invalid component name 'card-'. Component names must contain a dash and not start or "
        "end with one @[card-]"}},
      {"<kiv-card><x-y></x-y></kiv-card>", "",
       {"Invalid component name 'kiv-card'. Component names must contain a dash and not start "
        "or end with one @[kiv-card]"}},
      {"<slot-default>", "def slot-default\n", {}},
      {"<x-y {title: String, count: Int}></x-y>", "def x-y/ params=title:String;count:Int;\n", {}},
      {"<x-y {title String}></x-y>", "def x-y/\n",
       {"Expected token ':' but got 'String' @[String]"}},
      {"<my-card entrypoint as=\"section\" class=\"x\"></my-card>",
       "def my-card/ entrypoint as=section class=\"x\"\n", {}},
      {"<my-card entrypoint=\"\"/>", "def my-card entrypoint\n", {}},
      {"<my-card entrypoint=\"true\"/>", "def my-card\n",
       {"Attribute entrypoint must be statically known @[true]"}},
      {"<my-card as/>", "def my-card\n", {"Missing value for attribute as @[as]"}},
      {"<my-card as={tag}/>", "def my-card\n", {"Attribute as must be statically known @[tag]"}},
      {"<my-card a={x +} b={y}/>", "def my-card b={y}\n",
       {"Unexpected end of expression @[x +]"}},
      {"<a-b></a-b><a-b></a-b>", "def a-b/\ndef a-b/\n", {"Component a-b is already defined @[a-b]"}},
      {"<a-b><slot-default/><p><slot-default></p><c-d><slot-default/></c-d></a-b>",
       "def a-b/ has-slot (slot p/(slot) ref c-d/(slot))\n",
       {"slot-default is already defined @[<slot-default>]",
        "slot-default is already defined @[<slot-default/>]"}},
      {"<a-b><c-d><if {x}><slot-default/></if></c-d></a-b>",
       "def a-b/ has-slot (ref c-d/(if{x}(slot)))\n", {}},
  });
}

// A tag that lacks its expression is treated by kind. `<if>` without a usable condition vanishes
// with its children, while `<for>` without a usable header becomes a placeholder that keeps them.
// In both cases the children are still parsed, so the bad `{1 +}` inside a dropped `<if>` is
// reported, ahead of the error for the tag.
TEST(ParserTest, NodesInsideADefinition) {
  // An unknown `kiv-` tag becomes a placeholder without children: the error inside `{y +}` is
  // reported, but its own attribute `a={1 +}` is not. Raw content arrives as one text node with
  // its markup unparsed. Tag names are case-sensitive, so `<IF {x}>` is a plain element.
  // Attributes are dumped by name, which puts `hidden` before `id`.
  run({
      {"<a-b>x {y} <!doctype html><!-- c --></a-b>", "def a-b/ ('x ' {y} ' ' doctype)\n", {}},
      {"<a-b>{y +}z</a-b>", "def a-b/ ('z')\n", {"Unexpected end of expression @[y +]"}},
      {"<a-b><if {c}><p>x</p></if></a-b>", "def a-b/ (if{c}(p/('x')))\n", {}},
      {"<a-b><if><p class={1 +}>x</p></if></a-b>", "def a-b/\n",
       {"Unexpected end of expression @[1 +]", "Missing expression in <if> tag @[<if>]"}},
      {"<a-b><if {c +}>x</if></a-b>", "def a-b/\n", {"Unexpected end of expression @[c +]"}},
      {"<a-b><if {a} class=\"x\">y</if></a-b>", "def a-b/ (if{a}('y'))\n",
       {"Unrecognized attribute 'class' on <if> @[class=\"x\"]"}},
      {"<a-b><for {item in items}>{item}</for></a-b>", "def a-b/ (for{item@item in items}({item}))\n",
       {}},
      {"<a-b><for><p>x</p></for></a-b>", "def a-b/ (placeholder(p/('x')))\n",
       {"Missing loop generator expression in <for> tag @[<for>]"}},
      {"<a-b><for {item of items}>x</for></a-b>", "def a-b/ (placeholder('x'))\n",
       {"Expected token 'in' but got 'of' @[of]"}},
      {"<a-b><slot-default {x} name=\"n\"/></a-b>", "def a-b/ has-slot (slot)\n",
       {"Unrecognized attribute 'name' on <slot-default> @[name=\"n\"]"}},
      {"<a-b><kiv-slot {x} a={1 +}><p>{y +}</p></kiv-slot></a-b>", "def a-b/ (placeholder)\n",
       {"Unexpected end of expression @[y +]", "Unrecognized kiv tag: <kiv-slot> @[kiv-slot]"}},
      {"<a-b><kiv-x-raw><b>{x}</b></kiv-x-raw></a-b>", "def a-b/ ('<b>{x}</b>')\n", {}},
      {"<a-b><kiv-x-raw></kiv-x-raw></a-b>", "def a-b/\n", {}},
      // A self-closing raw-text tag still makes what follows raw text.
      {"<a-b><kiv-x-raw/></a-b>", "", {"Unclosed <a-b> @[a-b]"}},
      {"<a-b><div {x} id=\"d\" hidden></div></a-b>", "def a-b/ (div/ hidden id=\"d\")\n", {}},
      {"<a-b><p class={a +}>x</p></a-b>", "def a-b/ (p/('x'))\n",
       {"Unexpected end of expression @[a +]"}},
      {"<a-b><user-card-/></a-b>", "def a-b/ (ref user-card-)\n",
       {"Invalid component name 'user-card-'. Component names must contain a dash and not start "
        "or end with one @[user-card-]"}},
      {"<a-b><-x/></a-b>", "def a-b/ ('-x/>')\n", {"Unterminated tag start @[<]"}},
      {"<a-b><c-d {x: 1, y: a.b} k=\"v\"/></a-b>", "def a-b/ (ref c-d args=x:1;y:a.b; k=\"v\")\n",
       {}},
      {"<a-b><c-d {x 1}/></a-b>", "def a-b/ (ref c-d)\n", {"Expected token ':' but got '1' @[1]"}},
      {"<a-b><import component=\"c\" from=\"d\"></a-b>",
       "def a-b/ (import component=\"c\" from=\"d\")\n", {}},
      {"<a-b><IF {x}>y</IF></a-b>", "def a-b/ (IF/('y'))\n", {}},
  });
}

// A reference gets a module only if its component was declared earlier in the text, by an import
// or by a finished definition.
TEST(ParserTest, DefinitionModulesFollowSourceOrder) {
  // Inside a-b, the reference to a-b itself and the one to the later c-d stay without a module,
  // while c-d can refer back to a-b. The import of e-f comes last, so the e-f before it is
  // unresolved too; moved to the front, as in the second row, it resolves to lib/e.
  run({
      {"<a-b><a-b/><c-d/></a-b><c-d><a-b/><e-f/></c-d><import component=\"e-f\" from=\"@/e\">",
       "import e-f from e\ndef a-b/ (ref a-b ref c-d)\ndef c-d/ (ref a-b module=pages/home ref e-f)\n",
       {}},
      {"<import component=\"e-f\" from=\"@/lib/e\"><a-b><p><e-f/></p></a-b>",
       "import e-f from lib/e\ndef a-b/ (p/(ref e-f module=lib/e))\n", {}},
  });
}

// Tokenizer and tree errors come first, then the parser's; inside the parser,
// an element's children report before the element itself.
TEST(ParserTest, ErrorsOrderedAcrossStages) {
  // The unmatched `</zz>` and the duplicate `x` stand last in the source but are reported first.
  // Then comes `1 +` from the child `<p>`, before `bad` from the a-b tag that encloses it. Of the
  // two `x` attributes the first value, "1", is kept.
  run({
      {"<a-b {bad}><p class={1 +}></p><x-y/></a-b></zz><c-d x='1' x='2'></c-d>",
       "def a-b/ (p/ ref x-y)\ndef c-d/ x=\"1\"\n",
       {"Unmatched </zz> @[</zz>]", "Duplicate attribute 'x' @[x]",
        "Unexpected end of expression @[1 +]", "Unexpected end of expression @[bad]"}},
  });
}

TEST(ParserTest, RecoversAndKeepsParsing) {
  // An unclosed element is handled by where it stands. `<p>` is ended by `</a-b>` and stays in the
  // tree, dumped without the slash. `<c-d>` is still open at the end of the input and is left out
  // altogether.
  run({
      {"<card>x</card><a-b>ok</a-b>", "def a-b/ ('ok')\n",
       {"Invalid component name 'card'. Component names must contain a dash and not start or "
        "end with one @[card]"}},
      {"<a-b><p>x</a-b><c-d>y", "def a-b/ (p('x'))\n",
       {"Unclosed <p> @[p]", "Unclosed <c-d> @[c-d]"}},
  });
}

// The message of a module with an unclosed element, rendered as the
// compile command shows it.
TEST(ParserTest, UnclosedElementExcerpt) {
  Parsed parsed = parse("<main-page>\n  <p>hello\n</main-page>\n");
  // The unclosed `<p>` takes the text up to `</main-page>`, including the line break after
  // "hello".
  EXPECT_EQ(testing::dump_ast(parsed.ast), "def main-page/ ('\n  ' p('hello\n'))\n");
  EXPECT_EQ(document::DocumentAnnotator{}.annotate("index.kiv", document::diagnostics_of(parsed.errors.errors())),
            "error: Unclosed <p>\n"
            "  --> index.kiv (line 2, col 4)\n"
            "1 | <main-page>\n"
            "2 |   <p>hello\n"
            "  |    ^\n");
}

// No template text reaches a broken invariant: random pieces of template
// syntax always parse to a tree and a list of errors.
TEST(ParserTest, RandomTextsNeverBreakAnInvariant) {
  // Mixes single delimiters with whole fragments, so that random texts get past the tokenizer
  // often enough to reach imports, loops, arguments and raw text.
  const std::vector<std::string> pieces = {
      "<", ">", "</", "/>", "<!--", "-->", "<!doctype x>", "{", "}", "\"", "'", "=", " ",
      "\n", "a", "a-b", "if", "for", "kiv-x-raw", "kiv-y", "slot-default", "import", "script",
      "br", "item in xs", "x: 1", "entrypoint", "as", "from=\"@/m\"", "component=\"a-b\""};
  // The fixed seed gives the same 2000 texts on each run, so a failure can be repeated; the trace
  // shows the text at fault.
  std::uint32_t seed = 7;
  // A linear congruential generator: unsigned arithmetic wraps without undefined behaviour, and
  // the shift keeps the upper 16 bits, giving values from 0 to 65535.
  auto random = [&seed] { return (seed = seed * 1103515245 + 12345) >> 16; };
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    // Lengths run from 0 to 29 pieces, so the empty text can occur as well.
    const std::size_t length = random() % 30;
    for (std::size_t i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
    SCOPED_TRACE(text);
    EXPECT_NO_THROW(parse(text));
  }
}

// construct_node requires a tree whose root is not a closing tag. A breach is a programming error,
// so it throws instead of adding to errors; a stray closing tag in a template is reported as
// unmatched before that point.
TEST(ParserTest, ConstructNodeRefusesClosingTags) {
  tokenizer::Tokenizer tokenizer("</p>");
  TokenTree tree(*tokenizer.next()->token);
  ParseErrors errors;
  EXPECT_THROW(parser::construct_node(tree, errors, ModuleName::known_valid("m"), {}),
               base::InvariantViolation);
}

TEST(AttributeValidatorTest, Operations) {
  // The attributes stand for different outcomes: a has a static value, b none, c an expression, d
  // a broken expression, and e is a valid one that nobody asks for.
  tokenizer::Tokenizer tokenizer("<t a=\"1\" b c={x} d={y +} e='2'>");
  auto token = std::move(*tokenizer.next()->token);
  // tag refers into token, so token must stay alive while it is used. The attributes are moved
  // into the validator below and should be read through it from then on.
  auto& tag = *token.get_if<tokenizer::Token::OpeningTag>();
  AttributeValidator validator(tag.tag_name, std::move(tag.attributes));
  ParseErrors errors;
  EXPECT_EQ(validator.require_static("a").value().as_str(), "1");
  // A failed request still counts as handling the attribute: b and c are missing from the
  // unrecognized list further down.
  EXPECT_EQ(validator.require_static("b").error().message(), "Missing value for attribute b");
  EXPECT_EQ(validator.require_static("c").error().range().as_str(), "x");
  EXPECT_EQ(validator.require_static("z").error().message(),
            "<t> is missing required attribute z");
  // An absent optional attribute is no error, so the two lookups give false or nothing and leave
  // errors empty.
  EXPECT_FALSE(validator.optional_flag("zz", errors));
  EXPECT_FALSE(validator.optional_static("zzz", errors));
  EXPECT_TRUE(errors.empty());
  std::vector<std::string> unrecognized;
  // This reports what is left without using it up, so parse_unhandled can still go through d and e
  // afterwards.
  for (const auto& e : validator.disallow_unrecognized()) unrecognized.push_back(e.message());
  EXPECT_EQ(unrecognized, (std::vector<std::string>{"Unrecognized attribute 'd' on <t>",
                                                    "Unrecognized attribute 'e' on <t>"}));
  ast::Attributes<> rest = validator.parse_unhandled(errors);
  // d is dropped because `y +` does not parse, which leaves e alone and adds one error. The single
  // quotes of the source turn into double quotes because the dump writes its own.
  EXPECT_EQ(testing::dump_attributes(rest), " e=\"2\"");
  ASSERT_EQ(errors.errors().size(), 1u);
  EXPECT_EQ(errors.errors()[0].range().as_str(), "y +");
}

}  // namespace
}  // namespace parser_test
}  // namespace kiv
