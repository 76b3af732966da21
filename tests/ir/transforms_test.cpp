/*
 * Runs small pages through the doctype, HTML structure and Tailwind injectors and checks the trees
 * that come back. Each test gets its input the same way: a source string is turned into typed
 * modules, the entrypoints are inlined, and only then is an injector run on them. A table of pages
 * goes through the injectors in sequence and is compared, as dumped text, with golden files. The
 * other tests run one injector alone and check a single property of its result.
 */
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

#include "ir/inlined_dump.hpp"
#include "ir/inliner.hpp"
#include "ir/ir_fixtures.hpp"
#include "ir/transforms/doctype_injector.hpp"
#include "ir/transforms/html_structure_injector.hpp"
#include "ir/transforms/tailwind_injector.hpp"
#include "support/test_support.hpp"

namespace transforms_test {
namespace {

namespace doctype_injector = ir::transforms::doctype_injector;
namespace html_structure_injector = ir::transforms::html_structure_injector;
namespace tailwind_injector = ir::transforms::tailwind_injector;

// The three transforms in the orchestrator's order over every entrypoint
// of the fixture.
std::string transformed(const char* fixture, std::optional<std::string> css) {
  // Dumps are joined without a separator, so a fixture with several entrypoints gives one text in
  // the order in which the inliner returned them.
  std::string out;
  for (auto& e : ir::inliner::inline_entrypoints(ir_fixtures::typed_modules(fixture))) {
    // Each step takes the entrypoint by move and its result is assigned back, so e holds the
    // newest tree and the dump shows the work of the whole sequence.
    e = doctype_injector::run(std::move(e));
    e = html_structure_injector::run(std::move(e));
    // A missing value skips the step altogether, while an empty string still runs it. The cases
    // no_css and empty_css keep these two outcomes apart.
    if (css) e = tailwind_injector::run(std::move(e), *css);
    out += inlined_dump::entrypoint(e);
  }
  return out;
}

TEST(PageTransforms, WholePages) {
  struct Case {
    const char* name;
    const char* fixture;
    // Cases that give only a name and a fixture get this value, so the Tailwind step runs for
    // them. Only the last two cases override it.
    std::optional<std::string> css = "CSS";
  };
  const Case cases[] = {
      {"empty_page", "// --- index.kiv\n<main-page entrypoint></main-page>\n"},
      {"blank_text_and_doctype_stay_in_front",
       "// --- index.kiv\n<main-page entrypoint>\n  <!DOCTYPE html>\n  <p>x</p></main-page>\n"},
      {"text_before_doctype",
       "// --- index.kiv\n<main-page entrypoint>hi<!DOCTYPE html><p>x</p></main-page>\n"},
      {"body_without_head",
       "// --- index.kiv\n<main-page entrypoint><body><p>x</p></body><footer>f</footer></main-page>\n"},
      {"head_without_body",
       "// --- index.kiv\n<main-page entrypoint><head><title>t</title></head><p>x</p></main-page>\n"},
      {"html_without_head",
       "// --- index.kiv\n<main-page entrypoint><html><p>x</p></html></main-page>\n"},
      {"html_with_nested_head",
       "// --- index.kiv\n<main-page entrypoint><html><div><head></head></div><body>b</body></html></main-page>\n"},
      {"component_as_html",
       "// --- index.kiv\n<page-frame as=\"html\"><body><slot-default /></body></page-frame>\n"
       "<main-page entrypoint><page-frame>x</page-frame></main-page>\n"},
      {"component_as_html_with_parameters",
       "// --- index.kiv\n<page-frame {title: String, lang: String} as=\"html\" lang={lang}>"
       "<body><h1>{title}</h1><slot-default /></body></page-frame>\n"
       "<main-page entrypoint {title: String}>\n  <page-frame {lang: \"en\", title: title + \"!\"}>{title}</page-frame>\n"
       "</main-page>\n"},
      {"html_only_inside_if",
       "// --- index.kiv\n<main-page entrypoint {c: Bool}><if {c}><html></html></if></main-page>\n"},
      {"upper_case_head_is_not_a_head",
       "// --- index.kiv\n<main-page entrypoint><HEAD></HEAD></main-page>\n"},
      {"head_inside_head_and_heads_in_branches",
       "// --- index.kiv\n<main-page entrypoint {c: Bool}><html><head><head></head></head>"
       "<if {c}><head></head></if><if {!c}><head></head></if><body></body></html></main-page>\n"},
      {"empty_css", "// --- index.kiv\n<main-page entrypoint>x</main-page>\n", ""},
      {"no_css", "// --- index.kiv\n<main-page entrypoint>x</main-page>\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name is also the name of its golden file, so renaming a case means renaming the
    // file with it.
    test_support::expect_golden(std::string("tests/ir/golden/transforms/") + c.name + ".txt",
                                transformed(c.fixture, c.css));
  }
}

// A body deep inside a loop counts, so no second body is wrapped around
// it; a head that deep is found as well, so none is added.
TEST(PageTransforms, SearchesReachEveryDepth) {
  auto entrypoints = ir::inliner::inline_entrypoints(ir_fixtures::typed_modules(
      "// --- index.kiv\n<main-page entrypoint {xs: Array[String]}>"
      "<for {x in xs}><div><body>{x}</body></div><p><i><head></head></i></p></for></main-page>\n"));
  ASSERT_EQ(entrypoints.size(), 1u);
  const std::string page = inlined_dump::entrypoint(html_structure_injector::run(entrypoints[0]));
  // The dump writes an element as its tag alone on an indented line.
  auto count = [&page](std::string_view tag) {
    std::size_t found = 0;
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);) {
      // The whole line after its indentation has to equal the tag. An indented line holding just
      // body counts, while a text node that merely contains the word does not.
      if (line.substr(line.find_first_not_of(' ')) == tag) ++found;
    }
    return found;
  };
  // The source has one body and one head but no html element. The first two counts therefore show
  // that nothing was added, and the third that exactly one html element was.
  EXPECT_EQ(count("body"), 1u) << page;
  EXPECT_EQ(count("head"), 1u) << page;
  EXPECT_EQ(count("html"), 1u) << page;
}

// The doctype follows a blank text and is spelled in lower case, so neither leading space nor
// letter case may lead to a second one.
TEST(PageTransforms, DoctypeInjectorLeavesALeadingDoctype) {
  auto entrypoints = ir::inliner::inline_entrypoints(ir_fixtures::typed_modules(
      "// --- index.kiv\n<main-page entrypoint> <!doctype html></main-page>\n"));
  ASSERT_EQ(entrypoints.size(), 1u);
  // Passed without std::move because the original is dumped afterwards as the expected value.
  auto result = doctype_injector::run(entrypoints[0]);
  EXPECT_EQ(inlined_dump::entrypoint(result), inlined_dump::entrypoint(entrypoints[0]));
}

TEST(PageTransforms, StyleElementHoldsTheCssUnchanged) {
  auto entrypoints = ir::inliner::inline_entrypoints(
      ir_fixtures::typed_modules("// --- index.kiv\n<main-page entrypoint><head></head></main-page>\n"));
  ASSERT_EQ(entrypoints.size(), 1u);
  std::string out;
  // The CSS holds a > and double quotes, which HTML escaping would turn into entities. Dumping
  // only the children, from indentation 0, keeps the expected text down to the page's own nodes.
  for (const auto& node : tailwind_injector::run(entrypoints[0], "a>b{c:\"d\"}").children) {
    inlined_dump::node(out, node, 0);
  }
  EXPECT_EQ(out, "head\n  style\n    Text \"a>b{c:\\\"d\\\"}\"\n");
}

}  // namespace
}  // namespace transforms_test
