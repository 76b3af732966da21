// A component with a hundred thousand parameters, the size at which one
// nested binding per parameter overflowed the stack: every stage must
// either carry it or refuse it in plain words.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ir/inliner.hpp"
#include "ir/orchestrator.hpp"
#include "ir/transpile/go.hpp"
#include "ir/transpile/js.hpp"
#include "ir/transpile/python.hpp"
#include "ir/transpile/run_support.hpp"
#include "program/program.hpp"
#include "support/test_support.hpp"

namespace ir::transpile {
namespace wide_component_test {
namespace {

using nlohmann::json;

constexpr int kParameters = 100'000;

// "{p0: String, ..., pN: String}" and the text that uses each of them.
std::string parameter_list() {
  std::string list = "{";
  for (int i = 0; i < kParameters; ++i) list += (i > 0 ? ", p" : "p") + std::to_string(i) + ": String";
  return list + "}";
}

std::string every_use() {
  std::string uses;
  for (int i = 0; i < kParameters; ++i) uses += "{p" + std::to_string(i) + "}";
  return uses;
}

// A checked program of one module; fails the test on any error.
program::Program checked(const std::string& text) {
  const kiv::ModuleName name = kiv::ModuleName::known_valid("index");
  program::Program program(std::unordered_map<kiv::ModuleName, std::string>{{name, text}});
  for (const document::Diagnostic& d : program.get_error_diagnostics(name)) ADD_FAILURE() << d.message;
  return program;
}

// The component binds one level per parameter around its element, past the
// page's depth bound: the page is refused, naming the component.
TEST(WideComponent, IsRefusedNamingItsParameters) {
  std::string args = "{";
  for (int i = 0; i < kParameters; ++i) args += (i > 0 ? ", p" : "p") + std::to_string(i) + ": \"v\"";
  args += "}";
  const program::Program program = checked("<wide-box " + parameter_list() + ">\n  <p>" + every_use() +
                                       "</p>\n</wide-box>\n\n<wide-page entrypoint>\n  <wide-box " + args +
                                       " />\n</wide-page>\n");
  auto inlined = orchestrator::try_orchestrate(program.typed_asts(), std::nullopt, orchestrator::production_mode);
  ASSERT_FALSE(inlined.ok());
  EXPECT_EQ(inlined.error().message(),
            "Entrypoint 'wide-page' nests more than " + std::to_string(max_page_depth) +
                " levels deep once its components are inlined; component 'index/wide-box' has " +
                std::to_string(kParameters) + " parameters, each one level");
}

// As an entrypoint its parameters are the function's: every target prints
// them, the JavaScript renders as the evaluator does and the Python parses.
TEST(WideComponent, AsAnEntrypointCompilesToEachTarget) {
  const program::Program program =
      checked("<wide-page entrypoint " + parameter_list() + ">\n  <p>" + every_use() + "</p>\n</wide-page>\n");
  const std::vector<IrEntrypoint> entrypoints = orchestrator::orchestrate(program.typed_asts(), std::nullopt);
  ASSERT_EQ(entrypoints.size(), 1u);
  json params = json::object();
  for (int i = 0; i < kParameters; ++i) params["p" + std::to_string(i)] = std::to_string(i % 10);
  const std::string expected = run_support::evaluate(entrypoints[0], params);
  ASSERT_NE(expected.find("<p>0123456789"), std::string::npos) << expected.substr(0, 200);

  const std::string last = "p" + std::to_string(kParameters - 1);
  const std::string go_text = GoTranspiler("views").transpile_module(entrypoints);
  EXPECT_NE(go_text.find("P" + std::to_string(kParameters - 1) + " string"), std::string::npos);
  const std::string ts_text = JsTranspiler(true, false).transpile_module(entrypoints);
  EXPECT_NE(ts_text.find(last + ": string"), std::string::npos);

  run_support::TempDir dir;
  run_support::write_file(dir.path() / "module.js", JsTranspiler(false, false).transpile_module(entrypoints));
  run_support::write_file(dir.path() / "params.json", params.dump());
  run_support::write_file(dir.path() / "package.json", R"({"type": "module"})");
  run_support::write_file(dir.path() / "runner.js",
                          "import pages from \"./module.js\";\nimport { readFileSync } from \"node:fs\";\n"
                          "process.stdout.write(pages.widePage(JSON.parse(readFileSync(\"params.json\", \"utf8\"))));\n");
  const auto js = run_support::run_process({"node", "runner.js"}, dir.path());
  ASSERT_EQ(js.status, 0) << js.err;
  EXPECT_EQ(js.out, expected);

  // CPython takes minutes to compile a function of this many parameters,
  // so the Python module is only parsed.
  run_support::write_file(dir.path() / "views.py", PythonTranspiler().transpile_module(entrypoints));
  const auto python = run_support::run_process(
      {"python3", "-c", "import ast, sys; ast.parse(open(sys.argv[1], encoding='utf-8').read())", "views.py"},
      dir.path());
  EXPECT_EQ(python.status, 0) << python.err;
}

}  // namespace
}  // namespace wide_component_test
}  // namespace ir::transpile
