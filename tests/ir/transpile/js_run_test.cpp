// Runs the generated JavaScript and TypeScript of every fixture project, and
// of random page shapes, under node and compares each page with the
// evaluator's. KIV_PAGE_SHAPES sets the number of page shapes (default 20).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "ir/transpile/js.hpp"
#include "ir/transpile/run_support.hpp"

namespace js_run_test {
namespace {

namespace fs = std::filesystem;
using ir::transpile::JsTranspiler;
using nlohmann::json;
using run_support::Fixture;
using run_support::TempDir;

struct Case {
  const ir::IrEntrypoint* entrypoint;
  json params;
  /// The unoptimised entrypoint, whose evaluated page is the reference.
  const ir::IrEntrypoint* reference;
};

/// Every parameter set of every entrypoint, in entrypoint order. Fails the
/// test for an entrypoint without parameter sets or sets of an unknown one.
std::vector<Case> cases_of(const Fixture& fixture, const std::vector<ir::IrEntrypoint>& entrypoints) {
  std::vector<Case> cases;
  for (const ir::IrEntrypoint& entrypoint : entrypoints) {
    auto sets = fixture.params.find(entrypoint.name);
    if (sets == fixture.params.end() || sets->second.empty()) {
      ADD_FAILURE() << "no parameter sets for " << entrypoint.name;
      continue;
    }
    for (const json& params : sets->second) {
      cases.push_back({&entrypoint, params, &fixture.reference(entrypoint.name)});
    }
  }
  for (const auto& [name, sets] : fixture.params) {
    bool known = false;
    for (const auto& e : fixture.entrypoints) known = known || e.name == name;
    EXPECT_TRUE(known) << "parameter sets for unknown entrypoint " << name;
  }
  return cases;
}

/// The pages the runner in `dir` prints, one per case.
std::vector<std::string> run_pages(const fs::path& dir, bool dev_mode) {
  std::map<std::string, std::string> env{{"KIV_DEV_MODE", dev_mode ? "enabled" : "disabled"}};
  auto result = run_support::run_process({"node", "runner.js"}, dir, env);
  EXPECT_EQ(result.status, 0) << result.err;
  if (result.status != 0) return {};
  return json::parse(result.out).get<std::vector<std::string>>();
}

/// The evaluator's page for a case, with KIV_DEV_MODE set as given.
std::string evaluate(const Case& c, bool dev_mode) {
  const char* saved = std::getenv("KIV_DEV_MODE");
  const std::string old = saved ? saved : "";
  setenv("KIV_DEV_MODE", dev_mode ? "enabled" : "disabled", 1);
  std::string html = run_support::evaluate(*c.reference, c.params);
  if (saved) {
    setenv("KIV_DEV_MODE", old.c_str(), 1);
  } else {
    unsetenv("KIV_DEV_MODE");
  }
  return html;
}

/// The generated pages equal the evaluator's; in development mode each
/// shell page's JSON parses and holds the entrypoint and its parameters.
void expect_pages(const fs::path& dir, const std::vector<Case>& cases) {
  const std::vector<std::string> pages = run_pages(dir, false);
  ASSERT_EQ(pages.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].entrypoint->name + " " + cases[i].params.dump());
    EXPECT_EQ(pages[i], evaluate(cases[i], false));
  }
  const std::vector<std::string> shells = run_pages(dir, true);
  ASSERT_EQ(shells.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].entrypoint->name + " " + cases[i].params.dump());
    const json expected = {{"entrypoint", cases[i].entrypoint->name},
                           {"params", cases[i].entrypoint->parameters.empty()
                                          ? json::object()
                                          : cases[i].params}};
    auto shell = run_support::shell_page_json(shells[i]);
    ASSERT_TRUE(shell.has_value()) << shells[i];
    EXPECT_EQ(*shell, expected);
    auto evaluated = run_support::shell_page_json(evaluate(cases[i], true));
    ASSERT_TRUE(evaluated.has_value());
    EXPECT_EQ(*evaluated, expected);
  }
}

class JsRun : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(run_support::on_path("node")) << "node is needed to run generated JavaScript";
    fixture = run_support::load_fixture(GetParam());
    ASSERT_FALSE(fixture.entrypoints.empty());
  }
  Fixture fixture;
};

