/*
 * Compiles fixture projects and runs generated code for the transpiler tests. A project's sources
 * and parameter sets are read from disk, type-checked and compiled into three sets of entrypoints:
 * orchestrated, unoptimised, and unoptimised with renamed variables. Generated code is run as a
 * child process in a given directory, usually a temporary one, with its output captured in files.
 * TypeScript goes through two compilers in turn, whose results are merged into one. Problems in a
 * fixture are recorded as test failures and do not stop the caller, while a failed lookup or
 * temporary directory throws.
 */
#include "ir/transpile/run_support.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "ir/compiler.hpp"
#include "ir/evaluator.hpp"
#include "ir/orchestrator.hpp"
#include "ir/passes/alpha_renaming.hpp"
#include "ir/transforms/doctype_injector.hpp"
#include "ir/transforms/html_structure_injector.hpp"
#include "program/program.hpp"

namespace run_support {

fs::path fixtures_dir() { return test_support::source_dir() / "tests/fixtures/projects"; }

std::vector<std::string> fixture_projects() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fixtures_dir())) {
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no defined order, so sorting keeps test runs and their output
  // repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

// The reference points into this fixture's `unoptimised` list, so it must not outlive the fixture.
// An unknown name throws.
const ir::IrEntrypoint& Fixture::reference(const std::string& name) const {
  for (const ir::IrEntrypoint& e : unoptimised) {
    if (e.name == name) return e;
  }
  throw std::runtime_error("no entrypoint " + name);
}

// Both injectors work on the inlined tree, so they have to run before `compile` turns it into IR.
// Renaming works on that IR and comes last. It is the only difference between the two lists a
// fixture builds from here.
std::vector<ir::IrEntrypoint> compile_unoptimised(ir::TypedModules modules, bool rename) {
  std::vector<ir::IrEntrypoint> out;
  for (ir::InlinedEntrypoint& inlined : ir::inliner::inline_entrypoints(std::move(modules))) {
    inlined = ir::transforms::doctype_injector::run(std::move(inlined));
    inlined = ir::transforms::html_structure_injector::run(std::move(inlined));
    ir::IrEntrypoint entrypoint = ir::compiler::compile(std::move(inlined), ir::orchestrator::production_mode);
    if (rename) entrypoint = ir::passes::alpha_renaming::run(std::move(entrypoint));
    out.push_back(std::move(entrypoint));
  }
  return out;
}

Fixture load_fixture(const std::string& project) {
  const fs::path root = fixtures_dir() / project;
  std::unordered_map<kiv::ModuleName, std::string> modules;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().extension() != ".kiv") continue;
    // The module name is the path below the project without its extension: `components/card.kiv`
    // becomes `components/card`, with forward slashes on every platform.
    std::string name = fs::relative(entry.path(), root).replace_extension().generic_string();
    modules.emplace(kiv::ModuleName::known_valid(name), test_support::read_file(entry.path()));
  }
  std::map<std::string, std::vector<nlohmann::json>> params;
  // The file maps each entrypoint name to an array of parameter sets. The parsed value needs a
  // variable of its own, because `items()` only refers to it and would dangle on a temporary.
  const auto sets_by_name = nlohmann::json::parse(test_support::read_file(root / "params.json"));
  for (const auto& [name, sets] : sets_by_name.items()) {
    params[name] = sets.get<std::vector<nlohmann::json>>();
  }
  return load_modules(modules, std::move(params), project);
}

Fixture load_modules(const std::unordered_map<kiv::ModuleName, std::string>& modules,
                     std::map<std::string, std::vector<nlohmann::json>> params, const std::string& label) {
  program::Program program(modules);
  for (const auto& [name, source] : modules) {
    for (const document::Diagnostic& d : program.get_error_diagnostics(name)) {
      // Recorded without stopping, so one run lists the errors of every module.
      ADD_FAILURE() << label << "/" << name.text() << ".kiv: " << d.message << " at "
                    << d.range.start;
    }
  }
  Fixture fixture;
  fixture.entrypoints =
      ir::orchestrator::orchestrate(program.typed_asts(), std::nullopt);
  // `compile_unoptimised` consumes the modules it is given, so each call asks the program for them
  // again.
  fixture.renamed = compile_unoptimised(program.typed_asts(), true);
  fixture.unoptimised = compile_unoptimised(program.typed_asts(), false);
  fixture.params = std::move(params);
  return fixture;
}

