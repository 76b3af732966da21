/*
 * Checks the statements that compiling an inlined entrypoint gives, mostly as text dumps that show
 * the id of every statement and expression. The input is either kiv source taken through the
 * checker and the inliner, or a tree of nodes built by hand. The result is an If on KIV_DEV_MODE
 * with the development shell in its body and the page in its else list. Ids are handed out to the
 * shell's first four statements (0 to 3), then the page, then the outer If, then the shell's
 * script, so a longer page shifts the later ones.
 */
#include "ir/compiler.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ir/inliner.hpp"
#include "ir/ir_dump.hpp"
#include "ir/ir_fixtures.hpp"

namespace compiler_test {
namespace {

using ir::InlinedAttribute;
using ir::InlinedAttributeValue;
using ir::InlinedNode;
using Expr = xel::TypedExpr<>;

// The shell page's script tag, its address chosen by KIV_DEV_SERVER; its
// statement and expression ids start at `stmt` and `expr`, after the page's.
std::string shell_script(int stmt, int expr) {
  auto id = [](int n) { return std::to_string(n); };
  // Write#3 is fixed because it is numbered before the page. Statements count in pre-order from
  // `stmt`, but expressions count operands first: with `expr` 7 the key is 7, its lookup 8, the
  // compared string 9 and the Equals 10, then 11 and 12 in the else branch.
  return R"(Write#3 "}</script>\n<script src=\"")"
         "\n  If#" + id(stmt) + " (Equals:String#" + id(expr + 3) + " (EnvLookup#" + id(expr + 1) +
         R"( "KIV_DEV_SERVER"#)" + id(expr) + R"() ""#)" + id(expr + 2) + ")"
         "\n    Write#" + id(stmt + 1) + R"( "http://127.0.0.1:33861")"
         "\n  else"
         "\n    WriteExpr#" + id(stmt + 2) + " escape (EnvLookup#" + id(expr + 5) + R"( "KIV_DEV_SERVER"#)" +
         id(expr + 4) + ")"
         "\n  Write#" + id(stmt + 3) + R"( "/development_mode.js\"></script>")";
}

ir::InlinedEntrypoint inlined(const char* fixture, bool expect_clean = true) {
  program::Program program = ir_fixtures::program(fixture, expect_clean);
  auto entrypoints = ir::inliner::inline_entrypoints(program.typed_asts());
  // A fixture must hold exactly one entrypoint; with none, `at` throws after the expectation has
  // failed.
  EXPECT_EQ(entrypoints.size(), 1u);
  return entrypoints.at(0);
}

// Skips the parser and the checker, so a test can choose the types and attributes itself. Having
// no parameters, the page's own expression ids start at 0.
ir::InlinedEntrypoint page(std::vector<InlinedNode> children) {
  return ir::InlinedEntrypoint{ir::standalone_range("test-page"), {}, std::move(children), {}};
}

InlinedNode element(std::string tag, ir::InlinedAttributes attributes,
                    std::vector<InlinedNode> children = {}) {
  return InlinedNode::Html{ir::standalone_range(std::move(tag)), std::move(attributes),
                           std::move(children)};
}

InlinedNode text(std::string value) { return InlinedNode::Text{ir::standalone_range(std::move(value))}; }

InlinedAttribute static_attribute(std::string name, std::string value) {
  return InlinedAttribute{name, InlinedAttributeValue::String{std::move(value)}};
}

// The statements of the page branch of a compiled entrypoint.
std::string page_dump(const ir::IrEntrypoint& e) {
  // Relies on the first statement being an If with an else list, as `compile` makes it in these
  // tests.
  return ir_dump::body(*e.body.at(0).get_if<ir::IrStatement::If>()->else_body);
}

