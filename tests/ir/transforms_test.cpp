#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ir/inlined_dump.hpp"
#include "ir/inliner.hpp"
#include "ir/ir_fixtures.hpp"
#include "ir/transforms/doctype_injector.hpp"
#include "ir/transforms/html_structure_injector.hpp"
#include "ir/transforms/tailwind_injector.hpp"
#include "support/test_support.hpp"

namespace {

using ir::transforms::DoctypeInjector;
using ir::transforms::HtmlStructureInjector;
using ir::transforms::TailwindInjector;

// The three transforms in the orchestrator's order over every entrypoint
// of the fixture.
std::string transformed(const char* fixture, std::optional<std::string> css) {
  std::string out;
  for (auto& e : ir::Inliner::inline_entrypoints(ir_fixtures::typed_modules(fixture))) {
    e = DoctypeInjector::run(std::move(e));
    e = HtmlStructureInjector::run(std::move(e));
    if (css) e = TailwindInjector::run(std::move(e), *css);
    out += inlined_dump::entrypoint(e);
  }
  return out;
}

TEST(PageTransforms, WholePages) {
  struct Case {
    const char* name;
    const char* fixture;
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
    test_support::expect_golden(std::string("tests/ir/golden/transforms/") + c.name + ".txt",
                                transformed(c.fixture, c.css));
  }
}

TEST(PageTransforms, SearchesReachEveryDepth) {
  auto entrypoints = ir::Inliner::inline_entrypoints(ir_fixtures::typed_modules(
      "// --- index.kiv\n<main-page entrypoint {xs: Array[String]}>"
      "<for {x in xs}><div><body>{x}</body></div></for></main-page>\n"));
  ASSERT_EQ(entrypoints.size(), 1u);
  EXPECT_TRUE(HtmlStructureInjector::has_body_element(entrypoints[0].children));
  EXPECT_FALSE(HtmlStructureInjector::has_head_element(entrypoints[0].children));
}

TEST(PageTransforms, DoctypeInjectorLeavesALeadingDoctype) {
  auto entrypoints = ir::Inliner::inline_entrypoints(ir_fixtures::typed_modules(
      "// --- index.kiv\n<main-page entrypoint> <!doctype html></main-page>\n"));
  ASSERT_EQ(entrypoints.size(), 1u);
  auto result = DoctypeInjector::run(entrypoints[0]);
  EXPECT_EQ(inlined_dump::entrypoint(result), inlined_dump::entrypoint(entrypoints[0]));
}

TEST(PageTransforms, StyleElementHoldsTheCssUnchanged) {
  kiv::InlinedNode style = TailwindInjector::create_style_element("a>b{c:\"d\"}");
  std::string out;
  inlined_dump::node(out, style, 0);
  EXPECT_EQ(out, "style\n  Text \"a>b{c:\\\"d\\\"}\"\n");
}

}  // namespace
