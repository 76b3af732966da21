#pragma once
// Support for tests that run generated code: the fixture projects under
// tests/fixtures/projects/ compiled to IR, the evaluator's HTML for their
// parameter sets, and running a tool (node, tsc, go, python3) as a process.
//
// A fixture project is a directory of .kiv modules and a "params.json"
// mapping each entrypoint name to a list of parameter objects:
//
//     {"hello-page": [{"name": "Ada"}, {"name": "<&\"'>"}]}

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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
#include "kiv/program.hpp"
#include "support/test_support.hpp"

namespace run_support {

namespace fs = std::filesystem;

/// The directory that holds the fixture projects.
inline fs::path fixtures_dir() { return test_support::source_dir() / "tests/fixtures/projects"; }

/// The name of every fixture project, in name order.
inline std::vector<std::string> fixture_projects() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fixtures_dir())) {
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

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
  const ir::IrEntrypoint& reference(const std::string& name) const {
    for (const ir::IrEntrypoint& e : unoptimised) {
      if (e.name == name) return e;
    }
    throw std::runtime_error("no entrypoint " + name);
  }
};

/// The entrypoints of `modules` through the transforms and the IR
/// compiler, and then only through alpha renaming when `rename`.
inline std::vector<ir::IrEntrypoint> compile_unoptimised(ir::TypedModules modules, bool rename) {
  std::vector<ir::IrEntrypoint> out;
  for (kiv::InlinedEntrypoint& inlined : ir::Inliner::inline_entrypoints(std::move(modules))) {
    inlined = ir::transforms::DoctypeInjector::run(std::move(inlined));
    inlined = ir::transforms::HtmlStructureInjector::run(std::move(inlined));
    ir::IrEntrypoint entrypoint = ir::Compiler::compile(std::move(inlined), ir::orchestrator::production_mode);
    if (rename) entrypoint = ir::passes::AlphaRenamingPass::run(std::move(entrypoint));
    out.push_back(std::move(entrypoint));
  }
  return out;
}

/// Parses and checks the project's modules (failing the test on any error)
/// and runs them through the compile pipeline without CSS.
inline Fixture load_fixture(const std::string& project) {
  const fs::path root = fixtures_dir() / project;
  std::unordered_map<kiv::ModuleName, std::string> modules;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().extension() != ".kiv") continue;
    std::string name = fs::relative(entry.path(), root).replace_extension().generic_string();
    modules.emplace(kiv::ModuleName::known_valid(name), test_support::read_file(entry.path()));
  }
  kiv::Program program(modules);
  for (const auto& [name, source] : modules) {
    for (const kiv::Diagnostic& d : program.get_error_diagnostics(name)) {
      ADD_FAILURE() << project << "/" << name.text() << ".kiv: " << d.message << " at "
                    << d.range.start;
    }
  }
  Fixture fixture;
  fixture.entrypoints =
      ir::orchestrator::orchestrate(program.typed_asts(), std::nullopt);
  fixture.renamed = compile_unoptimised(program.typed_asts(), true);
  fixture.unoptimised = compile_unoptimised(program.typed_asts(), false);
  const auto params = nlohmann::json::parse(test_support::read_file(root / "params.json"));
  for (const auto& [name, sets] : params.items()) {
    fixture.params[name] = sets.get<std::vector<nlohmann::json>>();
  }
  return fixture;
}

/// The evaluator's page for one parameter object, in this process's
/// development mode.
inline std::string evaluate(const ir::IrEntrypoint& entrypoint, const nlohmann::json& params) {
  std::unordered_map<std::string, nlohmann::json> arguments;
  for (const auto& [key, value] : params.items()) arguments.emplace(key, value);
  auto html = ir::evaluator::evaluate_entrypoint(entrypoint, std::move(arguments),
                                                 ir::orchestrator::production_mode);
  if (!html.ok()) {
    ADD_FAILURE() << entrypoint.name << ": " << html.error().message();
    return {};
  }
  return html.value();
}

