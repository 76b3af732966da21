// The whole compile of a generated well-typed project: the seed comes from
// the input; the project must check without errors, and the JavaScript
// generated for it, run by node, must render what the evaluator renders.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fuzz_support.hpp"
#include "ir/evaluator.hpp"
#include "ir/orchestrator.hpp"
#include "ir/property/random_project.hpp"
#include "ir/transpile/js.hpp"
#include "program/program.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Results are written in the order of cases.json, which lets the caller compare them by position.
// A null params entry calls the page with no argument at all.
constexpr const char* runner = R"(import pages from "./module.js";
import { readFileSync } from "node:fs";
const cases = JSON.parse(readFileSync("cases.json", "utf8"));
const html = cases.map(([name, params]) => params === null ? pages[name]() : pages[name](params));
process.stdout.write(JSON.stringify(html));
)";

// The temporary stream is closed before the function returns, so a process started afterwards
// reads the complete file.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One directory for the whole run, beside nothing else.
const fs::path& work_dir() {
  // The static initializer runs once, on the first call, and writes the two files that stay the
  // same for all inputs. The package.json makes node load .js files as ES modules, which the
  // import statements in the runner need.
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "kiv-compile-fuzz-XXXXXX").string();
    fuzz::check(::mkdtemp(pattern.data()) != nullptr, "a work directory");
    write(fs::path(pattern) / "runner.js", runner);
    write(fs::path(pattern) / "package.json", R"({"type": "module"})");
    return fs::path(pattern);
  }();
  return dir;
}

}  // namespace

// libFuzzer calls this once before the first input, so the variable is set before any project is
// compiled. The last argument replaces a value inherited from the environment.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("KIV_DEV_MODE", "disabled", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Starting from zero defines the seed for inputs under eight bytes: the missing bytes stay 0.
  // Bytes past the eighth are ignored.
  std::uint64_t seed = 0;
  std::memcpy(&seed, data, std::min(size, sizeof seed));
  seed %= 1'000'000'000;  // names carry the seed: keep them short
  random_project::Project project = random_project::generate(seed);

  std::unordered_map<kiv::ModuleName, std::string> modules;
  // Cutting four characters relies on each key ending in ".kiv": "a/b.kiv" has seven characters
  // and leaves "a/b".
  for (const auto& [file, text] : project.modules) {
    // Keys are file names; the module is the name without ".kiv".
    auto module = kiv::ModuleName::create(file.substr(0, file.size() - 4));
    fuzz::check(module.ok(), "generated module names are valid");
    modules.insert_or_assign(std::move(module).value(), text);
  }
  program::Program program(std::move(modules));
  // Parse errors are checked before type errors, so a failure is reported for the earlier stage.
  for (const auto& [name, errors] : program.parse_errors()) fuzz::check(errors.empty(), "generated modules parse");
  for (const auto& [name, errors] : program.type_errors()) fuzz::check(errors.empty(), "generated modules check");
  // The transpiler and the evaluator both work from these entrypoints, so a difference in their
  // pages arises after this step.
  auto entrypoints = ir::orchestrator::orchestrate(program.typed_asts(), std::nullopt);
  const std::string module = ir::transpile::JsTranspiler(false, false).transpile_module(entrypoints);

  // Starting as an array matters when no case is added: it dumps as "[]", on which the runner's
  // map works, where a default json value would dump as "null".
  json cases = json::array();
  std::vector<std::string> expected;
  for (const ir::IrEntrypoint& entrypoint : entrypoints) {
    auto sets = project.params.find(entrypoint.name);
    // An entrypoint without generated parameter sets is still transpiled, but not rendered for
    // comparison.
    if (sets == project.params.end()) continue;
    for (const json& params : sets->second) {
      std::unordered_map<std::string, json> arguments;
      for (const auto& [key, value] : params.items()) arguments.emplace(key, value);
      auto html = ir::evaluator::evaluate_entrypoint(entrypoint, std::move(arguments),
                                                     ir::orchestrator::production_mode);
      fuzz::check(html.ok(), "the evaluator renders a generated page");
      // expected and cases grow together, one entry each per parameter set, so page i from node
      // belongs to expected[i].
      expected.push_back(html.value());
      // The braces add one two-element array, the [name, params] pair that the runner unpacks. An
      // entrypoint without parameters gets null in place of its set.
      cases.push_back({ir::transpile::JsTranspiler::export_name(entrypoint.name),
                       entrypoint.parameters.empty() ? json(nullptr) : params});
    }
  }
  const fs::path& dir = work_dir();
  // These files are overwritten for each input, so inputs within one process have to run one after
  // another.
  write(dir / "module.js", module);
  write(dir / "cases.json", cases.dump());
  // The runner opens cases.json relative to the current directory, hence the cd; if that fails, &&
  // keeps node from starting.
  const std::string command = "cd '" + dir.string() + "' && node runner.js > out.json";
  fuzz::check(std::system(command.c_str()) == 0, "node runs the generated module");
  const auto pages = json::parse(read(dir / "out.json")).get<std::vector<std::string>>();
  // Vector equality also compares the lengths, so a missing or extra page fails as well as a
  // differing one.
  fuzz::check(pages == expected, "the generated JavaScript renders what the evaluator renders");
  return 0;
}