TEST_P(JsRun, JavaScriptRendersAsTheEvaluator) {
  for (const auto& [stage, entrypoints] : fixture.printed()) {
    SCOPED_TRACE(stage);
    ASSERT_TRUE(JsTranspiler::check_entrypoint_names(*entrypoints).ok());
    TempDir dir;
    const std::vector<Case> cases = cases_of(fixture, *entrypoints);
    run_support::write_file(dir.path() / "module.js",
                            JsTranspiler(false, false).transpile_module(*entrypoints));
    run_support::write_js_runner(dir.path(), cases);
    expect_pages(dir.path(), cases);
  }
}

/// Pages too large for tsc's control flow analysis in one function
/// (TS2563 past some 2,000 writes in a row): 5,000 elements, 50,000 text
/// pieces read in a branch, a loop and a binding, among values, and a row
/// of twelve blocks that each fit in a function alone but not together.
std::vector<std::pair<std::string, Fixture>> large_pages() {
  std::string elements = "<big-page entrypoint>\n";
  for (int i = 0; i < 5000; ++i) elements += "<p>x</p>\n";
  elements += "</big-page>\n";
  std::string pieces = "<text-page entrypoint {word: String, items: Array[String]}>\n<if {word != \"\"}>\n";
  for (int i = 0; i < 10000; ++i) {
    pieces += "<i>t" + std::to_string(i) + "</i>";
    pieces += i % 1000 == 999 ? "{word}\n" : "\n";
  }
  pieces += "</if>\n<for {item in items}>\n";
  for (int i = 0; i < 600; ++i) pieces += "<b>{item}</b>\n";
  pieces += "</for>\n</text-page>\n";
  // With no text between them, each block is a part alone.
  std::string blocks = "<big-page entrypoint {show: Bool}>";
  for (int b = 0; b < 12; ++b) {
    blocks += "<if {show}>";
    for (int i = 0; i < 50; ++i) blocks += "<p>x</p>";
    blocks += "</if>";
  }
  blocks += "</big-page>\n";
  std::vector<std::pair<std::string, Fixture>> pages;
  pages.emplace_back("large_elements",
                     run_support::load_modules({{kiv::ModuleName::known_valid("pages"), elements}},
                                               {{"big-page", {json::object()}}}, "large_elements"));
  pages.emplace_back(
      "large_text",
      run_support::load_modules({{kiv::ModuleName::known_valid("pages"), pieces}},
                                {{"text-page", {json{{"word", "<w>"}, {"items", {"a", "b&"}}},
                                                json{{"word", ""}, {"items", json::array()}}}}},
                                "large_text"));
  pages.emplace_back("block_row",
                     run_support::load_modules({{kiv::ModuleName::known_valid("pages"), blocks}},
                                               {{"big-page", {json{{"show", true}}, json{{"show", false}}}}},
                                               "block_row"));
  return pages;
}

/// Each project's pages at the stages given, checked by tsc --strict in
/// one run, whose start-up dominates, and rendered as the evaluator does.
void expect_typescript_pages(const std::vector<std::string>& projects, const std::vector<Fixture>& fixtures,
                             bool renamed_too) {
  struct Module {
    std::string path;  // from the root, without the extension
    std::string text;
    std::vector<Case> cases;
  };
  TempDir root;
  std::vector<Module> modules;
  std::vector<std::string> sources;
  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    for (const auto& [stage, entrypoints] : fixtures[i].printed()) {
      if (!renamed_too && entrypoints != &fixtures[i].entrypoints) continue;
      const std::string dir = projects[i] + "/" + stage;
      fs::create_directories(root.path() / dir);
      Module& module = modules.emplace_back(
          Module{dir + "/module", JsTranspiler(true, false).transpile_module(*entrypoints),
                 cases_of(fixtures[i], *entrypoints)});
      run_support::write_file(root.path() / (module.path + ".ts"), module.text);
      sources.push_back(module.path + ".ts");
    }
  }
  const run_support::TypeScriptBuild build = run_support::emit_typescript(root.path(), sources);
  for (const Module& module : modules) {
    auto diagnostics = build.diagnostics.find(module.path + ".ts");
    EXPECT_TRUE(diagnostics == build.diagnostics.end())
        << diagnostics->second << module.text.substr(0, 20000);
  }
  ASSERT_EQ(build.process.status, 0) << build.process.out.substr(0, 20000) << build.process.err;

  std::vector<std::pair<std::string, const std::vector<Case>*>> runs;
  std::vector<Case> all;
  for (const Module& module : modules) {
    runs.emplace_back("./" + module.path + ".js", &module.cases);
    all.insert(all.end(), module.cases.begin(), module.cases.end());
  }
  run_support::write_js_runner(root.path(), runs);
  expect_pages(root.path(), all);
}