/// A fresh directory under the system's temporary directory, removed with
/// the value.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "kiv-run-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

/// What a finished process left.
struct ProcessResult {
  int status = -1;  ///< exit status; -1 when it did not exit normally
  std::string out;
  std::string err;
};

/// Runs `argv` (the program looked up on PATH) in `cwd` with `env` added to
/// this process's environment, and collects its exit status and output.
inline ProcessResult run_process(const std::vector<std::string>& argv, const fs::path& cwd,
                                 const std::map<std::string, std::string>& env = {}) {
  const fs::path out_path = cwd / ".stdout";
  const fs::path err_path = cwd / ".stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    for (const auto& [key, value] : env) setenv(key.c_str(), value.c_str(), 1);
    if (freopen(out_path.c_str(), "w", stdout) == nullptr) _exit(127);
    if (freopen(err_path.c_str(), "w", stderr) == nullptr) _exit(127);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  ProcessResult result;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  }
  result.out = test_support::read_file(out_path);
  result.err = test_support::read_file(err_path);
  return result;
}

/// Whether `program` can be found on PATH.
inline bool on_path(const std::string& program) {
  TempDir dir;
  return run_process({"sh", "-c", "command -v " + program}, dir.path()).status == 0;
}

/// The TypeScript compiler installed from tests/js's lock file.
inline fs::path tsc_path() { return test_support::source_dir() / "tests/js/node_modules/.bin/tsc"; }

/// The type declarations installed beside it (for `process`).
inline fs::path types_root() { return test_support::source_dir() / "tests/js/node_modules/@types"; }

/// Imports the module and prints, as one JSON array, the page of each case
/// of cases.json ([export name, parameters or null]).
inline constexpr const char* js_runner = R"(import pages from "./module.js";
import { readFileSync } from "node:fs";
const cases = JSON.parse(readFileSync("cases.json", "utf8"));
const html = cases.map(([name, params]) => params === null ? pages[name]() : pages[name](params));
process.stdout.write(JSON.stringify(html));
)";

/// Writes `js_runner` and its cases beside `module.js` in `dir`: each
/// case's export name and parameters (null for an entrypoint without any).
template <typename Cases>
inline void write_js_runner(const fs::path& dir, const Cases& cases) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& c : cases) {
    list.push_back({ir::transpile::JsTranspiler::export_name(c.entrypoint->name),
                    c.entrypoint->parameters.empty() ? nlohmann::json(nullptr) : c.params});
  }
  write_file(dir / "cases.json", list.dump());
  write_file(dir / "runner.js", js_runner);
  write_file(dir / "package.json", R"({"type": "module"})");
}

/// Compiles `module.ts` in `dir` to `module.js` beside it, strictly.
inline ProcessResult emit_typescript(const fs::path& dir) {
  return run_process({tsc_path().string(), "--strict", "--target", "es2020", "--module", "es2020",
                      "--moduleResolution", "node10", "--types", "node", "--typeRoots", types_root().string(),
                      "module.ts"},
                     dir);
}

/// The text between `open` and the next `close` after it; nothing when
/// either is missing.
inline std::optional<std::string> between(const std::string& text, const std::string& open,
                                          const std::string& close) {
  const std::size_t start = text.find(open);
  if (start == std::string::npos) return std::nullopt;
  const std::size_t end = text.find(close, start + open.size());
  if (end == std::string::npos) return std::nullopt;
  return text.substr(start + open.size(), end - start - open.size());
}

/// The JSON object that the development shell page embeds.
inline std::optional<nlohmann::json> shell_page_json(const std::string& html) {
  auto inner = between(html, "<script type=\"application/json\">", "</script>");
  if (!inner) return std::nullopt;
  auto json = nlohmann::json::parse(*inner, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return std::nullopt;
  return json;
}

}  // namespace run_support
