// Pages nested as deeply as the front end accepts, in templates and in
// expressions, build and render in every target as the evaluator renders
// them. CPython alone refuses more than 20 nested loops, about 100 levels
// of indentation and 200 nested brackets in one file.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "ir/inliner.hpp"
#include "ir/orchestrator.hpp"
#include "ir/transpile/go.hpp"
#include "ir/transpile/go_python_run.hpp"
#include "ir/transpile/js.hpp"
#include "ir/transpile/python.hpp"
#include "ir/transpile/run_support.hpp"
#include "program/program.hpp"
#include "kiv/token_tree.hpp"
#include "support/test_support.hpp"
#include "xel/parser.hpp"

namespace ir::transpile {
namespace nesting_limits_run_test {
namespace {

namespace fs = std::filesystem;
using go_python_run::Case;
using nlohmann::json;

const kiv::ModuleName index_module = kiv::ModuleName::known_valid("index");

std::string repeat(const std::string& text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

/// The messages of the errors of a project of the one module `source`.
std::vector<std::string> errors(const std::string& source) {
  const program::Program program(std::unordered_map<kiv::ModuleName, std::string>{{index_module, source}});
  std::vector<std::string> messages;
  for (const document::Diagnostic& d : program.get_error_diagnostics(index_module)) messages.push_back(d.message);
  return messages;
}

/// Whether the front end refuses `source` with `message` among its errors.
bool refused_with(const std::string& source, const std::string& message) {
  const std::vector<std::string> found = errors(source);
  return std::find(found.begin(), found.end(), message) != found.end();
}

/// The pages that node prints for the runner in `dir`.
std::vector<std::string> node_pages(const fs::path& dir) {
  const auto run = run_support::run_process({"node", "runner.js"}, dir, {{"KIV_DEV_MODE", ""}});
  EXPECT_EQ(run.status, 0) << run.err;
  if (run.status != 0) return {};
  return json::parse(run.out).get<std::vector<std::string>>();
}

std::vector<std::string> javascript_pages(const std::vector<IrEntrypoint>& entrypoints,
                                          const std::vector<Case>& cases) {
  run_support::TempDir dir;
  run_support::write_file(dir.path() / "module.js", JsTranspiler(false, false).transpile_module(entrypoints));
  run_support::write_js_runner(dir.path(), cases);
  return node_pages(dir.path());
}

std::vector<std::string> go_pages(const std::vector<IrEntrypoint>& entrypoints, const std::vector<Case>& cases) {
  run_support::TempDir dir;
  run_support::write_file(dir.path() / "views.go", GoTranspiler("main").transpile_module(entrypoints));
  run_support::write_file(dir.path() / "main.go", go_python_run::go_harness(entrypoints));
  run_support::write_file(dir.path() / "cases.json", go_python_run::cases_json(cases));
  const auto build = run_support::run_process({"go", "build", "-o", "render", "views.go", "main.go"}, dir.path(),
                                              go_python_run::go_env());
  EXPECT_EQ(build.status, 0) << build.err;
  if (build.status != 0) return {};
  const auto run = run_support::run_process({(dir.path() / "render").string(), "cases.json"}, dir.path(),
                                            {{"KIV_DEV_MODE", ""}});
  EXPECT_EQ(run.status, 0) << run.err;
  return go_python_run::split_pages(run.out);
}

std::vector<std::string> python_pages(const std::vector<IrEntrypoint>& entrypoints,
                                      const std::vector<Case>& cases) {
  run_support::TempDir dir;
  run_support::write_file(dir.path() / "views.py", PythonTranspiler().transpile_module(entrypoints));
  run_support::write_file(dir.path() / "cases.json", go_python_run::cases_json(cases));
  const std::string harness = (test_support::source_dir() / "tests/ir/transpile/python_run_harness.py").string();
  const auto run = run_support::run_process({"python3", "-W", "error", harness, "views.py", "cases.json"}, dir.path(),
                                            {{"KIV_DEV_MODE", ""}, {"PYTHONDONTWRITEBYTECODE", "1"}});
  EXPECT_EQ(run.status, 0) << run.err.substr(0, 2000);
  return go_python_run::split_pages(run.out);
}

/// One printed stage of a project and its cases.
struct Stage {
  const std::vector<IrEntrypoint>* entrypoints;
  std::vector<Case> cases;
};

/// The pages of every stage, from TypeScript that one run of tsc checks
/// and emits: its start-up takes far longer than checking a module.
std::vector<std::vector<std::string>> typescript_pages(const std::vector<Stage>& stages) {
  run_support::TempDir root;
  std::vector<std::string> modules;
  for (std::size_t i = 0; i < stages.size(); ++i) {
    const std::string dir = "stage" + std::to_string(i);
    fs::create_directories(root.path() / dir);
    run_support::write_file(root.path() / dir / "module.ts",
                            JsTranspiler(true, false).transpile_module(*stages[i].entrypoints));
    modules.push_back(dir + "/module.ts");
  }
  const auto emitted = run_support::emit_typescript(root.path(), modules);
  EXPECT_EQ(emitted.process.status, 0) << emitted.process.out << emitted.process.err;
  std::vector<std::vector<std::string>> pages(stages.size());
  if (emitted.process.status != 0) return pages;
  for (std::size_t i = 0; i < stages.size(); ++i) {
    const fs::path dir = (root.path() / modules[i]).parent_path();
    run_support::write_js_runner(dir, stages[i].cases);
    pages[i] = node_pages(dir);
  }
  return pages;
}

/// Every parameter set of the project, printed at both stages by each
/// target, renders as the evaluator renders the unoptimised page.
void expect_every_target_renders_as_the_evaluator(const run_support::Fixture& fixture) {
  ASSERT_TRUE(run_support::on_path("node") && run_support::on_path("go") && run_support::on_path("python3"));
  ASSERT_TRUE(fs::exists(run_support::tsc_path())) << "run npm ci in tests/js";
  std::vector<std::string> labels;
  std::vector<Stage> stages;
  std::vector<std::vector<std::string>> expected;
  for (const auto& [stage, entrypoints] : fixture.printed()) {
    labels.push_back(stage);
    const Stage& printed = stages.emplace_back(Stage{entrypoints, go_python_run::cases(fixture, *entrypoints)});
    std::vector<std::string>& pages = expected.emplace_back();
    go_python_run::ScopedEnv mode("KIV_DEV_MODE", std::nullopt);
    for (const Case& c : printed.cases) pages.push_back(run_support::evaluate(*c.reference, c.params));
  }
  using Pages = std::function<std::vector<std::vector<std::string>>(const std::vector<Stage>&)>;
  // The targets that build each stage by itself.
  auto each_stage = [](std::vector<std::string> (*pages_of)(const std::vector<IrEntrypoint>&, const std::vector<Case>&)) {
    return [pages_of](const std::vector<Stage>& all) {
      std::vector<std::vector<std::string>> pages;
      for (const Stage& stage : all) pages.push_back(pages_of(*stage.entrypoints, stage.cases));
      return pages;
    };
  };
  const std::pair<const char*, Pages> targets[] = {{"javascript", each_stage(javascript_pages)},
                                                   {"typescript", typescript_pages},
                                                   {"go", each_stage(go_pages)},
                                                   {"python", each_stage(python_pages)}};
  for (const auto& [target, pages_of] : targets) {
    SCOPED_TRACE(target);
    const std::vector<std::vector<std::string>> pages = pages_of(stages);
    for (std::size_t s = 0; s < stages.size(); ++s) {
      SCOPED_TRACE(labels[s]);
      const std::vector<Case>& cases = stages[s].cases;
      ASSERT_EQ(pages[s].size(), cases.size());
      for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(go_python_run::normalise_entities(pages[s][i]), go_python_run::normalise_entities(expected[s][i]))
            << cases[i].params.dump();
      }
    }
  }
}

run_support::Fixture fixture(const std::string& source, const std::string& entrypoint, std::vector<json> params) {
  return run_support::load_modules({{index_module, source}}, {{entrypoint, std::move(params)}}, "index");
}

// One module nests its elements at most `kiv::token_tree::max_nesting`
// deep, the entrypoint's own element included: a chain of loops and one of
// conditionals, each writing at every level, as deep as that.
std::string deep_blocks(std::size_t levels) {
  std::string loops;
  std::string conditions;
  for (std::size_t i = 0; i < levels; ++i) {
    loops += "<for {x" + std::to_string(i) + " in xs}>{x" + std::to_string(i) + "}";
    conditions += "<if {on}>" + std::to_string(i) + " ";
  }
  // The innermost loop reads the outermost's variable.
  return "<deep-page entrypoint {xs: Array[String], on: Bool}>" + loops + "{x0}" + repeat("</for>", levels) + conditions +
         repeat("</if>", levels) + "</deep-page>\n";
}

TEST(NestingLimits, BlocksAsDeepAsOneModuleNests) {
  const std::size_t levels = kiv::token_tree::max_nesting - 1;
  ASSERT_TRUE(errors(deep_blocks(levels)).empty());
  ASSERT_TRUE(refused_with(deep_blocks(levels + 1), "Element is nested too deeply: more than 256 levels"));
  // One element per array: each loop runs once.
  expect_every_target_renders_as_the_evaluator(
      fixture(deep_blocks(levels), "deep-page", {{{"xs", {"a"}}, {"on", true}}, {{"xs", json::array()}, {"on", false}}}));
}

// A page nests at most `ir::max_page_depth` levels once inlined: a component
// whose conditionals nest as deep as a module allows, each of its
// `parameters` one level more, around a slot whose loops nest as deep too.
std::string deep_page(std::size_t parameters) {
  const std::size_t levels = kiv::token_tree::max_nesting - 2;
  std::string declared = "on: Bool";
  std::string given = "on: on";
  std::string uses;
  for (std::size_t i = 0; i < parameters; ++i) {
    declared += ", p" + std::to_string(i) + ": String";
    given += ", p" + std::to_string(i) + ": \"" + std::to_string(i) + "\"";
    uses += "{p" + std::to_string(i) + "}";
  }
  std::string loops;
  for (std::size_t i = 0; i < levels; ++i) loops += "<for {x" + std::to_string(i) + " in xs}>{x" + std::to_string(i) + "}";
  return "<deep-box {" + declared + "}>" + uses + repeat("<if {on}>!", levels) + "<slot-default />" +
         repeat("</if>", levels) + "</deep-box>\n\n<deep-page entrypoint {xs: Array[String], on: Bool}><deep-box {" +
         given + "}>" + loops + "{x0}" + repeat("</for>", levels) + "</deep-box></deep-page>\n";
}

/// Whether the page of `source` inlines within the page's depth, or else the
/// inliner's message.
std::optional<std::string> inlining_refusal(const std::string& source) {
  const program::Program program(std::unordered_map<kiv::ModuleName, std::string>{{index_module, source}});
  auto inlined = orchestrator::try_orchestrate(program.typed_asts(), std::nullopt, orchestrator::production_mode);
  if (inlined.ok()) return std::nullopt;
  return inlined.error().message();
}

TEST(NestingLimits, BlocksAsDeepAsAPageNests) {
  std::size_t parameters = 0;
  while (!inlining_refusal(deep_page(parameters + 1))) ++parameters;
  ASSERT_TRUE(errors(deep_page(parameters + 1)).empty());
  ASSERT_EQ(inlining_refusal(deep_page(parameters + 1)),
            "Entrypoint 'deep-page' nests more than " + std::to_string(max_page_depth) +
                " levels deep once its components are inlined");
  ASSERT_FALSE(inlining_refusal(deep_page(parameters)));
  expect_every_target_renders_as_the_evaluator(
      fixture(deep_page(parameters), "deep-page", {{{"xs", {"a"}}, {"on", true}}, {{"xs", {"b"}}, {"on", false}}}));
}

std::string arrays(std::size_t depth, const std::string& element) {
  return repeat("Array[", depth) + element + repeat("]", depth);
}

/// `count` loops, each over the element of the one around it, the first
/// over `from`, around what `innermost` makes of the innermost variable.
std::string loops(const std::string& prefix, std::string from, std::size_t count,
                  const std::function<std::string(const std::string&)>& innermost) {
  std::string open;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string var = prefix + std::to_string(i);
    open += "<for {" + var + " in " + from + "}>";
    from = var;
  }
  return open + innermost(from) + repeat("</for>", count);
}

/// A component that reads `levels` arrays around `element` to the
/// innermost element's `field`.
std::string deep_rest(std::size_t levels, const std::string& element, const std::string& field) {
  return "<deep-rest {ys: " + arrays(levels, element) + "}>" +
         loops("y", "ys", levels, [&](const std::string& y) { return "{" + y + field + "}"; }) + "</deep-rest>\n\n";
}

// A parameter type nests at most `xel::Parser::max_nesting` levels: arrays
// of arrays as deep as that (`levels` arrays around `given`), read to the
// innermost element by loops, half of them in the page and half in a
// component that takes arrays of `element`. Python annotates each in lists
// nested as deep.
std::string deep_arrays(std::size_t levels, const std::string& element, const std::string& field,
                        const std::string& given) {
  const std::size_t outer = levels / 2;
  return deep_rest(levels - outer, element, field) + "<deep-page entrypoint {xs: " + arrays(levels, given) + "}>" +
         loops("x", "xs", outer, [](const std::string& x) { return "<deep-rest {ys: " + x + "} />"; }) +
         "</deep-page>\n";
}

TEST(NestingLimits, ArraysAsDeepAsATypeNests) {
  struct Deepest {
    std::size_t levels;
    std::string element;
    std::string field;
    json innermost;
    /// The page's element, when wider than the component's.
    std::string given = element;
  };
  const std::size_t levels = xel::Parser::max_nesting;
  const Deepest cases[] = {
      {levels, "String", "", "<a>"},
      {levels - 1, "{t: String}", ".t", {{"t", "<"}}},
      {levels - 1, "{t: String}", ".t", {{"t", "<"}, {"u", "b"}}, "{t: String, u: String}"},
  };
  for (const Deepest& c : cases) {
    SCOPED_TRACE(c.given);
    const std::string source = deep_arrays(c.levels, c.element, c.field, c.given);
    ASSERT_TRUE(errors(source).empty());
    ASSERT_TRUE(refused_with(deep_arrays(c.levels + 1, c.element, c.field, c.given),
                             "Expression is nested too deeply: more than 256 levels"));
    json xs = c.innermost;
    for (std::size_t i = 0; i < c.levels; ++i) xs = json::array({xs});
    expect_every_target_renders_as_the_evaluator(
        fixture(source, "deep-page", {{{"xs", xs}}, {{"xs", json::array()}}}));
  }
}

// Records of records as deep as a type nests, read to the innermost field
// by the page down to half way and by a component from there.
TEST(NestingLimits, RecordsAsDeepAsATypeNests) {
  const auto records = [](std::size_t levels) { return repeat("{a: ", levels) + "String" + repeat("}", levels); };
  const auto page = [&](std::size_t levels) {
    const std::size_t outer = levels / 2;
    return "<deep-rest {q: " + records(levels - outer) + "}>{q" + repeat(".a", levels - outer) +
           "}</deep-rest>\n\n<deep-page entrypoint {r: " + records(levels) + "}><deep-rest {q: r" +
           repeat(".a", outer) + "} /></deep-page>\n";
  };
  const std::size_t levels = xel::Parser::max_nesting;
  ASSERT_TRUE(errors(page(levels)).empty()) << testing::PrintToString(errors(page(levels)));
  ASSERT_TRUE(refused_with(page(levels + 1), "Expression is nested too deeply: more than 256 levels"));
  json r = "<";
  for (std::size_t i = 0; i < levels; ++i) r = json{{"a", r}};
  expect_every_target_renders_as_the_evaluator(fixture(page(levels), "deep-page", {{{"r", r}}}));
}

// A literal of arrays as deeply nested as an expression may be, around a
// record, given to a component.
TEST(NestingLimits, ArrayLiteralsAsDeepAsAnExpressionNests) {
  const auto page = [](std::size_t levels) {
    return deep_rest(levels, "{t: String}", ".t") + "<deep-page entrypoint {s: String}><deep-rest {ys: " +
           repeat("[", levels) + "{t: s}" + repeat("]", levels) + "} /></deep-page>\n";
  };
  const std::size_t levels = xel::Parser::max_nesting - 1;
  ASSERT_TRUE(errors(page(levels)).empty()) << testing::PrintToString(errors(page(levels)));
  ASSERT_TRUE(refused_with(page(levels + 1), "Expression is nested too deeply: more than 256 levels"));
  expect_every_target_renders_as_the_evaluator(fixture(page(levels), "deep-page", {{{"s", "<"}}, {{"s", ""}}}));
}

// The parser builds expressions at most `xel::Parser::max_height` nodes
// tall and `xel::Parser::max_nesting` levels nested: chains of operators
// (left-nested, as written), a right-nested sum in parentheses and
// negations, each exactly `height` nodes tall.
struct DeepExpressions {
  static constexpr const char* parameters = "{s: String, n: Int, on: Bool}";
  std::vector<std::string> texts;
  std::vector<std::string> conditions;

