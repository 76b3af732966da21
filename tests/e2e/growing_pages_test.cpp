// Pages whose values grow without a loop, in every target: those whose
// folding would pass the page's bound of text are refused by `kiv compile`
// with the bound's name, in every target alike; the others render, under
// each target's own tool, what kiv dev's renderer renders.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "e2e/growing_pages.hpp"
#include "e2e/run_kiv.hpp"
#include "e2e/target_pages.hpp"
#include "ir/transpile/go_python_run.hpp"
#include "ir/transpile/run_support.hpp"
#include "program/program.hpp"
#include "render/render.hpp"
#include "support/test_support.hpp"

namespace e2e {
namespace growing_pages_test {
namespace {

namespace fs = std::filesystem;

using target_pages::Target;
using target_pages::TARGETS;

/// `kiv compile` of the one module `source` for `target`.
KivRun compile(const run_support::TempDir& dir, const std::string& source, const Target& target) {
  run_support::write_file(dir.path() / "index.kiv", source);
  run_support::write_file(dir.path() / "kiv.toml", target.table);
  return run_kiv({"compile"}, dir.path());
}

/// `page` with the content of its style element left out: the CSS that
/// `kiv compile` built is not the renderer's to compare.
std::string without_css(std::string page) {
  const std::size_t open = page.find("<style>");
  const std::size_t close = open == std::string::npos ? open : page.find("</style>", open);
  if (close != std::string::npos) page.erase(open + 7, close - open - 7);
  return go_python_run::normalise_entities(std::move(page));
}

// The fault: a text doubled through component arguments folded to 2^N
// bytes at compile time: 30 levels took gigabytes and aborted in every
// target, 26 wrote a file past the 64 MiB a page's text may hold. A
// literal copied to each use was not counted as the page's text either.
TEST(GrowingPagesTest, FoldingPastThePagesTextIsRefusedInEveryTarget) {
  struct Case {
    const char* name;
    std::string source;
    std::string error;
  };
  const Case cases[] = {
      {"a literal doubled at each level", growing_pages::folded_past_its_bound(),
       "Error: Entrypoint 'literal-page' is too large once its constants are folded: more than 67108864 bytes of "
       "text\n"},
      {"a literal read more than a thousand times", growing_pages::read_past_its_bound(),
       "Error: Entrypoint 'reads-page' is too large once its constants are folded: more than 67108864 bytes of "
       "text\n"},
      // Each use copies its arguments: their literal texts are the page's text.
      {"a literal passed at two thousand uses", growing_pages::copied_past_its_bound(),
       "Error: Entrypoint 'copies-page' is too large once its components are inlined: more than 67108864 bytes of "
       "text; component 'index/box-11' is used 1025 times\n"},
  };
  for (const Case& c : cases) {
    for (const Target& target : TARGETS) {
      SCOPED_TRACE(std::string(c.name) + ", " + target.name);
      run_support::TempDir dir;
      const KivRun run = compile(dir, c.source, target);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, c.error);
      EXPECT_EQ(test_support::read_file(dir.path() / target.output), "");
    }
  }
}

// Each target's code renders the growing values as kiv dev's renderer does.
TEST(GrowingPagesTest, ValuesThatGrowRenderInEveryTargetAsKivDevRendersThem) {
  const std::string source = growing_pages::every_growth();
  const kiv::ModuleName index = kiv::ModuleName::known_valid("index");
  const std::map<std::string, std::vector<nlohmann::json>> params{
      {"doubled-page", {{{"s", "ab<"}}}}, {"grow-page", {{{"s", "x&"}}}}};
  const run_support::Fixture fixture = run_support::load_modules({{index, source}}, params, "growing");
  const std::vector<go_python_run::Case> cases = go_python_run::cases(fixture, fixture.entrypoints);
  ASSERT_EQ(cases.size(), 2u);
  // What kiv dev renders, from the same module.
  const program::Program program(std::unordered_map<kiv::ModuleName, std::string>{{index, source}});
  std::vector<std::string> expected;
  for (const go_python_run::Case& c : cases) {
    std::unordered_map<std::string, nlohmann::json> arguments;
    for (const auto& [name, value] : c.params.items()) arguments[name] = value;
    auto page = render::evaluate_ir_entrypoint(program, c.entrypoint->name, arguments, "prod", "");
    ASSERT_TRUE(page) << page.error().message();
    expected.push_back(std::move(page).value());
  }
  EXPECT_NE(expected[0].find("<p>ab&lt;ab&lt;ab&lt;ab&lt;ab&lt;ab&lt;ab&lt;ab&lt;</p>"), std::string::npos)
      << expected[0];
  EXPECT_NE(expected[1].find("<b>x&amp;x&amp;x&amp;x&amp;x&amp;x&amp;</b>"), std::string::npos) << expected[1];

  for (const Target& target : TARGETS) {
    SCOPED_TRACE(target.name);
    run_support::TempDir project;
    const KivRun compiled = compile(project, source, target);
    ASSERT_EQ(compiled.status, 0) << compiled.err;
    const std::vector<std::string> pages = target_pages::rendered(
        target, test_support::read_file(project.path() / target.output), cases, fixture.entrypoints);
    ASSERT_EQ(pages.size(), expected.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
      EXPECT_EQ(without_css(pages[i]), without_css(expected[i]));
    }
  }
}

}  // namespace
}  // namespace growing_pages_test
}  // namespace e2e
