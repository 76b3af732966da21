// docs/language.md is true: its kiv examples compile with the built kiv for
// every target (or fail with the message they say), its rendered pages are
// what the generated code of each target it names and kiv dev's renderer
// give, the declarations it quotes stand in the generated files, its
// calling code runs against them (TypeScript with its tsconfig.json, under
// each version of tsc, which refuse the file without Node's types as it
// says), and fails as it says beside the file a failed compile empties,
// and kiv dev ends on a project that does not compile.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "e2e/run_kiv.hpp"
#include "e2e/target_pages.hpp"
#include "ir/transpile/go_python_run.hpp"
#include "ir/transpile/run_support.hpp"
#include "program/program.hpp"
#include "render/render.hpp"
#include "support/test_support.hpp"

namespace e2e {
namespace docs_test {
namespace {

namespace fs = std::filesystem;

// One fenced block of the guide.
struct Block {
  std::string info;  // what follows the opening fence
  std::string header;  // the first line
  std::string body;  // the lines after the first
  int line;  // of the opening fence, for messages
};

std::vector<Block> guide_blocks() {
  std::istringstream text(test_support::read_file(test_support::source_dir() / "docs/language.md"));
  std::vector<Block> blocks;
  std::optional<Block> open;
  bool first = false;
  int number = 0;
  for (std::string line; std::getline(text, line);) {
    ++number;
    if (line.rfind("```", 0) == 0) {
      if (open) {
        blocks.push_back(std::move(*open));
        open.reset();
      } else {
        open = Block{line.substr(3), "", "", number};
        first = true;
      }
    } else if (open && first) {
      open->header = line;
      first = false;
    } else if (open) {
      open->body += line + "\n";
    }
  }
  EXPECT_FALSE(open) << "a block is not closed";
  return blocks;
}

// The guide's modules: those that compile, and those that must fail.
struct Modules {
  std::map<std::string, std::string> passing;  // file name to text
  std::vector<std::pair<std::string, std::pair<std::string, std::string>>> failing;  // message, (file, text)
};

Modules guide_modules() {
  static const std::regex header(R"(<!-- file: (\S+\.kiv)(?: \(fails: (.+)\))? -->)");
  Modules modules;
  for (const Block& block : guide_blocks()) {
    if (block.info != "kiv") continue;
    std::smatch match;
    if (!std::regex_match(block.header, match, header)) {
      ADD_FAILURE() << "line " << block.line << ": a kiv block must start with <!-- file: NAME.kiv -->";
      continue;
    }
    const std::string text = block.header + "\n" + block.body;
    if (match[2].matched) {
      modules.failing.push_back({match[2].str(), {match[1].str(), text}});
    } else {
      EXPECT_TRUE(modules.passing.emplace(match[1].str(), text).second) << match[1].str() << " twice";
    }
  }
  return modules;
}

void write_project(const fs::path& root, const std::map<std::string, std::string>& modules,
                   const std::string& target_table) {
  for (const auto& [file, text] : modules) {
    fs::create_directories((root / file).parent_path());
    run_support::write_file(root / file, text);
  }
  run_support::write_file(root / "kiv.toml", target_table);
}

using target_pages::Target;
using target_pages::TARGETS;

// The guide compiled once per target: the generated file of each.
const std::map<std::string, std::string>& generated_files() {
  static const std::map<std::string, std::string> files = [] {
    std::map<std::string, std::string> out;
    const Modules modules = guide_modules();
    for (const Target& target : TARGETS) {
      TempDir dir;
      write_project(dir.path(), modules.passing, target.table);
      KivRun run = run_kiv({"compile"}, dir.path());
      EXPECT_EQ(run.status, 0) << target.name << ": " << run.err;
      EXPECT_EQ(run.err, "") << target.name;
      out[target.name] = test_support::read_file(dir.path() / target.output);
    }
    return out;
  }();
  return files;
}

TEST(DocsTest, TheGuideHasExamplesOfEveryKind) {
  const Modules modules = guide_modules();
  EXPECT_GE(modules.passing.size(), 8u);
  EXPECT_GE(modules.failing.size(), 3u);
  std::map<std::string, int> kinds;
  for (const Block& block : guide_blocks()) ++kinds[block.info];
  EXPECT_GE(kinds["html"], 6);
}

TEST(DocsTest, ItsModulesCompileForEveryTarget) {
  const auto& files = generated_files();
  for (const Target& target : TARGETS) {
    SCOPED_TRACE(target.name);
    ASSERT_TRUE(files.count(target.name));
    EXPECT_FALSE(files.at(target.name).empty());
  }
}

TEST(DocsTest, ItsMistakesFailWithTheirMessage) {
  const Modules modules = guide_modules();
  for (const auto& [message, module] : modules.failing) {
    SCOPED_TRACE(module.first);
    TempDir dir;
    auto project = modules.passing;
    project.insert(module);
    write_project(dir.path(), project, TARGETS[0].table);
    KivRun run = run_kiv({"compile"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("error: " + message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--> " + module.first + " ("), std::string::npos) << run.err;
  }
}

// Where a rendered page comes from: kiv dev's renderer or a target's code.
const std::vector<std::string> RENDERERS = {"dev", "javascript", "typescript", "python", "go"};

// One "render" block: a page, its parameters, what renders it and the HTML.
struct Render {
  std::string page;
  nlohmann::json params;
  std::set<std::string> by;  // RENDERERS; all of them when the block names none
  std::string html;
  int line;
};

std::vector<Render> guide_renders() {
  static const std::regex header(R"(<!-- render(?: \(([a-z, ]+)\))?: (\S+) (.+) -->)");
  std::vector<Render> renders;
  for (const Block& block : guide_blocks()) {
    if (block.info != "html") continue;
    std::smatch match;
    if (!std::regex_match(block.header, match, header)) {
      ADD_FAILURE() << "line " << block.line << ": " << block.header;
      continue;
    }
    Render render{match[2].str(), nlohmann::json::parse(match[3].str()), {}, block.body, block.line};
    if (match[1].matched) {
      std::istringstream names(std::regex_replace(match[1].str(), std::regex(","), " "));
      for (std::string name; names >> name;) {
        EXPECT_NE(std::find(RENDERERS.begin(), RENDERERS.end(), name), RENDERERS.end())
            << "line " << block.line << ": no renderer " << name;
        render.by.insert(name);
      }
    } else {
      render.by.insert(RENDERERS.begin(), RENDERERS.end());
    }
    renders.push_back(std::move(render));
  }
  return renders;
}

// Each page and parameter set is shown once for every renderer: a block for
// some of them leaves the others to blocks of their own.
TEST(DocsTest, ItsRendersShowEachPageForEveryRendererOnce) {
  std::map<std::string, std::map<std::string, int>> shown;  // page and parameters to renderer to blocks
  for (const Render& render : guide_renders()) {
    for (const std::string& by : render.by) ++shown[render.page + " " + render.params.dump()][by];
  }
  ASSERT_FALSE(shown.empty());
  for (const auto& [page, by] : shown) {
    SCOPED_TRACE(page);
    for (const std::string& renderer : RENDERERS) {
      EXPECT_EQ(by.count(renderer) ? by.at(renderer) : 0, 1) << renderer;
    }
  }
}

// White space tidied as the guide says: none between tags, runs of it
// shortened to one space, none at the ends.
std::string tidy(const std::string& html) {
  std::string spaced = std::regex_replace(html, std::regex(R"(\s+)"), " ");
  spaced = std::regex_replace(spaced, std::regex(R"(> <)"), "><");
  const auto first = spaced.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return spaced.substr(first, spaced.find_last_not_of(' ') - first + 1);
}

std::unordered_map<kiv::ModuleName, std::string> guide_sources() {
  std::unordered_map<kiv::ModuleName, std::string> sources;
  for (const auto& [file, text] : guide_modules().passing) {
    sources.emplace(kiv::ModuleName::known_valid(file.substr(0, file.size() - 4)), text);
  }
  return sources;
}

// A whole page as the guide shows it: the compiled CSS as "…", and only
// what is inside the body unless the block starts with the doctype.
void expect_shown(const Render& render, std::string page) {
  const std::string style_open = "<style>";
  const std::string style_close = "</style>";
  if (const auto open = page.find(style_open); open != std::string::npos) {
    const auto close = page.find(style_close, open);
    ASSERT_NE(close, std::string::npos) << page;
    page.replace(open + style_open.size(), close - open - style_open.size(), "…");
  }
  if (render.html.rfind("<!DOCTYPE", 0) != 0) {
    const auto open = page.find("<body>");
    const auto close = page.rfind("</body>");
    ASSERT_TRUE(open != std::string::npos && close != std::string::npos) << page;
    page = page.substr(open + 6, close - open - 6);
  }
  EXPECT_EQ(tidy(render.html), tidy(page));
}

TEST(DocsTest, ItsPagesRenderAsShownInKivDev) {
  const program::Program program(guide_sources());
  int rendered = 0;
  for (const Render& render : guide_renders()) {
    if (!render.by.count("dev")) continue;
    SCOPED_TRACE("line " + std::to_string(render.line));
    std::unordered_map<std::string, nlohmann::json> arguments;
    for (const auto& [name, value] : render.params.items()) arguments[name] = value;
    auto page = render::evaluate_ir_entrypoint(program, render.page, std::move(arguments), "prod", "…");
    ASSERT_TRUE(page) << page.error().message();
    expect_shown(render, page.value());
    ++rendered;
  }
  EXPECT_GE(rendered, 6);
}

// Each target's file from `kiv compile` renders, under its own tool, the
// pages of every block that names it; one process per target.
TEST(DocsTest, ItsPagesRenderAsShownByEachTargetsCode) {
  const run_support::Fixture fixture = run_support::load_modules(guide_sources(), {}, "guide");
  const auto& files = generated_files();
  const std::vector<Render> all = guide_renders();
  for (const Target& target : TARGETS) {
    SCOPED_TRACE(target.name);
    std::vector<const Render*> renders;
    std::vector<go_python_run::Case> cases;
    for (const Render& render : all) {
      if (!render.by.count(target.name)) continue;
      const auto entrypoint = std::find_if(fixture.entrypoints.begin(), fixture.entrypoints.end(),
                                           [&](const ir::IrEntrypoint& e) { return e.name == render.page; });
      ASSERT_NE(entrypoint, fixture.entrypoints.end()) << render.page;
      renders.push_back(&render);
      cases.push_back({&*entrypoint, render.params, nullptr});
    }
    ASSERT_GE(cases.size(), 6u);
    ASSERT_TRUE(files.count(target.name));
    const std::vector<std::string> pages =
        target_pages::rendered(target, files.at(target.name), cases, fixture.entrypoints);
    ASSERT_EQ(pages.size(), renders.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
      SCOPED_TRACE("line " + std::to_string(renders[i]->line));
      expect_shown(*renders[i], pages[i]);
    }
  }
}

std::string trim(const std::string& line) {
  const auto first = line.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return line.substr(first, line.find_last_not_of(" \t") - first + 1);
}

TEST(DocsTest, ItsDeclarationsStandInTheGeneratedFiles) {
  static const std::regex header(R"((?://|#) generated: (\w+))");
  int checked = 0;
  for (const Block& block : guide_blocks()) {
    std::smatch match;
    if (!std::regex_match(block.header, match, header)) continue;
    SCOPED_TRACE("line " + std::to_string(block.line));
    const auto& files = generated_files();
    ASSERT_TRUE(files.count(match[1].str())) << match[1].str();
    std::set<std::string> lines;
    std::istringstream generated(files.at(match[1].str()));
    for (std::string line; std::getline(generated, line);) lines.insert(trim(line));
    std::istringstream quoted(block.body);
    for (std::string line; std::getline(quoted, line);) {
      EXPECT_TRUE(lines.count(trim(line))) << "not in the generated file: " << line;
    }
    ++checked;
  }
  EXPECT_EQ(checked, 3);
}

// The files other than modules that the guide shows whole, by name: blocks
// that start with a "file:" comment.
std::map<std::string, std::string> guide_files() {
  static const std::regex header(R"((?://|#) file: (\S+))");
  std::map<std::string, std::string> files;
  for (const Block& block : guide_blocks()) {
    std::smatch match;
    if (block.info == "kiv" || !std::regex_match(block.header, match, header)) continue;
    EXPECT_TRUE(files.emplace(match[1].str(), block.header + "\n" + block.body).second) << match[1].str() << " twice";
  }
  return files;
}

// The guide's calling examples, by target: blocks that start with a "run:"
// comment.
std::map<std::string, Block> guide_callers() {
  static const std::regex header(R"((?://|#) run: (\w+)(?: \(main\.go\))?)");
  std::map<std::string, Block> callers;
  for (const Block& block : guide_blocks()) {
    std::smatch match;
    if (!std::regex_match(block.header, match, header)) continue;
    EXPECT_TRUE(callers.emplace(match[1].str(), block).second) << match[1].str() << " twice";
  }
  return callers;
}

// A module the guide shows failing, for a compile that must fail.
std::pair<std::string, std::string> a_mistake() {
  const Modules modules = guide_modules();
  EXPECT_FALSE(modules.failing.empty());
  return modules.failing.empty() ? std::pair<std::string, std::string>() : modules.failing.front().second;
}

// The lines of the text block that starts with `header`, each "NAME: what
// is said", by name.
std::map<std::string, std::string> said_in(const std::string& header) {
  std::map<std::string, std::string> said;
  for (const Block& block : guide_blocks()) {
    if (block.header != header) continue;
    std::istringstream lines(block.body);
    for (std::string line; std::getline(lines, line);) {
      const auto colon = line.find(": ");
      EXPECT_NE(colon, std::string::npos) << line;
      if (colon != std::string::npos) said[line.substr(0, colon)] = line.substr(colon + 2);
    }
  }
  EXPECT_FALSE(said.empty()) << "no block " << header;
  return said;
}

// As the guide says, each version of tsc refuses the generated file in
// `dir` in its own words, where Node's types are neither installed nor
// named, and where they are named only; with no error besides.
void expect_refusals_without_node_types(const fs::path& dir, const std::string& tsconfig) {
  const std::string untyped = std::regex_replace(tsconfig, std::regex(R"(,?\s*"types": \[[^\]]*\])"), "");
  EXPECT_NE(untyped, tsconfig) << "the guide's tsconfig.json names no types";
  const std::pair<std::string, std::string> situations[] = {
      {"# without Node's types", untyped}, {"# with types but without the package", tsconfig}};
  for (const auto& [header, config] : situations) {
    SCOPED_TRACE(header);
    const auto said = said_in(header);
    EXPECT_EQ(said.size(), run_support::typescript_compilers().size());
    run_support::write_file(dir / "tsconfig.json", config);
    for (const run_support::TypeScriptCompiler& compiler : run_support::typescript_compilers()) {
      SCOPED_TRACE(compiler.label());
      const auto message = said.find("TypeScript " + compiler.version.substr(0, compiler.version.find('.')));
      ASSERT_NE(message, said.end());
      const auto refused = run_support::run_process({compiler.tsc.string(), "-p", ".", "--noEmit"}, dir);
      EXPECT_NE(refused.status, 0);
      EXPECT_NE(refused.out.find(message->second), std::string::npos) << refused.out;
      const std::string code = message->second.substr(0, message->second.find(':'));
      EXPECT_EQ(std::regex_replace(refused.out, std::regex(code), "").find("error TS"), std::string::npos)
          << refused.out;
    }
  }
}

// Runs the calling example of `target` beside the file that `kiv compile`
// wrote: the guide's own, or, with `failed`, the one a compile of the guide
// and one of its mistakes left.
run_support::ProcessResult run_caller(const std::string& target, const Block& block, bool failed) {
  run_support::TempDir dir;
  if (target == "go") {
    // The guide's own kiv.toml, go.mod and main.go, in one directory that
    // is both the project and the module.
    auto shown = guide_files();
    EXPECT_TRUE(shown.count("kiv.toml") && shown.count("go.mod"));
    auto modules = guide_modules().passing;
    if (failed) modules.insert(a_mistake());
    write_project(dir.path(), modules, shown["kiv.toml"]);
    run_support::write_file(dir.path() / "go.mod", shown["go.mod"]);
    run_support::write_file(dir.path() / "main.go", block.header + "\n" + block.body);
    KivRun compiled = run_kiv({"compile"}, dir.path());
    EXPECT_EQ(compiled.status, failed ? 1 : 0) << compiled.err;
    return run_support::run_process({"go", "run", "."}, dir.path(), go_python_run::go_env());
  }
  std::string generated;
  if (failed) {
    const auto found = std::find_if(std::begin(TARGETS), std::end(TARGETS),
                                    [&](const Target& t) { return t.name == target; });
    EXPECT_NE(found, std::end(TARGETS)) << target;
    if (found == std::end(TARGETS)) return {};
    TempDir project;
    auto modules = guide_modules().passing;
    modules.insert(a_mistake());
    write_project(project.path(), modules, found->table);
    KivRun compiled = run_kiv({"compile"}, project.path());
    EXPECT_EQ(compiled.status, 1) << compiled.err;
    EXPECT_TRUE(fs::exists(project.path() / found->output));
    generated = test_support::read_file(project.path() / found->output);
    EXPECT_EQ(generated, "");
  } else {
    generated = generated_files().at(target);
  }
  if (target == "typescript") {
    run_support::write_file(dir.path() / "pages.ts", generated);
    run_support::write_file(dir.path() / "caller.ts", block.body + "console.log(html);\n");
    run_support::write_file(dir.path() / "package.json", R"({"type": "module"})");
    // The guide's tsconfig.json, with which every version builds the two files.
    const std::string tsconfig = guide_files()["tsconfig.json"];
    EXPECT_NE(tsconfig, "");
    if (!failed) expect_refusals_without_node_types(dir.path(), tsconfig);
    run_support::write_file(dir.path() / "tsconfig.json", tsconfig);
    // Node's types, installed beside TypeScript as the guide says.
    fs::create_directory_symlink(test_support::source_dir() / "tests/js/node_modules", dir.path() / "node_modules");
    const auto built = run_support::run_typescript({"-p", "."}, dir.path());
    if (built.status != 0) return built;
    return run_support::run_process({"node", "caller.js"}, dir.path());
  }
  if (target == "javascript") {
    run_support::write_file(dir.path() / "pages.js", generated);
    run_support::write_file(dir.path() / "caller.js", block.body + "console.log(html);\n");
    run_support::write_file(dir.path() / "package.json", R"({"type": "module"})");
    return run_support::run_process({"node", "caller.js"}, dir.path());
  }
  EXPECT_EQ(target, "python") << "no way to run " << target;
  run_support::write_file(dir.path() / "pages.py", generated);
  run_support::write_file(dir.path() / "caller.py", block.body + "print(html)\n");
  return run_support::run_process({"python3", "caller.py"}, dir.path());
}

// Runs each calling example beside the generated file; its `html` must be a page.
TEST(DocsTest, ItsCallingCodeRuns) {
  const auto callers = guide_callers();
  EXPECT_EQ(callers.size(), 4u);
  for (const auto& [target, block] : callers) {
    SCOPED_TRACE("line " + std::to_string(block.line) + ", " + target);
    const run_support::ProcessResult result = run_caller(target, block, false);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.out.rfind("<!DOCTYPE html>", 0), 0u) << result.out;
  }
}

// Beside the empty file a failed compile leaves, each calling example fails
// with the message the guide gives for its target ("…" stands for any text).
TEST(DocsTest, ItsCallingCodeFailsAsShownAfterAFailedCompile) {
  const std::map<std::string, std::string> shown = said_in("# after a failed compile");  // target to message
  const auto callers = guide_callers();
  ASSERT_EQ(shown.size(), callers.size());
  for (const auto& [target, message] : shown) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(callers.count(target));
    const run_support::ProcessResult result = run_caller(target, callers.at(target), true);
    EXPECT_NE(result.status, 0);
    const std::string said = result.out + result.err;
    // Every version of tsc says it, one after the other.
    const std::size_t sayers = target == "typescript" ? run_support::typescript_compilers().size() : 1;
    std::size_t at = 0;
    for (std::size_t sayer = 0; sayer < sayers; ++sayer) {
      std::istringstream pieces(std::regex_replace(message, std::regex("…"), "\n"));
      for (std::string piece; std::getline(pieces, piece);) {
        at = said.find(piece, at);
        ASSERT_NE(at, std::string::npos) << "not said: " << piece << "\n" << said;
        at += piece.size();
      }
    }
  }
}

// As the guide says, kiv dev needs a project that compiles: it ends with the
// errors and an empty generated file, and runs none of its commands.
TEST(DocsTest, KivDevEndsOnAProjectThatDoesNotCompile) {
  TempDir dir;
  auto modules = guide_modules().passing;
  modules.insert(a_mistake());
  write_project(dir.path(), modules, TARGETS[0].table + "compile_and_run = [\"touch built\", \"touch served\"]\n");
  KivRun dev = run_kiv({"dev", "--port", "0"}, dir.path());
  EXPECT_EQ(dev.status, 1);
  EXPECT_EQ(dev.err.rfind("Error: Compilation failed:\n", 0), 0u) << dev.err;
  EXPECT_EQ(test_support::read_file(dir.path() / TARGETS[0].output), "");
  EXPECT_FALSE(fs::exists(dir.path() / "built"));
  EXPECT_FALSE(fs::exists(dir.path() / "served"));
}

}  // namespace
}  // namespace docs_test
}  // namespace e2e