  explicit DeepExpressions(std::size_t height) {
    texts.push_back("s" + repeat(" + s", height));
    std::string nested = "s";
    for (std::size_t i = 0; i < height; ++i) nested = "(s + " + nested + ")";
    texts.push_back(nested);
    // Products that wrap, a difference and a comparison.
    conditions.push_back("n" + repeat(" * n", height - 2) + " - n > 0");
    conditions.push_back("on" + repeat(" && on", height));
    conditions.push_back(repeat("!", height) + "on");
  }

  static std::string page(const std::string& body) {
    return std::string("<deep-page entrypoint ") + parameters + ">" + body + "</deep-page>\n";
  }
  static std::string text_page(const std::string& text) { return page("<p>{" + text + "}</p>"); }
  static std::string condition_page(const std::string& condition) {
    return page("<if {" + condition + "}>yes</if>");
  }

  std::string page() const {
    std::string body;
    for (const std::string& text : texts) body += "<p>{" + text + "}</p>";
    for (const std::string& condition : conditions) body += "<if {" + condition + "}>yes</if>";
    return page(body);
  }
};

TEST(NestingLimits, ExpressionsAsDeepAsTheParserBuilds) {
  static_assert(xel::Parser::max_height == xel::Parser::max_nesting);
  const DeepExpressions deepest(xel::Parser::max_height);
  ASSERT_TRUE(errors(deepest.page()).empty()) << testing::PrintToString(errors(deepest.page()));
  const DeepExpressions deeper(xel::Parser::max_height + 1);
  for (const std::string& text : deeper.texts) {
    EXPECT_TRUE(refused_with(DeepExpressions::text_page(text), "Expression is nested too deeply: more than 256 levels")) << text;
  }
  for (const std::string& condition : deeper.conditions) {
    EXPECT_TRUE(refused_with(DeepExpressions::condition_page(condition), "Expression is nested too deeply: more than 256 levels"))
        << condition;
  }
  expect_every_target_renders_as_the_evaluator(
      fixture(deepest.page(), "deep-page",
              {{{"s", "<"}, {"n", 1}, {"on", true}}, {{"s", ""}, {"n", 3}, {"on", false}}, {{"s", "a"}, {"n", 3037000500}, {"on", true}}}));
}

}  // namespace
}  // namespace nesting_limits_run_test
}  // namespace ir::transpile
