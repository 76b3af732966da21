#pragma once
// The four targets as `kiv compile` writes them, and the pages a target's
// file renders under that target's own tool (node, tsc then node, python3,
// go), one process per target.

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ir/ast.hpp"
#include "ir/transpile/go_python_run.hpp"
#include "ir/transpile/run_support.hpp"
#include "support/test_support.hpp"

namespace e2e::target_pages {

struct Target {
  std::string name;
  std::string table;
  std::string output;
};

/// Each target's table in kiv.toml and the file it writes; Go's package is
/// `main`, so that a harness beside it can run it.
inline const Target TARGETS[] = {
    {"javascript", "[target.javascript]\noutput = \"out/pages.js\"\n", "out/pages.js"},
    {"typescript", "[target.typescript]\noutput = \"out/pages.ts\"\n", "out/pages.ts"},
    {"python", "[target.python]\noutput = \"out/pages.py\"\n", "out/pages.py"},
    {"go", "[target.go]\noutput = \"out/pages.go\"\npackage = \"main\"\n", "out/pages.go"},
};

/// The pages that `code`, the file `kiv compile` wrote for `target`,
/// renders for `cases` in production mode; `entrypoints` are the pages the
/// file holds (the Go harness calls each by name). A tool that fails is a
/// test failure, and no pages.
inline std::vector<std::string> rendered(const Target& target, const std::string& code,
                                         const std::vector<go_python_run::Case>& cases,
                                         const std::vector<ir::IrEntrypoint>& entrypoints) {
  run_support::TempDir dir;
  const std::map<std::string, std::string> prod{{"KIV_DEV_MODE", ""}};
  run_support::ProcessResult run;
  if (target.name == "javascript" || target.name == "typescript") {
    run_support::write_js_runner<std::vector<go_python_run::Case>>(dir.path(), {{"./pages.js", &cases}});
    if (target.name == "typescript") {
      run_support::write_file(dir.path() / "pages.ts", code);
      const auto built = run_support::emit_typescript(dir.path(), {"pages.ts"}).process;
      EXPECT_EQ(built.status, 0) << built.out << built.err;
      if (built.status != 0) return {};
    } else {
      run_support::write_file(dir.path() / "pages.js", code);
    }
    run = run_support::run_process({"node", "runner.js"}, dir.path(), prod);
    EXPECT_EQ(run.status, 0) << run.err;
    if (run.status != 0) return {};
    // The JavaScript runner prints a JSON array of the pages.
    std::vector<std::string> pages;
    for (const auto& page : nlohmann::json::parse(run.out)) pages.push_back(page.get<std::string>());
    return pages;
  }
  if (target.name == "python") {
    run_support::write_file(dir.path() / "pages.py", code);
    run_support::write_file(dir.path() / "cases.json", go_python_run::cases_json(cases));
    const auto harness = test_support::source_dir() / "tests/ir/transpile/python_run_harness.py";
    run = run_support::run_process({"python3", harness.string(), "pages.py", "cases.json"}, dir.path(), prod);
  } else {
    auto env = go_python_run::go_env();
    env.merge(std::map<std::string, std::string>(prod));
    run_support::write_file(dir.path() / "pages.go", code);
    run_support::write_file(dir.path() / "main.go", go_python_run::go_harness(entrypoints));
    run_support::write_file(dir.path() / "cases.json", go_python_run::cases_json(cases));
    run = run_support::run_process({"go", "run", "pages.go", "main.go", "cases.json"}, dir.path(), env);
  }
  EXPECT_EQ(run.status, 0) << run.err;
  if (run.status != 0) return {};
  return go_python_run::split_pages(run.out);
}

}  // namespace e2e::target_pages
