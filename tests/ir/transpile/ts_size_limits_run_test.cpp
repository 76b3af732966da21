// Pages past what tsc follows in one function, built as users write them:
// one Bool expression of hundreds to thousands of operands wherever an
// expression stands, and long rows of blocks at the page's own level. Their
// TypeScript must check strictly and render as the JavaScript target and
// the evaluator render them. bench/ts_size_limits.cpp runs the largest.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ir/transpile/go_python_run.hpp"
#include "ir/transpile/js.hpp"
#include "ir/transpile/run_support.hpp"
#include "ir/transpile/size_limit_pages.hpp"

namespace ir::transpile {
namespace ts_size_limits_run_test {
namespace {

namespace fs = std::filesystem;
using go_python_run::Case;
using nlohmann::json;

/// One page and the pages that the evaluator renders for its cases.
struct Page {
  std::string label;
  run_support::Fixture fixture;
  std::vector<Case> cases;
  std::vector<std::string> expected;
  std::string typescript;
};

/// The pages that node prints for the runner in `dir`, each called
/// `depth` frames deep.
std::vector<std::string> node_pages(const fs::path& dir, std::size_t depth) {
  const auto run = run_support::run_process({"node", "runner.js"}, dir,
                                            {{"KIV_DEV_MODE", ""}, {"CALL_DEPTH", std::to_string(depth)}});
  EXPECT_EQ(run.status, 0) << run.err.substr(0, 2000);
  if (run.status != 0) return {};
  return json::parse(run.out).get<std::vector<std::string>>();
}

/// Every page's TypeScript checked and emitted by one run of tsc, whose
/// start-up takes far longer than a module, and its JavaScript beside it;
/// both render each case as the evaluator does, called `depth` frames deep.
void expect_typescript_renders_as_javascript(std::vector<Page>& pages, std::size_t depth = 0) {
  ASSERT_TRUE(run_support::on_path("node")) << "node is needed to run generated JavaScript";
  ASSERT_TRUE(fs::exists(run_support::tsc_path())) << "run npm ci in tests/js";
  run_support::TempDir root;
  std::vector<std::string> modules;
  std::vector<std::pair<std::string, const std::vector<Case>*>> runs;
  for (Page& page : pages) {
    fs::create_directories(root.path() / page.label);
    page.typescript = JsTranspiler(true, false).transpile_module(page.fixture.entrypoints);
    run_support::write_file(root.path() / page.label / "module.ts", page.typescript);
    run_support::write_file(root.path() / page.label / "plain.js",
                            JsTranspiler(false, false).transpile_module(page.fixture.entrypoints));
    modules.push_back(page.label + "/module.ts");
  }
  const run_support::TypeScriptBuild build = run_support::emit_typescript(root.path(), modules);
  for (const Page& page : pages) {
    auto diagnostics = build.diagnostics.find(page.label + "/module.ts");
    EXPECT_TRUE(diagnostics == build.diagnostics.end())
        << page.label << ":\n" << diagnostics->second.substr(0, 2000);
  }
  ASSERT_EQ(build.process.status, 0) << build.process.out.substr(0, 4000) << build.process.err.substr(0, 4000);
  for (const Page& page : pages) {
    runs.emplace_back("./" + page.label + "/module.js", &page.cases);
    runs.emplace_back("./" + page.label + "/plain.js", &page.cases);
  }
  run_support::write_js_runner(root.path(), runs);
  const std::vector<std::string> rendered = node_pages(root.path(), depth);
  std::size_t next = 0;
  for (const Page& page : pages) {
    SCOPED_TRACE(page.label);
    for (const char* target : {"typescript", "javascript"}) {
      SCOPED_TRACE(target);
      for (std::size_t i = 0; i < page.cases.size(); ++i, ++next) {
        ASSERT_LT(next, rendered.size());
        EXPECT_EQ(rendered[next], page.expected[i]) << page.cases[i].params.dump();
      }
    }
  }
  EXPECT_EQ(next, rendered.size());
}

Page page(const std::string& label, const size_limit_pages::Source& source) {
  Page out{label, run_support::load_modules({{kiv::ModuleName::known_valid("index"), source.text}},
                                            {{size_limit_pages::entrypoint, source.params}}, label),
           {}, {}, {}};
  out.cases = go_python_run::cases(out.fixture, out.fixture.entrypoints);
  go_python_run::ScopedEnv mode("KIV_DEV_MODE", std::nullopt);
  for (const Case& c : out.cases) out.expected.push_back(run_support::evaluate(*c.reference, c.params));
  return out;
}

/// The most reads of `show` that one line of `text` holds.
std::size_t most_reads_in_a_line(const std::string& text) {
  std::size_t most = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::size_t reads = 0;
    for (std::size_t at = text.find("show", start); at < end; at = text.find("show", at + 4)) ++reads;
    most = std::max(most, reads);
    start = end + 1;
  }
  return most;
}

// One run of tsc for both tables, as its start-up takes longest.
//
// One expression: 751 operands crashed the budget in a component's
// argument, wherever it stood, as a statement over the budget went into a
// part that held it again; 2,049 were refused by tsc as one statement,
// conditions included.
//
// Rows of blocks whose parts, called in place, left more in the page
// function's flow than tsc follows: about 1,000 if blocks or uses of a
// component whose body is an if, and 20,000 for blocks. The bench builds
// larger ones.
TEST(TsSizeLimits, PagesPastOneFunctionsFlowCheckAndRenderAsJavaScript) {
  std::vector<Page> pages;
  for (const size_limit_pages::Place& place : size_limit_pages::places()) {
    for (std::size_t operands : place.tested) {
      pages.push_back(page(place.label + "_" + std::to_string(operands),
                           place.page(size_limit_pages::balanced_and(operands))));
    }
  }
  const std::size_t expressions = pages.size();
  for (const size_limit_pages::Row& row : size_limit_pages::rows()) {
    for (std::size_t blocks : row.tested) {
      pages.push_back(page(row.label + "_" + std::to_string(blocks), row.page(blocks)));
    }
  }
  expect_typescript_renders_as_javascript(pages);
  // Each function holds a bounded share of the expression: no line reads
  // more than the operands of one share and the one read beside the
  // expression in an array, where one line read all 751.
  for (std::size_t i = 0; i < expressions; ++i) {
    SCOPED_TRACE(pages[i].label);
    EXPECT_LE(most_reads_in_a_line(pages[i].typescript), JsTranspiler::max_expression_steps / 2 + 2);
  }
}

// Called 6,000 frames deep, the page function of each row's size threw
// RangeError on entry in JavaScript, its frame some 400 KB.
TEST(TsSizeLimits, PagesOfManyLocalsRenderCalledDeep) {
  std::vector<Page> pages;
  for (const size_limit_pages::Row& row : size_limit_pages::frame_rows()) {
    for (std::size_t blocks : row.tested) {
      pages.push_back(page(row.label + "_" + std::to_string(blocks), row.page(blocks)));
    }
  }
  expect_typescript_renders_as_javascript(pages, 6000);
}

}  // namespace
}  // namespace ts_size_limits_run_test
}  // namespace ir::transpile
