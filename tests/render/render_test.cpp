// Whole projects rendered through the pipeline and the evaluator.

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "ir/compiler.hpp"
#include "ir/evaluator.hpp"
#include "ir/ir_dump.hpp"
#include "ir/ir_fixtures.hpp"
#include "ir/orchestrator.hpp"
#include "ir/transforms/doctype_injector.hpp"
#include "ir/transforms/html_structure_injector.hpp"
#include "ir/transforms/tailwind_injector.hpp"
#include "render/render.hpp"
#include "support/test_support.hpp"

namespace render_test {
namespace {

using json = nlohmann::json;
using Args = std::unordered_map<std::string, json>;

// Modules of the small project that several tests below compile. The expected data-kiv-id values
// join a module's path without .kiv and the component's name, as in
// components/product-card/product-card, so renaming either one here changes the expected HTML.
// White space between the tags counts as well, since it reaches the output. The storefront golden
// file is dumped from this text too.
const char* const storefront = R"(// --- components/layout/page-shell.kiv
<page-shell {title: String}>
  <header class="bar">
    <h1>{title}</h1>
  </header>
  <main class="wide">
    <slot-default />
  </main>
</page-shell>
// --- components/product-card.kiv
<product-card class="card" {product: {name: String, tags: Array[String], in_stock: Bool}}>
  <h2>{product.name}</h2>
  <if {!product.in_stock}><p>Sold out</p></if>
  <for {tag in product.tags}><li>{tag}</li></for>
</product-card>
// --- pages/catalog.kiv
<import component="page-shell" from="@/components/layout/page-shell">
<import component="product-card" from="@/components/product-card">
<catalog-page entrypoint {heading: String, products: Array[{name: String, tags: Array[String], in_stock: Bool}]}>
<page-shell {title: heading}><for {product in products}><product-card class="wide" {product: product} /></for></page-shell>
</catalog-page>
// --- pages/about.kiv
<about-page entrypoint {html: TrustedHTML}><p title="say hi">{html}</p><if {kiv_mode == "dev"}><i>dev build</i></if>{kiv_mode}</about-page>
)";

// The two products take opposite ways through the card: the first is out of stock and has tags,
// the second is in stock with an empty list. The quotes, ampersand, apostrophe and angle brackets
// show that strings are escaped as they are written.
const Args catalog_args = {
    {"heading", "Tom & Jerry's <shop>"},
    {"products", json::parse(R"([{"name": "Cheese \"aged\"", "tags": ["a", "<b>"], "in_stock": false},
                                 {"name": "Mouse", "tags": [], "in_stock": true}])")}};

// Takes the arguments by value because they are moved into the call, so the shared catalog_args
// stays whole. On an error it records a failure and returns an empty string instead of reading a
// value that is not there, which lets the calling test go on.
std::string render(const program::Program& program, const char* name, Args args, std::string_view mode,
                   std::optional<std::string_view> css) {
  auto result = render::evaluate_ir_entrypoint(program, name, std::move(args), mode, css);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message());
  return result.ok() ? result.value() : "";
}

// The class of a use is added to the component's own: "card" and then "wide" give "card wide". For
// the Mouse product the condition is false and the loop is empty, yet the line breaks around them
// stay, hence the two blank-looking lines after its heading.
TEST(Render, CatalogPage) {
  program::Program program = ir_fixtures::program(storefront);
  EXPECT_EQ(render(program, "catalog-page", catalog_args, "dev", "p{}"),
            "<!DOCTYPE html>\n<html><head><style>p{}</style></head><body>"
            "<div data-kiv-id=\"components/layout/page-shell/page-shell\">\n  <header class=\"bar\">\n"
            "    <h1>Tom &amp; Jerry&#39;s &lt;shop&gt;</h1>\n  </header>\n  <main class=\"wide\">\n    "
            "<div class=\"card wide\" data-kiv-id=\"components/product-card/product-card\">\n"
            "  <h2>Cheese &quot;aged&quot;</h2>\n  <p>Sold out</p>\n  <li>a</li><li>&lt;b&gt;</li>\n</div>"
            "<div class=\"card wide\" data-kiv-id=\"components/product-card/product-card\">\n"
            "  <h2>Mouse</h2>\n  \n  \n</div>\n  </main>\n</div>\n</body></html>");
}