std::string evaluate(const ir::IrEntrypoint& entrypoint, const nlohmann::json& params) {
  std::unordered_map<std::string, nlohmann::json> arguments;
  for (const auto& [key, value] : params.items()) arguments.emplace(key, value);
  auto html = ir::evaluator::evaluate_entrypoint(entrypoint, std::move(arguments),
                                                 ir::orchestrator::production_mode);
  if (!html.ok()) {
    ADD_FAILURE() << entrypoint.name << ": " << html.error().message();
    // The failure is already recorded, so the empty string only lets the caller carry on.
    return {};
  }
  return html.value();
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "kiv-run-XXXXXX").string();
  // `mkdtemp` replaces the X characters in place, so it needs a writable buffer, and `pattern`
  // holds the real path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The overload with an error code is used because an exception must not leave a destructor.
  fs::remove_all(path_, ignored);
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Runs a program to its end and returns its exit status and output. `env` is added to the
// inherited environment and wins over it. `cwd` should be absolute, because the child opens the
// output files after changing into it, while the parent reads them from its own directory.
ProcessResult run_process(const std::vector<std::string>& argv, const fs::path& cwd,
                          const std::map<std::string, std::string>& env) {
  // Files are used in place of pipes, so a child that prints a lot cannot block on a full pipe
  // while the parent waits for it.
  const fs::path out_path = cwd / ".stdout";
  const fs::path err_path = cwd / ".stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    // The child leaves with `_exit` when a step fails, so it neither runs the parent's exit
    // handlers nor flushes buffers copied from it. 127 is the status shells use for a command that
    // cannot be run.
    if (chdir(cwd.c_str()) != 0) _exit(127);
    for (const auto& [key, value] : env) setenv(key.c_str(), value.c_str(), 1);
    if (freopen(out_path.c_str(), "w", stdout) == nullptr) _exit(127);
    if (freopen(err_path.c_str(), "w", stderr) == nullptr) _exit(127);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    // `execvp` finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  ProcessResult result;
  int status = 0;
  // The status is taken only from a child that exited normally. After a failed fork or a death by
  // signal, `result.status` keeps its initial value.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  }
  result.out = test_support::read_file(out_path);
  result.err = test_support::read_file(err_path);
  return result;
}

bool on_path(const std::string& program) {
  TempDir dir;
  // `command` is built into the shell, hence `sh -c`.
  return run_process({"sh", "-c", "command -v " + program}, dir.path()).status == 0;
}

const std::vector<TypeScriptCompiler>& typescript_compilers() {
  // Built once, on first use, and never changed after that, so pointers to its elements stay
  // valid. The order matters: the first entry is the one that `tsc_path` returns and that writes
  // output files.
  static const std::vector<TypeScriptCompiler> compilers = [] {
    std::vector<TypeScriptCompiler> found;
    // The packages' own bin/tsc: node_modules/.bin/tsc is either one's.
    for (const char* package : {"typescript", "typescript7"}) {
      const fs::path dir = test_support::source_dir() / "tests/js/node_modules" / package;
      // Stands in for the version when the package or its `version` field is absent, so the label
      // still says what is wrong.
      std::string version = std::string("missing from tests/js/node_modules/") + package;
      if (fs::exists(dir / "package.json")) {
        version = nlohmann::json::parse(test_support::read_file(dir / "package.json")).value("version", version);
      }
      found.push_back({version, dir / "bin/tsc"});
    }
    return found;
  }();
  return compilers;
}

fs::path tsc_path() { return typescript_compilers().front().tsc; }

fs::path types_root() { return test_support::source_dir() / "tests/js/node_modules/@types"; }

