// The most common page: its body one use of a layout whose `as` is html.
// The layout's parameter bindings stand around its wrapper, which must
// still be the page's one html element, with the doctype in front of it.
// The fixture project html_layout is rendered by the evaluator and by each
// target's generated code, and every page is compared with the page it
// must be (not only with the evaluator's, which shared the fault).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ir/transpile/go.hpp"
#include "ir/transpile/go_python_run.hpp"
#include "ir/transpile/js.hpp"
#include "ir/transpile/python.hpp"
#include "ir/transpile/run_support.hpp"

namespace ir::transpile {
namespace html_layout_run_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

/// The page of the `set`-th parameter set of each entrypoint.
struct Expected {
  const char* entrypoint;
  std::size_t set;
  const char* page;
};

const Expected expected_pages[] = {
    // The layout of the report: one parameter, read from the page's own.
    {"layout-page", 0,
     "<!DOCTYPE html><html data-kiv-id=\"ui/layouts/ui-layout\" lang=\"en\"><head><title>T</title></head>"
     "<body><main><p>hi</p></main></body></html>"},
    {"layout-page", 1,
     "<!DOCTYPE html><html data-kiv-id=\"ui/layouts/ui-layout\" lang=\"en\"><head><title>&lt;&amp;&quot;&#39;&gt;"
     "</title></head><body><main><p>hi</p></main></body></html>"},
    // White space around the use; two parameters given in the other order,
    // one read by the layout's own attribute; a component inside the layout
    // and another in the slot content, which reads the page's title.
    {"spaced-page", 0,
     "<!DOCTYPE html>\n  <html data-kiv-id=\"ui/layouts/site-layout\" lang=\"fr\">\n"
     "  <head><title>Home | Site</title></head>\n  <body>\n"
     "    <nav data-kiv-id=\"ui/layouts/site-nav\"><a href=\"/\">Home | Site</a></nav>\n    <main>\n"
     "    <article data-kiv-id=\"ui/layouts/article-box\"><h1>On Home</h1>\n"
     "      <p>Home: a</p><p>Home: &lt;b&gt;</p>\n    </article>\n  </main>\n  </body>\n</html>\n"},
    {"spaced-page", 1,
     "<!DOCTYPE html>\n  <html data-kiv-id=\"ui/layouts/site-layout\" lang=\"\">\n"
     "  <head><title> | Site</title></head>\n  <body>\n"
     "    <nav data-kiv-id=\"ui/layouts/site-nav\"><a href=\"/\"> | Site</a></nav>\n    <main>\n"
     "    <article data-kiv-id=\"ui/layouts/article-box\"><h1>On </h1>\n"
     "      \n    </article>\n  </main>\n  </body>\n</html>\n"},
    // No parameters: nothing binds around the wrapper; a head is added.
    {"bare-page", 0,
     "<!DOCTYPE html>\n  <html data-kiv-id=\"ui/layouts/bare-layout\" lang=\"en\"><head></head>\n"
     "  <body><p>plain</p></body>\n</html>\n"},
    // The page's own doctype stays the only one; the layout has no body,
    // so one is made around its children.
    {"doctype-page", 0,
     "\n  <!DOCTYPE html>\n  <html data-kiv-id=\"ui/layouts/heading-layout\"><head></head>"
     "<body><h1>N &amp; M</h1>N &amp; M</body></html>\n"},
};

class HtmlLayout : public testing::Test {
 protected:
  void SetUp() override {
    fixture = run_support::load_fixture("html_layout");
    cases = go_python_run::cases(fixture, fixture.entrypoints);
    ASSERT_EQ(cases.size(), std::size(expected_pages));
  }

  /// The page the case must render.
  static std::string expected(const go_python_run::Case& c, std::size_t index_in_entrypoint) {
    for (const Expected& e : expected_pages) {
      if (e.entrypoint == c.entrypoint->name && e.set == index_in_entrypoint) return e.page;
    }
    ADD_FAILURE() << "no expected page for " << c.entrypoint->name << " " << index_in_entrypoint;
    return "";
  }

  /// Compares one page per case, in the cases' order, with its expected
  /// page; `label` names who rendered them.
  void expect_pages(const std::string& label, const std::vector<std::string>& pages) const {
    ASSERT_EQ(pages.size(), cases.size()) << label;
    std::map<std::string, std::size_t> seen;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(label + " " + cases[i].entrypoint->name + " " + cases[i].params.dump());
      EXPECT_EQ(go_python_run::normalise_entities(pages[i]),
                go_python_run::normalise_entities(expected(cases[i], seen[cases[i].entrypoint->name]++)));
    }
  }

