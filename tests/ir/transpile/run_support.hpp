#pragma once
// Support for tests that run generated code: the fixture projects under
// tests/fixtures/projects/ compiled to IR, the evaluator's HTML for their
// parameter sets, and running a tool (node, tsc, go, python3) as a process.
//
// A fixture project is a directory of .kiv modules and a "params.json"
// mapping each entrypoint name to a list of parameter objects:
//
//     {"hello-page": [{"name": "Ada"}, {"name": "<&\"'>"}]}

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ir/compiler.hpp"
#include "ir/evaluator.hpp"
#include "ir/passes/alpha_renaming.hpp"
#include "ir/transforms/doctype_injector.hpp"
#include "ir/transforms/html_structure_injector.hpp"
#include "ir/transpile/js.hpp"
#include "ir/orchestrator.hpp"
#include "program/program.hpp"
#include "support/test_support.hpp"

namespace run_support {

namespace fs = std::filesystem;

/// The directory that holds the fixture projects.
fs::path fixtures_dir();

/// The name of every fixture project, in name order.
std::vector<std::string> fixture_projects();

/// One fixture project: its IR at three stages and its parameter sets.
struct Fixture {
  /// What `kiv compile` prints: after every pass.
  std::vector<ir::IrEntrypoint> entrypoints;
  /// After alpha renaming alone: the targets print expressions that the
  /// other passes would fold or drop.
  std::vector<ir::IrEntrypoint> renamed;
  /// Straight from the IR compiler: the evaluator's pages of these are the
  /// reference, so that a fault in a pass shows as a difference.
  std::vector<ir::IrEntrypoint> unoptimised;
  /// Entrypoint name to its parameter objects.
  std::map<std::string, std::vector<nlohmann::json>> params;

  /// The two stages the targets print, with a label for messages.
  std::vector<std::pair<std::string, const std::vector<ir::IrEntrypoint>*>> printed() const {
    return {{"optimised", &entrypoints}, {"renamed", &renamed}};
  }

  /// The unoptimised entrypoint named `name`.
  const ir::IrEntrypoint& reference(const std::string& name) const;
};

/// The entrypoints of `modules` through the transforms and the IR
/// compiler, and then only through alpha renaming when `rename`.
std::vector<ir::IrEntrypoint> compile_unoptimised(ir::TypedModules modules, bool rename);

/// Parses and checks the project's modules (failing the test on any error)
/// and runs them through the compile pipeline without CSS.
Fixture load_fixture(const std::string& project);

/// As `load_fixture`, for modules given as text (module name to source)
/// and their parameter sets; `label` names the project in failures.
Fixture load_modules(const std::unordered_map<kiv::ModuleName, std::string>& modules,
                     std::map<std::string, std::vector<nlohmann::json>> params, const std::string& label);

/// The evaluator's page for one parameter object, in this process's
/// development mode.
std::string evaluate(const ir::IrEntrypoint& entrypoint, const nlohmann::json& params);

/// A fresh directory under the system's temporary directory, removed with
/// the value.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_file(const fs::path& path, const std::string& text);

/// What a finished process left.
struct ProcessResult {
  int status = -1;  ///< exit status; -1 when it did not exit normally
  std::string out;
  std::string err;
};

/// Runs `argv` (the program looked up on PATH) in `cwd` with `env` added to
/// this process's environment, and collects its exit status and output.
ProcessResult run_process(const std::vector<std::string>& argv, const fs::path& cwd,
                          const std::map<std::string, std::string>& env = {});

/// Whether `program` can be found on PATH.
bool on_path(const std::string& program);

/// One TypeScript compiler installed from tests/js's lock file.
struct TypeScriptCompiler {
  std::string version;  ///< as its package gives it, "5.9.3"
  fs::path tsc;

  /// "tsc 5.9.3", for messages.
  std::string label() const { return "tsc " + version; }
};

/// The TypeScript compilers generated code must satisfy, 5 and then 7:
/// they accept different options, and 7 is a native compiler of its own
/// that may refuse what 5 accepts.
const std::vector<TypeScriptCompiler>& typescript_compilers();

/// The first of them, TypeScript 5.
fs::path tsc_path();

/// The type declarations installed beside them (for `process`).
fs::path types_root();

/// Runs each of `typescript_compilers()` with `args` in `cwd`, the first
/// as given and the others with `--noEmit`, so that what they emit is the
/// first one's. The status is that of the first that refused (0 when none
/// did); `out` and `err` hold what each one printed, under a heading with
/// its label and exit status that says whether it refused.
ProcessResult run_typescript(const std::vector<std::string>& args, const fs::path& cwd);

/// Imports each case's module and prints, as one JSON array, the page of
/// each case of cases.json ([module, export name, parameters or null]),
/// each called CALL_DEPTH frames deep (none when unset), as a server may
/// call a page deep in its own stack.
inline constexpr const char* js_runner = R"(import { readFileSync } from "node:fs";
const cases = JSON.parse(readFileSync("cases.json", "utf8"));
const depth = Number(process.env.CALL_DEPTH ?? 0);
const under = (frames, call) => (frames === 0 ? call() : under(frames - 1, call));
const html = [];
for (const [module, name, params] of cases) {
  const pages = (await import(module)).default;
  html.push(under(depth, () => (params === null ? pages[name]() : pages[name](params))));
}
process.stdout.write(JSON.stringify(html));
)";

/// Writes `js_runner` and its cases in `dir`, for modules given by their
/// path from `dir` ("./a/module.js") and their cases: each case's export
/// name and parameters (null for an entrypoint without any).
template <typename Cases>
inline void write_js_runner(const fs::path& dir, const std::vector<std::pair<std::string, const Cases*>>& modules) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [module, cases] : modules) {
    for (const auto& c : *cases) {
      list.push_back({module, ir::transpile::JsTranspiler::export_name(c.entrypoint->name),
                      c.entrypoint->parameters.empty() ? nlohmann::json(nullptr) : c.params});
    }
  }
  write_file(dir / "cases.json", list.dump());
  write_file(dir / "runner.js", js_runner);
  write_file(dir / "package.json", R"({"type": "module"})");
}

/// The same for the one module `module.js` beside the runner.
template <typename Cases>
inline void write_js_runner(const fs::path& dir, const Cases& cases) {
  write_js_runner<Cases>(dir, {{"./module.js", &cases}});
}

/// What one run of each tsc over several modules gave.
struct TypeScriptBuild {
  ProcessResult process;
  /// The diagnostics of each module that has any, by its path as given,
  /// each compiler's under its label.
  std::map<std::string, std::string> diagnostics;
};

/// Compiles the TypeScript `modules` (paths relative to `root`) strictly,
/// each to the JavaScript file beside it, in one run of each tsc: start-up
/// takes far longer than checking a module.
TypeScriptBuild emit_typescript(const fs::path& root, const std::vector<std::string>& modules);

/// Compiles `module.ts` in `dir` to `module.js` beside it, strictly.
inline ProcessResult emit_typescript(const fs::path& dir) { return emit_typescript(dir, {"module.ts"}).process; }

/// The text between `open` and the next `close` after it; nothing when
/// either is missing.
std::optional<std::string> between(const std::string& text, const std::string& open,
                                   const std::string& close);

/// The JSON object that the development shell page embeds.
std::optional<nlohmann::json> shell_page_json(const std::string& html);

}  // namespace run_support
