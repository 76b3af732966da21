#include "cli/compile.hpp"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <fstream>
#include <stdexcept>

#include "ir/ast.hpp"
#include "project/targets.hpp"
#include "tailwind/compile_cache.hpp"
#include "support/test_support.hpp"

namespace cli::compile {
namespace compile_test {
namespace {

namespace fs = std::filesystem;

// The fault: the summary listed the Python name for every target.
TEST(CompileTest, EachTargetNamesEntrypointsAsItsFileExportsThem) {
  struct Case {
    std::string target;
    std::string name;
    std::string exported;
  };
  const Case cases[] = {
      {"javascript", "user-list-page", "userListPage"}, {"typescript", "user-list-page", "userListPage"},
      {"python", "user-list-page", "user_list_page"},   {"go", "user-list-page", "UserListPage"},
      {"javascript", "page", "page"},                   {"go", "page", "Page"},
      {"python", "caf\xC3\xA9-page", "caf\xC3\xA9_page"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.name);
    const generators::Generator* row = generators::find(generators::builtin(), c.target);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->export_name(c.name), c.exported);
  }
}

TEST(CompileTest, ExecuteLeavesTheLastPhaseOpen) {
  fs::path dir = test_support::make_temp_dir("compile-test");
  std::ofstream(dir / "kiv.toml") << "[target.typescript]\noutput = \"gen/views.ts\"\n";
  fs::create_directories(dir / "admin");
  std::ofstream(dir / "admin/users.kiv") << "<user-list entrypoint {names: Array[String]}>\n"
                                            "  <for {name in names}><p>{name}</p></for>\n</user-list>\n";
  auto root = project::ProjectRoot::from(dir);
  ASSERT_TRUE(root.ok());
  auto result = execute(root.value());
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result->entrypoint_names, std::vector<std::string>{"userList"});
  std::vector<std::string> closed;
  for (const auto& phase : result->timing.phases()) closed.push_back(phase.name);
  EXPECT_EQ(closed, (std::vector<std::string>{"tailwind", "compiling", "compiling to IR", "transpiling to ts"}));
  (void)result->timing.render();
  EXPECT_EQ(result->timing.phases().back().name, "writing output");
  EXPECT_NE(test_support::read_file(dir / "gen/views.ts"), "");
  // Without a configured input the default one is written to the
  // project's own directory in the user's cache.
  EXPECT_EQ(test_support::read_file(tailwind::project_cache_dir(tailwind::user_cache_dir(), dir) /
                                    tailwind::DEFAULT_INPUT_FILE),
            "@import \"tailwindcss\";");
  fs::remove_all(dir);
}

// A target that lists its entrypoints one a line, with a greeting it reads
// from its own kiv.toml key.
base::Result<std::string> list_entrypoints(const project::TargetSettings& settings,
                                             const std::vector<ir::IrEntrypoint>& entrypoints) {
  std::string out = settings.package + "\n";
  for (const auto& entrypoint : entrypoints) out += entrypoint.name + "\n";
  return out;
}

// How often a kiv.toml naming the plain target has been read: the reader
// runs a target's check once per read.
int plain_reads = 0;

std::optional<project::ConfigError> count_plain_read(const project::TargetSettings&) {
  ++plain_reads;
  return std::nullopt;
}

project::TargetTable with_plain_target() {
  project::TargetTable table = project::TargetTable::builtin();
  auto fields = project::config::common_target_fields();
  fields.push_back({"greeting", true, false, &project::TargetSettings::package});
  table.add({"plain", "Plain", "PlainTargetConfig", fields, count_plain_read, {"frontend.txt", {}, "hello"}});
  return table;
}

std::vector<generators::Generator> with_plain_generator() {
  std::vector<generators::Generator> list(generators::builtin().begin(), generators::builtin().end());
  list.push_back({"plain", "transpiling to plain", list_entrypoints, [](std::string_view name) {
                    return "plain " + std::string(name);
                  }});
  return list;
}

TEST(CompileTest, EveryBuiltInTargetHasAGenerator) {
  for (const project::Target& target : project::TargetTable::builtin()) {
    SCOPED_TRACE(target.name);
    const generators::Generator* generator = generators::find(generators::builtin(), target.name);
    ASSERT_NE(generator, nullptr);
    EXPECT_TRUE(generator->phase.starts_with("transpiling to ")) << generator->phase;
  }
  EXPECT_EQ(generators::builtin().size(), project::TargetTable::builtin().size());
}

TEST(CompileTest, ATargetAddedToTheTableWithItsGeneratorIsReadAndCompiled) {
  const project::TargetTable table = with_plain_target();
  const std::vector<generators::Generator> generators = with_plain_generator();
  test_support::TempDir dir("plain-target");
  std::ofstream(dir.path() / "kiv.toml") << "[target.plain]\noutput = \"out/pages.txt\"\ngreeting = \"hi\"\n";
  std::ofstream(dir.path() / "index.kiv") << "<page-a entrypoint>a</page-a>\n<page-b entrypoint>b</page-b>\n";
  auto root = project::ProjectRoot::from(dir.path());
  ASSERT_TRUE(root.ok());

  // The built-in table does not know the target.
  auto unknown = execute(root.value());
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(unknown.error().report().find("unknown field `plain`, expected one of `javascript`, `typescript`, "
                                           "`python`, `go`"),
            std::string::npos)
      << unknown.error().report();

  // The fault: compile read and parsed kiv.toml again for each step that
  // needed it (the output emptied, the Tailwind input, the output written).
  plain_reads = 0;
  auto result = execute(root.value(), table, generators);
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(plain_reads, 1);
  EXPECT_EQ(result->entrypoint_names, (std::vector<std::string>{"plain page-a", "plain page-b"}));
  EXPECT_EQ(result->timing.phases().back().name, "transpiling to plain");
  EXPECT_EQ(test_support::read_file(dir.path() / "out/pages.txt"), "hi\npage-a\npage-b\n");

  // Its record is named in type errors, its fields are required as declared,
  // and it counts among the targets of the array form.
  struct Case {
    std::string_view toml;
    std::string_view message;
  };
  const Case cases[] = {
      {"[target.plain]\noutput = \"a\"\n", "missing field `greeting`"},
      {"[target]\nplain = 1\n", "invalid type: integer `1`, expected struct PlainTargetConfig"},
      {"target = []\n", "invalid length 0, expected struct TargetSection with 5 elements"},
      {"[target.plain]\noutput = \"a\"\ngreeting = \"\"\n[target.go]\noutput = \"b\"\npackage = \"main\"\n",
       "Multiple targets defined ([\"go\", \"plain\"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.toml);
    auto read = project::KivConfig::read(c.toml, table);
    ASSERT_FALSE(read.ok());
    EXPECT_NE(read.error().message().find(c.message), std::string::npos) << read.error().message();
  }

  // What `init` would write for it reads back the same.
  project::KivConfig initial;
  initial.target.configured.push_back({"plain", table.find("plain")->init_settings});
  const std::string text = initial.to_toml_string(table);
  EXPECT_EQ(text, "[css]\n\n[target.plain]\noutput = \"frontend.txt\"\ncompile_and_run = []\ngreeting = \"hello\"\n");
  auto again = project::KivConfig::read(text, table);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(again.value(), initial);
}

// The fault: the excerpts of every module were gathered into one message
// and printed only at the end, so memory grew with the number of errors.
// Reported as made, each excerpt reaches the sink on its own, and the bytes
// are those the gathered error prints as.
TEST(CompileTest, ACheckFailureIsReportedOneExcerptAtATime) {
  test_support::TempDir dir("streamed-errors");
  std::ofstream(dir.path() / "kiv.toml") << "[target.javascript]\noutput = \"out/frontend.js\"\n";
  std::string many = "<many-errors>";
  for (int i = 0; i < 70; ++i) many += "{1 + \"x\"}";
  std::ofstream(dir.path() / "b.kiv") << many << "</many-errors>\n";
  std::ofstream(dir.path() / "a.kiv") << "<a-a>\n  <p>{true + 1}</p>\n</a-a>\n";
  auto root = project::ProjectRoot::from(dir.path());
  ASSERT_TRUE(root.ok());

  auto gathered = execute(root.value());
  ASSERT_FALSE(gathered.ok());
  EXPECT_FALSE(gathered.error().reported());

  std::vector<std::string> pieces;
  auto streamed = execute(root.value(), [&pieces](std::string_view text) { pieces.emplace_back(text); });
  ASSERT_FALSE(streamed.ok());
  EXPECT_TRUE(streamed.error().reported());
  std::string joined;
  std::size_t excerpts = 0;
  for (const auto& piece : pieces) {
    joined += piece;
    std::size_t in_piece = 0;
    for (std::size_t at = piece.find("error: "); at != std::string::npos; at = piece.find("error: ", at + 1)) {
      ++in_piece;
    }
    EXPECT_LE(in_piece, 1u) << piece;
    excerpts += in_piece;
  }
  // One error of a.kiv, the first 50 of b.kiv and the count of the rest.
  EXPECT_EQ(excerpts, 51u);
  EXPECT_NE(joined.find("\n… and 20 more errors\n"), std::string::npos) << joined;
  EXPECT_EQ(joined, gathered.error().report());
}

// A JavaScript project of one module, a.kiv, with its root and settings.
struct OneModule {
  OneModule(const fs::path& dir, std::string_view module)
      : root(written(dir, module)), config(root.load_config(project::TargetTable::builtin()).value()) {}
  static project::ProjectRoot written(const fs::path& dir, std::string_view module) {
    std::ofstream(dir / "kiv.toml") << "[target.javascript]\noutput = \"out/frontend.js\"\n";
    std::ofstream(dir / "a.kiv") << module;
    return project::ProjectRoot::from(dir).value();
  }
  project::ProjectRoot root;
  project::KivConfig config;
};

// The fault: the CSS tool ran to its end (minutes on a large module) before
// the modules were checked. It runs beside the check, which ends it.
TEST(CompileTest, AFailedCheckEndsTheCssRunningBesideIt) {
  test_support::TempDir dir("css-beside-check");
  const OneModule project(dir.path(), "<a-a>\n  <p>{true + 1}</p>\n</a-a>\n");
  std::atomic<bool> cancelled = false;
  // A build that lasts until it is told to end, or a minute.
  CssBuilder endless = [&](const std::optional<fs::path>&,
                           const process::Cancel& cancel) -> base::Result<std::string> {
    pollfd p{cancel.fd(), POLLIN, 0};
    cancelled = ::poll(&p, 1, 60000) == 1;
    return std::string();
  };
  auto compiled = execute(project.root, project.config, generators::builtin(), endless);
  ASSERT_FALSE(compiled.ok());
  EXPECT_NE(compiled.error().message().find("Compilation failed:"), std::string::npos) << compiled.error().message();
  EXPECT_TRUE(cancelled);
}

// The fault: what the CSS build threw on its own thread ended the process
// instead of reaching the command's own report.
TEST(CompileTest, WhatTheCssBuildThrowsReachesTheCaller) {
  test_support::TempDir dir("css-throws");
  const OneModule project(dir.path(), "<a-a entrypoint>\n  <p>hi</p>\n</a-a>\n");
  CssBuilder throwing = [](const std::optional<fs::path>&, const process::Cancel&) -> base::Result<std::string> {
    throw std::runtime_error("no room for the CSS");
  };
  EXPECT_THROW(
      {
        try {
          (void)execute(project.root, project.config, generators::builtin(), throwing);
        } catch (const std::runtime_error& thrown) {
          EXPECT_STREQ(thrown.what(), "no room for the CSS");
          throw;
        }
      },
      std::runtime_error);
}

// What the CSS run fails with is the compile's error once the check passes.
TEST(CompileTest, TheCssRunsErrorEndsACheckedCompile) {
  test_support::TempDir dir("css-error");
  const OneModule project(dir.path(), "<a-a entrypoint>\n  <p>hi</p>\n</a-a>\n");
  CssBuilder failing = [](const std::optional<fs::path>&, const process::Cancel&) -> base::Result<std::string> {
    return base::CommandError("Tailwind CSS failed: nope");
  };
  auto compiled = execute(project.root, project.config, generators::builtin(), failing);
  ASSERT_FALSE(compiled.ok());
  EXPECT_EQ(compiled.error().message(), "Tailwind CSS failed: nope");
  EXPECT_EQ(test_support::read_file(dir.path() / "out/frontend.js"), "");
}

}  // namespace
}  // namespace compile_test
}  // namespace cli::compile