// kiv_mode is checked both in a condition and as printed text. With "dev" the i element and the
// word dev appear; in the compiled entrypoint the element is gone and the text is prod.
TEST(Render, KivModeIsTheRenderMode) {
  program::Program program = ir_fixtures::program(storefront);
  // The parameter is declared TrustedHTML, so its tags are written as they are, unlike the String
  // heading of the catalog page.
  const Args args = {{"html", "<b>bold</b>"}};
  // With no CSS given the head is still made, but it holds no style element.
  EXPECT_EQ(render(program, "about-page", args, "dev", std::nullopt),
            "<!DOCTYPE html><html><head></head><body><p title=\"say hi\"><b>bold</b></p>"
            "<i>dev build</i>dev</body></html>");
  // Compiled entrypoints render in "prod".
  for (const auto& e : ir::orchestrator::orchestrate(program.typed_asts(), std::nullopt)) {
    // The arguments here fit the about page alone; the catalog page takes other parameters.
    if (e.name != "about-page") continue;
    // The evaluator is given "dev" although prod is expected: the mode was settled when the
    // entrypoint was compiled, and the one passed here does not bring the dev build text back.
    auto html = ir::evaluator::evaluate_entrypoint(e, args, "dev");
    ASSERT_TRUE(html.ok());
    EXPECT_EQ(html.value(),
              "<!DOCTYPE html><html><head></head><body><p title=\"say hi\"><b>bold</b></p>prod</body></html>");
  }
}

// With KIV_DEV_MODE set to enabled, the same entrypoint renders a short shell instead of the page:
// its name and parameters as JSON, and a script to load. Neither the CSS nor the component's
// markup is in the result.
TEST(Render, DevelopmentShellPage) {
  program::Program program = ir_fixtures::program(storefront);
  ::setenv("KIV_DEV_MODE", "enabled", 1);
  // The variable belongs to the whole process, so it is removed right after this call, before the
  // comparison, and later tests render full pages again. The heading tries to close the script
  // element that carries the JSON.
  std::string html = render(program, "catalog-page", {{"heading", "</script><script>alert(1)</script>"},
                                                      {"products", json::array()}},
                            "dev", "p{}");
  ::unsetenv("KIV_DEV_MODE");
  EXPECT_EQ(html,
            "<!DOCTYPE html>\n<script type=\"application/json\">{\"entrypoint\": \"catalog-page\", \"params\": "
            "{\"heading\":\"\\u003c/script\\u003e\\u003cscript\\u003ealert(1)\\u003c/script\\u003e\","
            "\"products\":[]}}</script>\n"
            "<script src=\"http://127.0.0.1:33861/development_mode.js\"></script>");
}

// A page whose body is one layout with the html tag and parameters: the
// layout is the one html element, its head gets the style, with or without
// white space around the use.
TEST(Render, LayoutWithParametersIsThePagesHtmlElement) {
  // The as="html" attribute turns the layout's root into the html element and is not printed
  // itself, while lang is kept and data-kiv-id lands on that element.
  const std::string layout =
      "// --- index.kiv\n<ui-layout {title: String} as=\"html\" lang=\"en\"><head><title>{title}</title></head>"
      "<body><main><slot-default /></main></body></ui-layout>\n";
  const std::string page = "<ui-layout {title: title}><p>{title}</p></ui-layout>";
  const std::string html =
      "<html data-kiv-id=\"index/ui-layout\" lang=\"en\"><head><title>T</title><style>p{}</style></head>"
      "<body><main><p>T</p></main></body></html>";
  // The second round puts a line break and two spaces on both sides of the layout's use. White
  // space beside the layout must not make the page count as having further content that needs an
  // html element of its own.
  for (const std::string space : {"", "\n  "}) {
    SCOPED_TRACE("white space: \"" + space + "\"");
    program::Program program = ir_fixtures::program(layout + "<x-page entrypoint {title: String}>" + space + page +
                                                space + "</x-page>\n");
    // The white space stays outside the element: after the doctype and after the closing html tag.
    EXPECT_EQ(render(program, "x-page", {{"title", "T"}}, "dev", "p{}"),
              "<!DOCTYPE html>" + space + html + space);
  }
}

TEST(Render, ProgramWithErrors) {
  // bad-page uses y, which it does not declare. good-page shares no component with it and has to
  // render all the same.
  const char* fixture = R"(// --- good.kiv
<good-page entrypoint>fine</good-page>
// --- bad.kiv
<bad-page {x: String}>{y}</bad-page>
)";
  program::Program program = ir_fixtures::program(fixture, false);
  EXPECT_EQ(render(program, "good-page", {}, "dev", std::nullopt),
            "<!DOCTYPE html><html><head></head><body>fine</body></html>");
  // Called directly because the render helper above would record the expected error as a test
  // failure.
  auto missing = render::evaluate_ir_entrypoint(program, "bad-page", {}, "dev", std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "Entrypoint 'bad-page' not found");

  program::Program broken = ir_fixtures::program(R"(// --- good.kiv
<good-page entrypoint>fine</good-page>
// --- bad.kiv
<other-page entrypoint><p><kiv-thing></kiv-thing></p></other-page>
)",
                                             false);
  // Only the rendered entrypoint is built: another page that cannot be
  // inlined does not stop it, and rendering that page reports the failure.
  EXPECT_EQ(render(broken, "good-page", {}, "dev", std::nullopt),
            "<!DOCTYPE html><html><head></head><body>fine</body></html>");
  auto result = render::evaluate_ir_entrypoint(broken, "other-page", {}, "dev", std::nullopt);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "The page holds a node that failed to parse");
}