TEST(JsRunAll, TypeScriptChecksStrictAndRendersAsTheEvaluator) {
  ASSERT_TRUE(run_support::on_path("node")) << "node is needed to run generated JavaScript";
  ASSERT_TRUE(fs::exists(run_support::tsc_path())) << "run npm ci in tests/js";
  std::vector<std::string> projects = run_support::fixture_projects();
  std::vector<Fixture> fixtures;
  for (const std::string& project : projects) fixtures.push_back(run_support::load_fixture(project));
  for (auto& [name, fixture] : large_pages()) {
    projects.push_back(name);
    fixtures.push_back(std::move(fixture));
  }
  ASSERT_FALSE(fixtures.empty());
  expect_typescript_pages(projects, fixtures, true);
}

/// One page of a random shape: rows of `if` or `for` blocks, blocks nested
/// four deep, a long list in a loop body, or a few huge blocks beside many
/// small ones; elements of fixed text, escaped values and loop variables.
class PageShape {
 public:
  explicit PageShape(std::uint64_t seed) : rng_(seed) {}

  /// The module text; `kind` names the shape, `elements` counts them.
  std::string source;
  std::string kind;
  std::size_t elements = 0;

  /// A page of shape `kind` (0 to 3), with a line break between elements
  /// and blocks when `lines`, of at most about `most` elements.
  void generate(int kind_index, bool lines, std::size_t most) {
    // Text between elements and blocks is a statement of its own.
    if (!lines) line_ = "";
    // Each parameter read once, as a parameter that nothing reads is refused.
    source = "<shape-page entrypoint {show: Bool, word: String, items: Array[String]}>" + line_ +
             "<if {show}><b>{word}</b></if><for {first in items}><i>{first}</i></for>" + line_;
    elements = 2;
    switch (kind_index) {
      case 0: {
        const bool loops = pick(0, 1) == 1;
        kind = loops ? "row of for" : "row of if";
        const int count = pick(8, 40);
        for (int b = 0; b < count; ++b) block(loops, [&] { write(pick(30, 80)); });
        break;
      }
      case 1:
        kind = "nested four deep";
        nested(4);
        break;
      case 2:
        kind = "long list in a loop";
        write(pick(0, 40));
        block(true, [&] {
          write(pick(0, 20));
          block(pick(0, 1) == 1, [&] { write(pick(300, static_cast<int>(most))); });
          write(pick(0, 20));
        });
        break;
      default: {
        kind = "huge beside small";
        int huge = pick(1, 3);
        const int blocks = huge + pick(20, 60);
        for (int b = 0; b < blocks; ++b) {
          // Each of the blocks left is as likely to be a huge one.
          if (pick(0, blocks - b - 1) < huge) {
            --huge;
            const int size = static_cast<int>(most);
            block(pick(0, 1) == 1, [&] { write(pick(size / 6, size / 3)); });
          } else {
            block(pick(0, 1) == 1, [&] { write(pick(1, 20)); });
          }
        }
        break;
      }
    }
    source += "</shape-page>\n";
    if (line_.empty()) kind += ", no text between";
  }

 private:
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

  void write(int count) {
    for (int i = 0; i < count; ++i, ++elements) {
      const int choice = pick(0, 19);
      if (choice == 0) {
        source += "<b>{word}</b>" + line_;
      } else if (choice == 1 && loops_ > 0) {
        source += "<i>{it" + std::to_string(pick(1, loops_)) + "}</i>" + line_;
      } else {
        source += "<p>x</p>" + line_;
      }
    }
  }

  template <typename Body>
  void block(bool loop, Body body) {
    if (loop) {
      ++loops_;
      source += "<for {it" + std::to_string(loops_) + " in items}>" + line_;
      // A loop variable that nothing reads is refused.
      source += "<i>{it" + std::to_string(loops_) + "}</i>" + line_;
      ++elements;
      body();
      source += "</for>" + line_;
      --loops_;
      return;
    }
    source += (pick(0, 1) == 0 ? "<if {show}>" : "<if {word != \"\"}>") + line_;
    body();
    source += "</if>" + line_;
  }