TEST(Compiler, OneParameterPage) {
  // The parameter is unused, which the checker reports; the page still compiles.
  ir::IrEntrypoint e = ir::compiler::compile(
      inlined("// --- index.kiv\n<hello-page entrypoint {name: String}>Hi</hello-page>\n", false));
  // The parameters' JSON is numbered first (expressions 0 to 2), then the condition (3 to 6),
  // which leaves 7 for the script. "Hi" is statement 4 and the outer If 5, so the script's
  // statements start at 6.
  EXPECT_EQ(ir_dump::entrypoint(e),
            "entrypoint hello-page(name: String)\n"
            "If#5 (Equals:String#6 (EnvLookup#4 \"KIV_DEV_MODE\"#3) \"enabled\"#5)\n"
            "  Write#0 \"<!DOCTYPE html>\\n\"\n"
            "  Write#1 \"<script type=\\\"application/json\\\">{\\\"entrypoint\\\": \\\"hello-page\\\", "
            "\\\"params\\\": \"\n"
            "  WriteExpr#2 raw (JsonEncode#2 (Object#1 name: name#0))\n"
            "  " + shell_script(6, 7) + "\n"
            "else\n"
            "  Write#4 \"Hi\"\n");
  // The dump does not show the type of the object literal, so it is dug out of the shell's third
  // statement and compared here.
  const auto& shell = e.body[0].get_if<ir::IrStatement::If>()->body;
  const auto& object = *shell[2].get_if<ir::IrStatement::WriteExpr>()->expr.get_if<ir::IrExpr::JsonEncode>()->value;
  EXPECT_EQ(object.as_type().to_string(), xel::Type::record({{xel::PropertyName::create("name").value(), xel::Type::String{}}}).to_string());
}

// Without parameters the shell writes a fixed "{}" and needs no expression for it, so the
// condition takes ids 0 to 3 and the script starts at 4. An empty page still gets an else list.
TEST(Compiler, NoParametersAndNoChildren) {
  ir::IrEntrypoint e = ir::compiler::compile(page({}));
  EXPECT_EQ(ir_dump::entrypoint(e),
            "entrypoint test-page()\n"
            "If#4 (Equals:String#3 (EnvLookup#1 \"KIV_DEV_MODE\"#0) \"enabled\"#2)\n"
            "  Write#0 \"<!DOCTYPE html>\\n\"\n"
            "  Write#1 \"<script type=\\\"application/json\\\">{\\\"entrypoint\\\": \\\"test-page\\\", "
            "\\\"params\\\": \"\n"
            "  Write#2 \"{}\"\n"
            "  " + shell_script(5, 4) + "\n"
            "else\n");
  ASSERT_TRUE(e.body[0].get_if<ir::IrStatement::If>()->else_body.has_value());
  EXPECT_TRUE(e.body[0].get_if<ir::IrStatement::If>()->else_body->empty());
}