// The IR before the passes (compiled with the same mode) and after them
// renders the same HTML.
TEST(Render, PassesKeepTheRenderedHtml) {
  // The page's loop and the loop inside tag-list both name their variable item, and the slot
  // content built from the page's item lands inside the inner loop. A pass that confused the two
  // would change the HTML. The big-shout uses with "const" and "" give the passes conditions whose
  // outcome is known without parameters.
  const char* fixture = R"(// --- lib.kiv
<tag-list {items: Array[String], label: String}><b>{label}</b><for {item in items}><if {item == "skip"}>-</if><i>{item}</i><slot-default /></for></tag-list>
<big-shout {text: String}><if {!(text == "")}><strong class={text + "!"}>{text + "!"}</strong></if></big-shout>
// --- index.kiv
<import component="tag-list" from="@/lib">
<import component="big-shout" from="@/lib">
<main-page entrypoint {items: Array[String], title: String, flag: Bool}>
<for {item in items}><tag-list {items: items, label: item}><big-shout {text: item} /></tag-list></for>
<if {flag && kiv_mode == "prod"}><p>{title}</p></if><big-shout {text: "const"} /><big-shout {text: ""} />
</main-page>
)";
  // Covers loops that run zero, two and three times. The paragraph with the title needs both the
  // flag and "prod", so of these combinations only the second set in prod prints it, with T<
  // escaped.
  const std::vector<Args> parameter_sets = {
      {{"items", json::array()}, {"title", ""}, {"flag", false}},
      {{"items", json::array({"a", "skip"})}, {"title", "T<"}, {"flag", true}},
      {{"items", json::array({"x", "y", "z"})}, {"title", "&"}, {"flag", false}},
  };
  for (std::string_view mode : {"dev", "prod"}) {
    auto inlined = ir::inliner::inline_entrypoints(ir_fixtures::typed_modules(fixture));
    ASSERT_EQ(inlined.size(), 1u);
    // The injectors are run by hand so that this side has the same doctype, structure and style as
    // the other but skips the later passes. Each result feeds the next step.
    ir::InlinedEntrypoint page = ir::transforms::doctype_injector::run(inlined[0]);
    page = ir::transforms::html_structure_injector::run(std::move(page));
    page = ir::transforms::tailwind_injector::run(std::move(page), "css");
    ir::IrEntrypoint before = ir::compiler::compile(page, mode);
    ir::IrEntrypoint after = ir::orchestrator::compile_entrypoint(inlined[0], "css", mode).value();
    // If the two dumps were equal, the passes would have changed nothing and the comparison below
    // would prove nothing.
    EXPECT_NE(ir_dump::entrypoint(before), ir_dump::entrypoint(after));
    for (const Args& args : parameter_sets) {
      // Both sides get the mode they were compiled with, so a difference can come from the passes
      // alone.
      auto expected = ir::evaluator::evaluate_entrypoint(before, args, mode);
      auto actual = ir::evaluator::evaluate_entrypoint(after, args, mode);
      ASSERT_TRUE(expected.ok()) << expected.error().message();
      ASSERT_TRUE(actual.ok()) << actual.error().message();
      EXPECT_EQ(actual.value(), expected.value());
    }
  }
}

// A module with a component but no entrypoint gives an empty list, and so does a project without
// modules.
TEST(Orchestrate, NoEntrypoints) {
  EXPECT_TRUE(ir::orchestrator::orchestrate(ir_fixtures::typed_modules("// --- a.kiv\n<a-b>x</a-b>\n"), "css").empty());
  EXPECT_TRUE(ir::orchestrator::orchestrate({}, std::nullopt).empty());
}

TEST(Orchestrate, EveryEntrypointKeepsTheDevelopmentSwitch) {
  auto entrypoints = ir::orchestrator::orchestrate(ir_fixtures::typed_modules(storefront), "");
  ASSERT_EQ(entrypoints.size(), 2u);
  // Modules in name order: pages/about before pages/catalog.
  EXPECT_EQ(entrypoints[0].name, "about-page");
  EXPECT_EQ(entrypoints[1].name, "catalog-page");
  std::string dump;
  for (const auto& e : entrypoints) {
    // An assertion, because the next line reads the first statement. The whole body must be that
    // one If, so nothing of the page lies outside the switch.
    ASSERT_EQ(e.body.size(), 1u);
    EXPECT_TRUE(e.body[0].is<ir::IrStatement::If>());
    // The dumps are joined in list order into one golden text, so a changed order shows there too.
    dump += ir_dump::entrypoint(e);
  }
  test_support::expect_golden("tests/ir/golden/orchestrate/storefront.txt", dump);
}

}  // namespace
}  // namespace render_test