  void nested(int depth) {
    write(pick(10, 150));
    if (depth == 0) return;
    const int count = pick(1, 2);
    for (int b = 0; b < count; ++b) block(pick(0, 1) == 1, [&] { nested(depth - 1); });
    write(pick(10, 150));
  }

  std::mt19937_64 rng_;
  std::string line_ = "\n";
  int loops_ = 0;
};

/// The number of page shapes: KIV_PAGE_SHAPES, else a number that keeps
/// one tsc run short.
std::uint64_t shape_count() {
  const char* count = std::getenv("KIV_PAGE_SHAPES");
  return count != nullptr ? std::strtoull(count, nullptr, 10) : 20;
}

TEST(JsRunShapes, TypeScriptOfRandomPageShapesChecksStrictAndRendersAsTheEvaluator) {
  ASSERT_TRUE(run_support::on_path("node")) << "node is needed to run generated JavaScript";
  ASSERT_TRUE(fs::exists(run_support::tsc_path())) << "run npm ci in tests/js";
  std::vector<std::string> projects;
  std::vector<Fixture> fixtures;
  for (std::uint64_t seed = 0; seed < shape_count(); ++seed) {
    PageShape shape(seed);
    // Every kind with and without text between, in any 8 seeds; sizes
    // spread evenly over their logarithm, from 300 elements to 20,000.
    shape.generate(static_cast<int>(seed % 4), seed / 4 % 2 == 0,
                   static_cast<std::size_t>(300 * std::pow(20000.0 / 300, (seed % 10) / 9.0)));
    const std::string label = "shape" + std::to_string(seed);
    // Flushed before tsc and node start, which would write it again.
    std::cout << label << ": " << shape.kind << ", " << shape.elements << " elements" << std::endl;
    projects.push_back(label);
    fixtures.push_back(run_support::load_modules(
        {{kiv::ModuleName::known_valid("pages"), shape.source}},
        {{"shape-page",
          {json{{"show", true}, {"word", "<w>"}, {"items", {"a", "b&"}}},
           json{{"show", false}, {"word", ""}, {"items", json::array()}}}}},
        label));
  }
  expect_typescript_pages(projects, fixtures, false);
}

/// Runs the module as a plain script in a fresh node:vm context, where
/// `process` is not declared (as in a browser or a worker), and prints the
/// page of each case as `runner` does.
constexpr const char* vm_runner = R"(import { readFileSync } from "node:fs";
import vm from "node:vm";
const source = readFileSync("module.js", "utf8");
const marker = "export default {";
if (!source.includes(marker)) throw new Error("the module has no default export");
const context = vm.createContext({});
if (vm.runInContext("typeof process", context) !== "undefined") throw new Error("process is declared");
vm.runInContext(source.replace(marker, "globalThis.pages = {"), context);
const cases = JSON.parse(readFileSync("cases.json", "utf8"));
const html = cases.map(([, name, params]) =>
  params === null ? context.pages[name]() : context.pages[name](params));
process.stdout.write(JSON.stringify(html));
)";

TEST_P(JsRun, JavaScriptRendersWhereProcessIsNotDeclared) {
  const std::vector<ir::IrEntrypoint>& entrypoints = fixture.entrypoints;
  TempDir dir;
  const std::vector<Case> cases = cases_of(fixture, entrypoints);
  run_support::write_file(dir.path() / "module.js", JsTranspiler(false, false).transpile_module(entrypoints));
  run_support::write_js_runner(dir.path(), cases);
  run_support::write_file(dir.path() / "vm_runner.js", vm_runner);
  // Without an environment the page is never the development shell.
  auto result = run_support::run_process({"node", "vm_runner.js"}, dir.path(), {{"KIV_DEV_MODE", "enabled"}});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto pages = json::parse(result.out).get<std::vector<std::string>>();
  ASSERT_EQ(pages.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].entrypoint->name + " " + cases[i].params.dump());
    EXPECT_EQ(pages[i], evaluate(cases[i], false));
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, JsRun, testing::ValuesIn(run_support::fixture_projects()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
}  // namespace js_run_test