  /// A generated program's pages, each followed by the page-end marker.
  void expect_marked_pages(const std::string& label, const run_support::ProcessResult& run) const {
    ASSERT_EQ(run.status, 0) << label << ": " << run.err;
    expect_pages(label, go_python_run::split_pages(run.out));
  }

  /// The pages of the JavaScript module (written or emitted) in `dir`.
  void expect_js_pages(const std::string& label, const fs::path& dir) const {
    run_support::write_js_runner(dir, cases);
    const auto run = run_support::run_process({"node", "runner.js"}, dir, {{"KIV_DEV_MODE", ""}});
    ASSERT_EQ(run.status, 0) << label << ": " << run.err;
    expect_pages(label, json::parse(run.out).get<std::vector<std::string>>());
  }

  run_support::Fixture fixture;
  std::vector<go_python_run::Case> cases;
};

TEST_F(HtmlLayout, EvaluatorRendersOneHtmlElement) {
  go_python_run::ScopedEnv mode("KIV_DEV_MODE", std::nullopt);
  std::vector<std::string> optimised;
  std::vector<std::string> unoptimised;
  for (const go_python_run::Case& c : cases) {
    optimised.push_back(run_support::evaluate(*c.entrypoint, c.params));
    unoptimised.push_back(run_support::evaluate(*c.reference, c.params));
  }
  expect_pages("evaluator", optimised);
  expect_pages("evaluator, unoptimised", unoptimised);
}

TEST_F(HtmlLayout, JavaScriptRendersOneHtmlElement) {
  ASSERT_TRUE(run_support::on_path("node"));
  run_support::TempDir dir;
  run_support::write_file(dir.path() / "module.js", JsTranspiler(false, false).transpile_module(fixture.entrypoints));
  expect_js_pages("js", dir.path());
}

TEST_F(HtmlLayout, TypeScriptRendersOneHtmlElement) {
  ASSERT_TRUE(fs::exists(run_support::tsc_path())) << "run npm ci in tests/js";
  run_support::TempDir dir;
  run_support::write_file(dir.path() / "module.ts", JsTranspiler(true, false).transpile_module(fixture.entrypoints));
  const auto emitted = run_support::emit_typescript(dir.path());
  ASSERT_EQ(emitted.status, 0) << emitted.out << emitted.err;
  expect_js_pages("ts", dir.path());
}

TEST_F(HtmlLayout, PythonRendersOneHtmlElement) {
  ASSERT_TRUE(run_support::on_path("python3"));
  run_support::TempDir dir;
  run_support::write_file(dir.path() / "views.py", PythonTranspiler().transpile_module(fixture.entrypoints));
  run_support::write_file(dir.path() / "cases.json", go_python_run::cases_json(cases));
  const std::string harness = (test_support::source_dir() / "tests/ir/transpile/python_run_harness.py").string();
  expect_marked_pages("python", run_support::run_process({"python3", harness, "views.py", "cases.json"}, dir.path(),
                                                         {{"KIV_DEV_MODE", ""},
                                                          {"PYTHONIOENCODING", "utf-8"},
                                                          {"PYTHONDONTWRITEBYTECODE", "1"}}));
}

TEST_F(HtmlLayout, GoRendersOneHtmlElement) {
  ASSERT_TRUE(run_support::on_path("go"));
  run_support::TempDir dir;
  run_support::write_file(dir.path() / "views.go", GoTranspiler("main").transpile_module(fixture.entrypoints));
  run_support::write_file(dir.path() / "main.go", go_python_run::go_harness(fixture.entrypoints));
  run_support::write_file(dir.path() / "cases.json", go_python_run::cases_json(cases));
  const auto build = run_support::run_process({"go", "build", "-o", "render", "views.go", "main.go"}, dir.path(),
                                              go_python_run::go_env());
  ASSERT_EQ(build.status, 0) << build.err;
  expect_marked_pages("go", run_support::run_process({(dir.path() / "render").string(), "cases.json"}, dir.path(),
                                                     {{"KIV_DEV_MODE", ""}}));
}

}  // namespace
}  // namespace html_layout_run_test
}  // namespace ir::transpile
