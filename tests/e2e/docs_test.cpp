// docs/language.md is true: its kiv examples compile with the built kiv for
// every target (or fail with the message they say), its rendered pages are
// what the pages give, the declarations it quotes stand in the generated
// files, and its calling code runs against them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "e2e/run_kiv.hpp"
#include "ir/transpile/go_python_run.hpp"
#include "ir/transpile/run_support.hpp"
#include "program/program.hpp"
#include "render/render.hpp"
#include "support/test_support.hpp"

namespace e2e {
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

struct Target {
  std::string name;
  std::string table;
  std::string output;
};

const Target TARGETS[] = {
    {"javascript", "[target.javascript]\noutput = \"out/pages.js\"\n", "out/pages.js"},
    {"typescript", "[target.typescript]\noutput = \"out/pages.ts\"\n", "out/pages.ts"},
    {"python", "[target.python]\noutput = \"out/pages.py\"\n", "out/pages.py"},
    {"go", "[target.go]\noutput = \"out/pages.go\"\npackage = \"main\"\n", "out/pages.go"},
};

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

// White space tidied as the guide says: none between tags, runs of it
// shortened to one space, none at the ends.
std::string tidy(const std::string& html) {
  std::string spaced = std::regex_replace(html, std::regex(R"(\s+)"), " ");
  spaced = std::regex_replace(spaced, std::regex(R"(> <)"), "><");
  const auto first = spaced.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return spaced.substr(first, spaced.find_last_not_of(' ') - first + 1);
}

TEST(DocsTest, ItsPagesRenderAsShown) {
  std::unordered_map<kiv::ModuleName, std::string> sources;
  for (const auto& [file, text] : guide_modules().passing) {
    sources.emplace(kiv::ModuleName::known_valid(file.substr(0, file.size() - 4)), text);
  }
  const program::Program program(std::move(sources));
  static const std::regex header(R"(<!-- render: (\S+) (.+) -->)");
  int rendered = 0;
  for (const Block& block : guide_blocks()) {
    if (block.info != "html") continue;
    SCOPED_TRACE("line " + std::to_string(block.line));
    std::smatch match;
    ASSERT_TRUE(std::regex_match(block.header, match, header)) << block.header;
    std::unordered_map<std::string, nlohmann::json> arguments;
    const nlohmann::json given = nlohmann::json::parse(match[2].str());
    for (const auto& [name, value] : given.items()) arguments[name] = value;
    // The guide shows the CSS as "…".
    auto page = render::evaluate_ir_entrypoint(program, match[1].str(), std::move(arguments), "prod", "…");
    ASSERT_TRUE(page) << page.error().message();
    std::string shown = page.value();
    if (block.body.rfind("<!DOCTYPE", 0) != 0) {
      const auto open = shown.find("<body>");
      const auto close = shown.rfind("</body>");
      ASSERT_TRUE(open != std::string::npos && close != std::string::npos) << shown;
      shown = shown.substr(open + 6, close - open - 6);
    }
    EXPECT_EQ(tidy(block.body), tidy(shown));
    ++rendered;
  }
  EXPECT_GE(rendered, 6);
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

// Runs a calling example beside the generated file; its `html` must be a page.
TEST(DocsTest, ItsCallingCodeRuns) {
  static const std::regex header(R"((?://|#) run: (\w+))");
  int ran = 0;
  for (const Block& block : guide_blocks()) {
    std::smatch match;
    if (!std::regex_match(block.header, match, header)) continue;
    const std::string target = match[1].str();
    SCOPED_TRACE("line " + std::to_string(block.line) + ", " + target);
    const auto& files = generated_files();
    ASSERT_TRUE(files.count(target));
    run_support::TempDir dir;
    run_support::ProcessResult result;
    if (target == "typescript") {
      run_support::write_file(dir.path() / "pages.ts", files.at(target));
      run_support::write_file(dir.path() / "caller.ts", block.body + "console.log(html);\n");
      run_support::write_file(dir.path() / "package.json", R"({"type": "module"})");
      const auto built = run_support::emit_typescript(dir.path(), {"caller.ts"}).process;
      ASSERT_EQ(built.status, 0) << built.out << built.err;
      result = run_support::run_process({"node", "caller.js"}, dir.path());
    } else if (target == "python") {
      run_support::write_file(dir.path() / "pages.py", files.at(target));
      run_support::write_file(dir.path() / "caller.py", block.body + "print(html)\n");
      result = run_support::run_process({"python3", "caller.py"}, dir.path());
    } else if (target == "go") {
      run_support::write_file(dir.path() / "pages.go", files.at(target));
      run_support::write_file(dir.path() / "go.mod", "module caller\n\ngo 1.19\n");
      run_support::write_file(dir.path() / "main.go",
                              "package main\n\nimport \"fmt\"\n\nfunc main() {\n" + block.body + "fmt.Print(html)\n}\n");
      result = run_support::run_process({"go", "run", "."}, dir.path(), go_python_run::go_env());
    } else {
      FAIL() << "no way to run " << target;
    }
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.rfind("<!DOCTYPE html>", 0), 0u) << result.out;
    ++ran;
  }
  EXPECT_EQ(ran, 3);
}

}  // namespace
}  // namespace e2e
