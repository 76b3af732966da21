// The development shell page of every target, run for real: it loads the
// development server's script from KIV_DEV_SERVER, from the fixed address
// when that is unset or empty, and nothing else on the page depends on it.

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ir/compiler.hpp"
#include "ir/transpile/go.hpp"
#include "ir/transpile/go_python_run.hpp"
#include "ir/transpile/js.hpp"
#include "ir/transpile/python.hpp"
#include "support/test_support.hpp"

namespace ir::transpile {
namespace shell_address_run_test {
namespace {

namespace fs = std::filesystem;
using go_python_run::Case;
using nlohmann::json;

/// A target: what it needs on the machine, how its module and runner are
/// written and built in a directory, and how the pages it prints are read.
struct Target {
  std::string name;
  std::function<bool()> available;
  /// Writes and builds; returns what went wrong, empty on success.
  std::function<std::string(const fs::path&, const std::vector<IrEntrypoint>&, const std::vector<Case>&)> build;
  std::vector<std::string> command;
  std::function<std::vector<std::string>(const std::string&)> pages;
  /// Builds what `build` wrote in the directories (named from `root`) of
  /// every project at once; returns what went wrong. None when `build`
  /// builds by itself.
  std::function<std::string(const fs::path& root, const std::vector<std::string>& dirs)> build_all = nullptr;
};

std::string failure(const run_support::ProcessResult& result) {
  return result.status == 0 ? std::string() : "status " + std::to_string(result.status) + ": " + result.out + result.err;
}

std::vector<std::string> json_pages(const std::string& out) {
  const json pages = json::parse(out, nullptr, false);
  return pages.is_array() ? pages.get<std::vector<std::string>>() : std::vector<std::string>{};
}

const std::vector<Target>& targets() {
  static const std::vector<Target> all{
      {"JavaScript", [] { return run_support::on_path("node"); },
       [](const fs::path& dir, const std::vector<IrEntrypoint>& entrypoints, const std::vector<Case>& cases) {
         run_support::write_file(dir / "module.js", JsTranspiler(false, false).transpile_module(entrypoints));
         run_support::write_js_runner(dir, cases);
         return std::string();
       },
       {"node", "runner.js"}, json_pages},
      {"TypeScript", [] { return run_support::on_path("node") && fs::exists(run_support::tsc_path()); },
       [](const fs::path& dir, const std::vector<IrEntrypoint>& entrypoints, const std::vector<Case>& cases) {
         run_support::write_file(dir / "module.ts", JsTranspiler(true, false).transpile_module(entrypoints));
         run_support::write_js_runner(dir, cases);
         return std::string();
       },
       {"node", "runner.js"}, json_pages,
       // In one run of tsc, whose start-up dominates.
       [](const fs::path& root, const std::vector<std::string>& dirs) {
         std::vector<std::string> modules;
         for (const std::string& dir : dirs) modules.push_back(dir + "/module.ts");
         return failure(run_support::emit_typescript(root, modules).process);
       }},
      {"Python", [] { return run_support::on_path("python3"); },
       [](const fs::path& dir, const std::vector<IrEntrypoint>& entrypoints, const std::vector<Case>& cases) {
         if (auto names = PythonTranspiler::check_names(entrypoints); !names) return names.error().message();
         run_support::write_file(dir / "views.py", PythonTranspiler().transpile_module(entrypoints));
         run_support::write_file(dir / "cases.json", go_python_run::cases_json(cases));
         return std::string();
       },
       {"python3", (test_support::source_dir() / "tests/ir/transpile/python_run_harness.py").string(), "views.py",
        "cases.json"},
       go_python_run::split_pages},
      {"Go", [] { return run_support::on_path("go"); },
       [](const fs::path& dir, const std::vector<IrEntrypoint>& entrypoints, const std::vector<Case>& cases) {
         if (auto names = GoTranspiler::check_names(entrypoints); !names) return names.error().message();
         run_support::write_file(dir / "views.go", GoTranspiler("main").transpile_module(entrypoints));
         run_support::write_file(dir / "main.go", go_python_run::go_harness(entrypoints));
         run_support::write_file(dir / "cases.json", go_python_run::cases_json(cases));
         return failure(run_support::run_process({"go", "build", "-o", "render", "views.go", "main.go"}, dir,
                                                 go_python_run::go_env()));
       },
       {"./render", "cases.json"}, go_python_run::split_pages},
  };
  return all;
}

/// What KIV_DEV_SERVER holds for a run, and the server the page must name.
struct Setting {
  std::string label;
  std::optional<std::string> variable;
  std::string server;
};

const std::vector<Setting>& settings() {
  static const std::vector<Setting> all{
      {"unset", std::nullopt, std::string(development_server_default)},
      {"empty", "", std::string(development_server_default)},
      {"set", "http://127.0.0.1:40123", "http://127.0.0.1:40123"},
  };
  return all;
}

constexpr std::string_view JSON_OPEN = "<script type=\"application/json\">";

/// The page after its embedded JSON: the script tag that names the server.
std::string after_json(const std::string& page) {
  const std::size_t open = page.find(JSON_OPEN);
  if (open == std::string::npos) return "<no shell page>";
  const std::size_t close = page.find("</script>", open);
  return close == std::string::npos ? "<no end of the JSON>" : page.substr(close);
}

/// `text` with `server` written as a placeholder, to compare what is left.
std::string without_server(std::string text, const std::string& server) {
  for (std::size_t at = text.find(server); at != std::string::npos; at = text.find(server, at)) {
    text.replace(at, server.size(), "SERVER");
  }
  return text;
}

class ShellAddressRun : public testing::TestWithParam<std::size_t> {};

TEST_P(ShellAddressRun, TheShellPageLoadsTheScriptFromTheNamedServer) {
  const Target& target = targets()[GetParam()];
  ASSERT_TRUE(target.available()) << target.name << " cannot be run on this machine";
  const std::vector<std::string> projects = run_support::fixture_projects();
  std::vector<run_support::Fixture> fixtures;
  fixtures.reserve(projects.size());  // the cases point into them
  std::vector<std::vector<Case>> project_cases;
  run_support::TempDir root;
  for (const std::string& project : projects) {
    SCOPED_TRACE(project);
    const run_support::Fixture& fixture = fixtures.emplace_back(run_support::load_fixture(project));
    project_cases.push_back(go_python_run::cases(fixture, fixture.entrypoints));
    const fs::path dir = root.path() / project;
    fs::create_directories(dir);
    const std::string built = target.build(dir, fixture.entrypoints, project_cases.back());
    ASSERT_EQ(built, "") << test_support::read_file(dir / ".stderr");
  }
  if (target.build_all) {
    ASSERT_EQ(target.build_all(root.path(), projects), "");
  }
  for (std::size_t p = 0; p < projects.size(); ++p) {
    SCOPED_TRACE(projects[p]);
    const std::vector<Case>& cases = project_cases[p];
    const fs::path dir = root.path() / projects[p];
    std::vector<std::string> unset_pages;
    for (const Setting& setting : settings()) {
      SCOPED_TRACE("KIV_DEV_SERVER " + setting.label);
      // In this process too, so that the evaluator sees the same setting.
      go_python_run::ScopedEnv server(ir::development_server_variable.data(), setting.variable);
      go_python_run::ScopedEnv mode("KIV_DEV_MODE", "enabled");
      const auto run = run_support::run_process(target.command, dir);
      ASSERT_EQ(run.status, 0) << run.err;
      const std::vector<std::string> pages = target.pages(run.out);
      ASSERT_EQ(pages.size(), cases.size()) << run.out;
      const std::string script = "<script src=\"" + setting.server + "/development_mode.js\"></script>";
      for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].entrypoint->name + " " + cases[i].params.dump());
        const std::string expected = run_support::evaluate(*cases[i].reference, cases[i].params);
        EXPECT_NE(expected.find(script), std::string::npos) << expected;
        EXPECT_NE(pages[i].find(script), std::string::npos) << pages[i];
        // The page is the evaluator's: the same head and script tags, the
        // same data (as JSON: the targets spell some numbers differently).
        EXPECT_EQ(pages[i].substr(0, pages[i].find(JSON_OPEN)), expected.substr(0, expected.find(JSON_OPEN)));
        EXPECT_EQ(run_support::shell_page_json(pages[i]), run_support::shell_page_json(expected));
        EXPECT_EQ(after_json(pages[i]), after_json(expected));
        if (!setting.variable) continue;
        // Only the server differs from the page with the variable unset.
        ASSERT_EQ(unset_pages.size(), cases.size());
        EXPECT_EQ(without_server(pages[i], setting.server),
                  without_server(unset_pages[i], std::string(development_server_default)));
      }
      if (!setting.variable) unset_pages = pages;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, ShellAddressRun, testing::Range<std::size_t>(0, targets().size()),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                           return targets()[info.param].name;
                         });

}  // namespace
}  // namespace shell_address_run_test
}  // namespace ir::transpile