TEST(Compiler, ElementsTextsAndControlNodes) {
  struct Case {
    const char* name;
    const char* fixture;
    const char* page;
  };
  // Page statements start at 4. Page expressions start after the shell's JSON, which uses one id
  // for each parameter plus two: at 3 with one parameter, and at 4 in the last case, which has
  // `xs` and `c`.
  const Case cases[] = {
      {"element with a static attribute and an escaped text expression",
       "// --- index.kiv\n<main-page entrypoint {t: String}><p class=\"a\">{t}</p></main-page>\n",
       "Write#4 \"<p\"\nWrite#5 \" class=\\\"a\\\"\"\nWrite#6 \">\"\nWriteExpr#7 escape t#3\n"
       "Write#8 \"</p>\"\n"},
      {"trusted HTML is written unescaped",
       "// --- index.kiv\n<main-page entrypoint {h: TrustedHTML}>{h}</main-page>\n",
       "WriteExpr#4 raw h#3\n"},
      {"attributes in name order, expression attributes between quote writes",
       "// --- index.kiv\n<main-page entrypoint {t: String}><i b=\"1\" a={t} c></i></main-page>\n",
       "Write#4 \"<i\"\nWrite#5 \" a=\\\"\"\nWriteExpr#6 escape t#3\nWrite#7 \"\\\"\"\n"
       "Write#8 \" b=\\\"1\\\"\"\nWrite#9 \" c\"\nWrite#10 \">\"\nWrite#11 \"</i>\"\n"},
      {"literal markup characters in text stay",
       "// --- index.kiv\n<main-page entrypoint>a &amp; b</main-page>\n",
       "Write#4 \"a &amp; b\"\n"},
      {"scripts without src are left out",
       "// --- index.kiv\n<main-page entrypoint><script src=\"x.js\">s</script><script>t</script>.</main-page>\n",
       "Write#4 \"<script\"\nWrite#5 \" src=\\\"x.js\\\"\"\nWrite#6 \">\"\nWrite#7 \"s\"\n"
       "Write#8 \"</script>\"\nWrite#9 \".\"\n"},
      {"control statements take their ids before their bodies, expression ids in pre-order",
       "// --- index.kiv\n<main-page entrypoint {xs: Array[String], c: Bool}>"
       "<if {c && !c}><for {x in xs}>{x}</for></if></main-page>\n",
       "If#4 (And#4 c#5 (Not#6 c#7))\n  For#5 x in xs#8\n    WriteExpr#6 escape x#9\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(page_dump(ir::compiler::compile(inlined(c.fixture))), c.page);
  }
}

// The expressions are built without ids; the 0, 1 and 2 in the dump come from `compile`. `raw`
// goes to the variable typed TrustedHTML, while literals of other types are escaped.
TEST(Compiler, EscapeFlagFollowsTheType) {
  std::vector<InlinedNode> children;
  children.push_back(InlinedNode::TextExpression{Expr{Expr::IntLiteral{1}, {}}});
  children.push_back(InlinedNode::TextExpression{Expr{Expr::BooleanLiteral{true}, {}}});
  children.push_back(InlinedNode::TextExpression{
      Expr{Expr::Var{xel::VarName::create("h").value(), xel::Type::TrustedHTML{}}, {}}});
  EXPECT_EQ(page_dump(ir::compiler::compile(page(std::move(children)))),
            "WriteExpr#4 escape 1#0\nWriteExpr#5 escape true#1\nWriteExpr#6 raw h#2\n");
}

// Neither the child text nor a closing tag may leave a statement behind.
TEST(Compiler, VoidElementsDropTheirChildren) {
  std::vector<InlinedNode> inner;
  inner.push_back(text("lost"));
  std::vector<InlinedNode> children;
  children.push_back(element("br", {}, std::move(inner)));
  EXPECT_EQ(page_dump(ir::compiler::compile(page(std::move(children)))),
            "Write#4 \"<br\"\nWrite#5 \">\"\n");
}

// A double quote in a static value would end the attribute early.
TEST(Compiler, DoubleQuoteInStaticAttributeValueIsWrittenAsEntity) {
  ir::InlinedAttributes attributes;
  attributes.insert_or_assign("title", static_attribute("title", "say \"hi\" & <b>"));
  std::vector<InlinedNode> children;
  children.push_back(element("p", std::move(attributes)));
  // The quotes alone are replaced; `&`, `<` and `>` stay as they were given.
  EXPECT_EQ(page_dump(ir::compiler::compile(page(std::move(children)))),
            "Write#4 \"<p\"\nWrite#5 \" title=\\\"say &quot;hi&quot; & <b>\\\"\"\n"
            "Write#6 \">\"\nWrite#7 \"</p>\"\n");
}

// The map key and the attribute's own name differ on purpose, to show which one is written. An
// attribute with no value is written bare, without `=` or quotes.
TEST(Compiler, AttributeKeyIsWrittenNotTheName) {
  ir::InlinedAttributes attributes;
  attributes.insert_or_assign("key", InlinedAttribute{"name", std::nullopt});
  std::vector<InlinedNode> children;
  children.push_back(element("p", std::move(attributes)));
  EXPECT_EQ(page_dump(ir::compiler::compile(page(std::move(children)))),
            "Write#4 \"<p\"\nWrite#5 \" key\"\nWrite#6 \">\"\nWrite#7 \"</p>\"\n");
}

TEST(Compiler, ModeBindsKivModeAroundThePage) {
  std::vector<InlinedNode> children;
  children.push_back(text("Hi"));
  ir::IrEntrypoint e = ir::compiler::compile(page(std::move(children)), "dev");
  EXPECT_EQ(page_dump(e), "Let#6 kiv_mode = \"dev\"#4\n  Write#4 \"Hi\"\n");
  // The outer If is numbered right after the page's Write (4), and the Let that wraps the page
  // comes after both, as 6, although it encloses the Write.
  EXPECT_EQ(e.body[0].id(), 5u);
}

// The whole path from source to IR runs twice, so numbering must start afresh in each compile.
TEST(Compiler, CompilingTwiceGivesTheSameIds) {
  const char* fixture =
      "// --- index.kiv\n<main-page entrypoint {xs: Array[String]}><ul><for {x in xs}><li>{x}</li>"
      "</for></ul></main-page>\n";
  EXPECT_EQ(ir_dump::entrypoint(ir::compiler::compile(inlined(fixture))),
            ir_dump::entrypoint(ir::compiler::compile(inlined(fixture))));
}

}  // namespace
}  // namespace compiler_test