namespace {

/// What one compiler printed for `run_typescript`.
struct TypeScriptRun {
  const TypeScriptCompiler* compiler;
  ProcessResult result;
};

std::vector<TypeScriptRun> run_each_typescript(const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<TypeScriptRun> runs;
  for (const TypeScriptCompiler& compiler : typescript_compilers()) {
    ProcessResult result;
    // A missing compiler still gets an entry, with the reason in `err`, and does not stop the
    // others from running.
    if (!fs::exists(compiler.tsc)) {
      result.err = compiler.tsc.string() + " is missing: run npm ci in tests/js\n";
    } else {
      std::vector<std::string> argv{compiler.tsc.string()};
      argv.insert(argv.end(), args.begin(), args.end());
      // Only the first compiler may write files, so a later one cannot overwrite its output. This
      // holds even when the first is missing.
      if (!runs.empty()) argv.push_back("--noEmit");
      result = run_process(argv, cwd);
    }
    runs.push_back({&compiler, std::move(result)});
  }
  return runs;
}

/// The heading of a compiler's output in a combined result.
std::string heading(const TypeScriptRun& run) {
  return run.compiler->label() + (run.result.status == 0 ? "" : " refused it") + " (exit status " +
         std::to_string(run.result.status) + "):\n";
}

ProcessResult combine(const std::vector<TypeScriptRun>& runs) {
  ProcessResult all{0, "", ""};
  for (const TypeScriptRun& run : runs) {
    // The first status that is not zero wins: 0 then 2 gives 2, and 2 then 1 also gives 2.
    if (all.status == 0) all.status = run.result.status;
    // A compiler that succeeds silently adds no heading, so the combined output is empty when all
    // of them do.
    if (run.result.status == 0 && run.result.out.empty() && run.result.err.empty()) continue;
    all.out += heading(run) + run.result.out;
    if (!run.result.err.empty()) all.err += heading(run) + run.result.err;
  }
  return all;
}

}  // namespace

ProcessResult run_typescript(const std::vector<std::string>& args, const fs::path& cwd) {
  return combine(run_each_typescript(args, cwd));
}

TypeScriptBuild emit_typescript(const fs::path& root, const std::vector<std::string>& modules) {
  // Options both compilers take: 7 has dropped `node10` resolution, and
  // reads no type declarations that `types` does not name. `bundler`
  // rather than `nodenext`, which would write CommonJS where no
  // package.json says "module".
  std::vector<std::string> args{"--strict", "--target", "es2020", "--module", "es2020", "--moduleResolution",
                                "bundler", "--types", "node", "--typeRoots", types_root().string()};
  args.insert(args.end(), modules.begin(), modules.end());
  const std::vector<TypeScriptRun> runs = run_each_typescript(args, root);
  TypeScriptBuild build{combine(runs), {}};
  for (const TypeScriptRun& run : runs) {
    // A diagnostic starts with its file's path and "(line,column)"; its
    // further lines are indented.
    std::map<std::string, std::string> own;
    // Points at the text of the module whose diagnostic is being read, or is null between
    // diagnostics. Adding keys to a `std::map` does not move its values, so the pointer stays
    // good.
    std::string* current = nullptr;
    std::size_t start = 0;
    const std::string& out = run.result.out;
    while (start < out.size()) {
      std::size_t end = out.find('\n', start);
      // The last line may have no newline. `start` then ends up past the end of the output, which
      // stops the loop.
      if (end == std::string::npos) end = out.size();
      const std::string line = out.substr(start, end - start);
      start = end + 1;
      if (!line.starts_with(" ")) {
        current = nullptr;
        for (const std::string& module : modules) {
          // The parenthesis is part of the match so that `a.ts` does not claim a line starting
          // with `a.tsx(`.
          if (line.starts_with(module + "(")) current = &own[module];
        }
      }
      if (current != nullptr) *current += line + "\n";
    }
    // A module gets one headed section for each compiler that complained about it, and no entry at
    // all when none did.
    for (const auto& [module, lines] : own) build.diagnostics[module] += heading(run) + lines;
  }
  return build;
}

std::optional<std::string> between(const std::string& text, const std::string& open,
                                   const std::string& close) {
  const std::size_t start = text.find(open);
  if (start == std::string::npos) return std::nullopt;
  // The search starts after the whole opening text, so the two cannot overlap. In `a[b]c` with
  // brackets as markers, `start` is 1 and `end` is 3, which leaves one character, `b`.
  const std::size_t end = text.find(close, start + open.size());
  if (end == std::string::npos) return std::nullopt;
  return text.substr(start + open.size(), end - start - open.size());
}

std::optional<nlohmann::json> shell_page_json(const std::string& html) {
  auto inner = between(html, "<script type=\"application/json\">", "</script>");
  if (!inner) return std::nullopt;
  // With exceptions off, bad JSON comes back as a discarded value, so the caller gets the same
  // empty result as for a page without the script.
  auto json = nlohmann::json::parse(*inner, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return std::nullopt;
  return json;
}

}  // namespace run_support
