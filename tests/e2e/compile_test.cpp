// `kiv compile`, end to end: the summary, the excerpts of language errors,
// configuration errors and the output file's guarded writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

#include "tailwind/compile_cache.hpp"
#include "e2e/run_kiv.hpp"
#include "ir/inliner.hpp"
#include "project/deep_path.hpp"
#include "support/test_support.hpp"

namespace e2e {
namespace compile_test {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

const char* const JS_TARGET = "[target.javascript]\noutput = \"out/frontend.js\"\n";

// The standard output of a successful compile without the timing table:
// header, then the exported names or the notice.
std::string summary_prefix(const std::vector<std::string>& names) {
  std::string out = "\n\n";
  if (names.empty()) {
    out += "  ⚠ No entrypoint components found\n  Add 'entrypoint' attribute to components you want to export\n";
  } else {
    out += "  exported\n\n";
    for (const auto& name : names) out += "    " + name + "()\n";
  }
  return out;
}

// Checks the header line and returns what follows it.
std::string after_header(const std::string& out) {
  std::smatch match;
  static const std::regex header("^\n  kiv \\| compiled in [0-9]+ ms\n");
  EXPECT_TRUE(std::regex_search(out, match, header)) << out;
  return match.empty() ? out : match.suffix().str();
}

// Every line of the timing table: "  <phase padded to 20> <bar> <ms>ms".
void expect_table(const std::string& table, const std::string& transpile_phase) {
  if (table == "\n") return;  // every phase under one millisecond
  static const std::regex line("  ([a-zA-Z ]+?) +(?:━)+ *[0-9]+ms");
  std::vector<std::string> phases;
  std::size_t start = 1;  // after the table's leading empty line
  ASSERT_EQ(table.substr(0, 1), "\n");
  while (start < table.size()) {
    std::size_t end = table.find('\n', start);
    std::string text = table.substr(start, end - start);
    start = end + 1;
    if (text.empty()) break;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, line)) << text;
    phases.push_back(match[1]);
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"tailwind", "compiling", "compiling to IR", transpile_phase,
                                              "writing output"}));
  EXPECT_EQ(table.substr(table.size() - 2), "\n\n");
}

class CompileEndToEndTest : public ::testing::Test {
 protected:
  void TearDown() override { deep_path::remove_tree(root()); }
  TempDir dir_;
  const fs::path& root() { return dir_.path(); }
  KivRun compile(const fs::path& dir = {}) {
    return run_kiv({"compile", "--projectdir", (dir.empty() ? root() : dir).native()}, "/");
  }
};

TEST_F(CompileEndToEndTest, ExampleProjectForEveryTarget) {
  struct Case {
    std::string table;
    std::string file;
    std::string phase;
    // As the generated file exports them.
    std::vector<std::string> names;
  };
  const std::vector<std::string> camel{"aboutPage", "catalogPage"};
  const Case cases[] = {
      {"[target.javascript]\noutput = \"gen/frontend.js\"\n", "gen/frontend.js", "transpiling to js", camel},
      {"[target.typescript]\noutput = \"gen/frontend.ts\"\n", "gen/frontend.ts", "transpiling to ts", camel},
      {"[target.python]\noutput = \"gen/frontend.py\"\n", "gen/frontend.py", "transpiling to python",
       {"about_page", "catalog_page"}},
      {"[target.go]\noutput = \"gen/frontend.go\"\npackage = \"views\"\n", "gen/frontend.go", "transpiling to go",
       {"AboutPage", "CatalogPage"}},
  };
  fs::copy(test_support::source_dir() / "examples/storefront", root(), fs::copy_options::recursive);
  fs::remove_all(root() / "generated");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase);
    write(root() / "kiv.toml", c.table);
    KivRun run = compile();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::string rest = after_header(run.out);
    std::string prefix = summary_prefix(c.names);
    ASSERT_EQ(rest.substr(0, prefix.size()), prefix);
    expect_table(rest.substr(prefix.size()), c.phase);
    std::string generated = test_support::read_file(root() / c.file);
    EXPECT_NE(generated.find("catalog"), std::string::npos) << generated;
    for (const auto& name : c.names) {
      const std::string defined = c.phase == "transpiling to go"       ? "func " + name + "("
                                  : c.phase == "transpiling to python" ? "def " + name + "("
                                                                       : name + ": (";
      EXPECT_NE(generated.find(defined), std::string::npos) << defined;
    }
    if (c.phase == "transpiling to go") {
      EXPECT_NE(generated.find("package views"), std::string::npos);
    }
  }
}

TEST_F(CompileEndToEndTest, NoEntrypointsIsANotice) {
  write(root() / "kiv.toml", JS_TARGET);
  write(root() / "components/card.kiv", "<my-card {title: String}>\n  <h2>{title}</h2>\n</my-card>\n");
  KivRun run = compile();
  ASSERT_EQ(run.status, 0) << run.err;
  std::string rest = after_header(run.out);
  std::string prefix = summary_prefix({});
  ASSERT_EQ(rest.substr(0, prefix.size()), prefix);
  expect_table(rest.substr(prefix.size()), "transpiling to js");
}

TEST_F(CompileEndToEndTest, ParseErrorsComeAloneAndEmptyTheOutput) {
  write(root() / "kiv.toml", JS_TARGET);
  write(root() / "out/frontend.js", "stale code");
  write(root() / "index.kiv", "<main-page entrypoint {count: Int}>\n  <p>{count + \"x\"}</p>\n</main-page>\n");
  write(root() / "sub/broken.kiv", "<a-b>\n\t<div>\n</a-b>\n");
  KivRun run = compile();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "Error: Compilation failed:\n"
            "error: Unclosed <div>\n"
            "  --> sub/broken.kiv (line 2, col 3)\n"
            "1 | <a-b>\n"
            "2 |     <div>\n"
            "  |      ^^^\n"
            "\n");
  EXPECT_EQ(test_support::read_file(root() / "out/frontend.js"), "");

  // Without the parse error the type error is shown.
  fs::remove(root() / "sub/broken.kiv");
  KivRun typed = compile();
  EXPECT_EQ(typed.status, 1);
  EXPECT_EQ(typed.err,
            "Error: Compilation failed:\n"
            "error: Cannot add values of incompatible types: Int + String\n"
            "  --> index.kiv (line 2, col 7)\n"
            "1 | <main-page entrypoint {count: Int}>\n"
            "2 |   <p>{count + \"x\"}</p>\n"
            "  |       ^^^^^^^^^^^\n"
            "\n");
}

TEST_F(CompileEndToEndTest, ErrorsOfSeveralModulesAreJoinedInNameOrder) {
  write(root() / "kiv.toml", JS_TARGET);
  write(root() / "b.kiv", "<b-b>\n  <p>\n</b-b>\n");
  write(root() / "a.kiv", "<a-a>\n  <i>\n</a-a>\n");
  KivRun run = compile();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "Error: Compilation failed:\n"
            "error: Unclosed <i>\n"
            "  --> a.kiv (line 2, col 4)\n"
            "1 | <a-a>\n"
            "2 |   <i>\n"
            "  |    ^\n"
            "\n"
            "error: Unclosed <p>\n"
            "  --> b.kiv (line 2, col 4)\n"
            "1 | <b-b>\n"
            "2 |   <p>\n"
            "  |    ^\n"
            "\n");
}

TEST_F(CompileEndToEndTest, NoModulesLeavesAnEmptyOutputFile) {
  write(root() / "kiv.toml", JS_TARGET);
  write(root() / "node_modules/pkg/ignored.kiv", "<x-y></x-y>\n");
  KivRun run = compile();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: No .kiv files found in project\n");
  EXPECT_TRUE(fs::exists(root() / "out/frontend.js"));
  EXPECT_EQ(test_support::read_file(root() / "out/frontend.js"), "");
}

TEST_F(CompileEndToEndTest, ConfigurationErrors) {
  const std::string config_path = "\"" + (root() / "kiv.toml").native() + "\"";
  struct Case {
    std::string toml;
    std::string err;
  };
  const Case cases[] = {
      {"[target]\n", "Error: Failed to parse kiv.toml at " + config_path +
                         "\n\nCaused by:\n    No targets defined in kiv.toml. Please add a target section (e.g., "
                         "[target.typescript])\n"},
      {"[target.go]\noutput = \"a.go\"\n", "Error: Failed to parse kiv.toml at " + config_path +
                                                "\n\nCaused by:\n    TOML parse error at line 1, column 1\n      |\n    "
                                                "1 | [target.go]\n      | ^^^^^^^^^^^\n    missing field `package`\n"},
  };
  write(root() / "index.kiv", "<main-page entrypoint></main-page>\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.toml);
    write(root() / "kiv.toml", c.toml);
    KivRun run = compile();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

TEST_F(CompileEndToEndTest, RefusesAnOutputThatIsAModuleOrTheConfiguration) {
  const std::string page = "<main-page entrypoint></main-page>\n";
  write(root() / "index.kiv", page);
  const std::string to_module = "[target.javascript]\noutput = \"index.kiv\"\n";
  write(root() / "kiv.toml", to_module);
  KivRun module = compile();
  EXPECT_EQ(module.status, 1);
  EXPECT_EQ(module.err, "Error: Refusing to write the output to \"" + (root() / "index.kiv").native() +
                            "\": it is a .kiv module\n");
  EXPECT_EQ(test_support::read_file(root() / "index.kiv"), page);

  const std::string to_config = "[target.javascript]\noutput = \"./kiv.toml\"\n";
  write(root() / "kiv.toml", to_config);
  KivRun config = compile();
  EXPECT_EQ(config.status, 1);
  EXPECT_EQ(config.err, "Error: Refusing to write the output to \"" + (root() / "./kiv.toml").native() +
                            "\": it is the project's kiv.toml\n");
  EXPECT_EQ(test_support::read_file(root() / "kiv.toml"), to_config);
}

// Fault: pages made deep by components ended the compile with SIGSEGV.
// Within the bound they compile; beyond it the compile names the entrypoint
// and the bound.
TEST_F(CompileEndToEndTest, DeepPagesCompileOrAreRefusedWithoutCrashing) {
  write(root() / "kiv.toml", JS_TARGET);
  std::string page = "<wrap-box><div><slot-default /></div></wrap-box>\n<deep-page entrypoint>";
  for (int i = 0; i < 150; ++i) page += "<wrap-box>";
  page += "x";
  for (int i = 0; i < 150; ++i) page += "</wrap-box>";
  write(root() / "index.kiv", page + "</deep-page>\n");
  KivRun wrapped = compile();
  EXPECT_EQ(wrapped.status, 0) << wrapped.err;
  EXPECT_NE(test_support::read_file(root() / "out/frontend.js").find("deepPage"), std::string::npos);

  // A chain of components, each in its own module.
  fs::remove(root() / "index.kiv");
  const int chain = 4000;
  for (int i = 0; i < chain; ++i) {
    std::string text;
    if (i + 1 < chain) text += "<import component=\"link-" + std::to_string(i + 1) + "\" from=\"@/chain/m" + std::to_string(i + 1) + "\">\n";
    text += "<link-" + std::to_string(i) + ">";
    if (i + 1 < chain) text += "<link-" + std::to_string(i + 1) + " />";
    text += "</link-" + std::to_string(i) + ">\n";
    write(root() / "chain" / ("m" + std::to_string(i) + ".kiv"), text);
  }
  write(root() / "index.kiv", "<import component=\"link-0\" from=\"@/chain/m0\">\n<chain-page entrypoint><link-0 /></chain-page>\n");
  KivRun chained = compile();
  EXPECT_EQ(chained.status, 1);
  EXPECT_EQ(chained.err,
            "Error: Entrypoint 'chain-page' nests more than 512 levels deep once its components are inlined\n");
}

// Fault: an import cycle between components crashed the project's renders;
// the compile reports it as a language error, never with a signal.
TEST_F(CompileEndToEndTest, ComponentsIncludingEachOtherAreAnError) {
  write(root() / "kiv.toml", JS_TARGET);
  write(root() / "index.kiv",
        "<import component=\"b-box\" from=\"@/b\">\n<a-box><p><b-box /></p></a-box>\n"
        "<main-page entrypoint><a-box /></main-page>\n");
  write(root() / "b.kiv", "<import component=\"a-box\" from=\"@/index\">\n<b-box><a-box /></b-box>\n");
  KivRun run = compile();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("Error: Compilation failed:\nerror: Import cycle: ", 0), 0u) << run.err;
}

TEST_F(CompileEndToEndTest, FindsTheRootUpwardsFromTheWorkingDirectory) {
  write(root() / "kiv.toml", JS_TARGET);
  write(root() / "pages/deep/home.kiv", "<home-page entrypoint></home-page>\n");
  KivRun run = run_kiv({"compile"}, root() / "pages/deep");
  ASSERT_EQ(run.status, 0) << run.err;
  std::string rest = after_header(run.out);
  EXPECT_EQ(rest.substr(0, summary_prefix({"homePage"}).size()), summary_prefix({"homePage"}));
  EXPECT_TRUE(fs::exists(root() / "out/frontend.js"));
}

// The fault: an output naming the Tailwind input overwrote the user's stylesheet.
TEST_F(CompileEndToEndTest, RefusesAnOutputThatIsTheTailwindInput) {
  const std::string stylesheet = "@import \"tailwindcss\";\n@utility brand { color: teal; }\n";
  write(root() / "styles/app.css", stylesheet);
  write(root() / "index.kiv", "<main-page entrypoint></main-page>\n");
  write(root() / "kiv.toml",
        "[css.tailwind]\ninput = \"styles/app.css\"\n[target.javascript]\noutput = \"./styles/app.css\"\n");
  KivRun run = compile();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: Refusing to write the output to \"" + (root() / "./styles/app.css").native() +
                         "\": it is the project's Tailwind input\n");
  EXPECT_EQ(test_support::read_file(root() / "styles/app.css"), stylesheet);
}

// The fault: a project in a directory called build or target loaded no module.
TEST_F(CompileEndToEndTest, ProjectInADirectoryNamedLikeASkippedOneLoadsItsModules) {
  for (std::string_view name : {"build", "target"}) {
    SCOPED_TRACE(name);
    const fs::path project = root() / name;
    write(project / "kiv.toml", JS_TARGET);
    write(project / "index.kiv", "<main-page entrypoint></main-page>\n");
    write(project / "target/ignored.kiv", "<broken");
    KivRun run = compile(project);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::string rest = after_header(run.out);
    EXPECT_EQ(rest.substr(0, summary_prefix({"mainPage"}).size()), summary_prefix({"mainPage"}));
  }
}

// The fault: modules too deep to examine were skipped without a word.
TEST_F(CompileEndToEndTest, AModulePathTooLongToExamineIsReported) {
  write(root() / "kiv.toml", JS_TARGET);
  write(root() / "index.kiv", "<main-page entrypoint></main-page>\n");
  fs::path deep =
      deep_path::make_too_long_path(root(), "pages", "<deep-page entrypoint></deep-page>\n", /*as_directory=*/true);
  KivRun run = compile();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: Failed to read metadata of \"" + deep.native() +
                         "\"\n\nCaused by:\n    File name too long (os error 36)\n");
}

// The fault: editor lock links and system debris failed every compile.
TEST_F(CompileEndToEndTest, DotFilesAreNotModules) {
  write(root() / "kiv.toml", JS_TARGET);
  write(root() / "index.kiv", "<main-page entrypoint></main-page>\n");
  fs::create_symlink("user@host.4242:1700000000", root() / ".#index.kiv");
  write(root() / "._index.kiv", std::string("\x00\x05\x16\x07\x00\x02", 6));
  write(root() / "pages/.#draft.kiv", "<unfinished");
  KivRun run = compile();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::string rest = after_header(run.out);
  EXPECT_EQ(rest.substr(0, summary_prefix({"mainPage"}).size()), summary_prefix({"mainPage"}));
}

// The fault: a module that was a FIFO blocked the compile forever, and a
// link to a device was read until memory ran out.
TEST_F(CompileEndToEndTest, ModulesThatAreNotRegularFilesAreRefused) {
  write(root() / "kiv.toml", JS_TARGET);
  write(root() / "index.kiv", "<main-page entrypoint></main-page>\n");
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"pipe.kiv", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"zero.kiv", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path module = root() / c.name;
    c.make(module);
    KivRun run = compile();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: Failed to read file \"" + module.native() + "\"\n\nCaused by:\n    \"" +
                           module.native() + "\" is not a regular file\n");
    fs::remove(module);
  }
}

// The fault: a FIFO anywhere in the project, whatever its name, held the
// CSS tool, and with it the compile, forever: it opened every entry below
// the project that is neither a directory nor a regular file. Should it
// open one again, the run lets it go after a while by opening the FIFOs
// for writing, and the test fails instead of hanging.
TEST_F(CompileEndToEndTest, FifosInTheProjectHoldNothingUpAndChangeNoCss) {
  fs::copy(test_support::source_dir() / "examples/storefront", root(), fs::copy_options::recursive);
  fs::remove_all(root() / "generated");
  KivRun plain = compile();
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string expected = test_support::read_file(root() / "generated/frontend.js");
  ASSERT_NE(expected.find(".font-semibold{"), std::string::npos) << "the CSS holds the modules' classes";

  // Beside the modules, in a directory of modules, below one, and where
  // no module is.
  const std::vector<fs::path> fifos = {root() / "pipe", root() / "pages/pipe", root() / "components/layout/pipe",
                                       root() / "assets/pipe.css"};
  fs::create_directories(root() / "assets");
  for (const auto& fifo : fifos) ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << fifo;
  const auto started = std::chrono::steady_clock::now();
  bool released = false;
  KivRun run = run_kiv({"compile", "--projectdir", root().native()}, "/", false, [&](const KivRun&) {
    if (std::chrono::steady_clock::now() - started < std::chrono::seconds(30)) return;
    for (const auto& fifo : fifos) {
      // Succeeds only while a reader waits: its read then ends.
      int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        released = true;
        ::close(fd);
      }
    }
  });
  EXPECT_FALSE(released) << "a FIFO held the compile for 30 seconds";
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(test_support::read_file(root() / "generated/frontend.js"), expected);

  // A FIFO named like a module is refused as before.
  const fs::path module = root() / "pages/x.kiv";
  ASSERT_EQ(::mkfifo(module.c_str(), 0600), 0);
  KivRun refused = compile();
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "Error: Failed to read file \"" + module.native() + "\"\n\nCaused by:\n    \"" +
                             module.native() + "\" is not a regular file\n");
}

// The fault: a small module whose components each use the next one twice
// made a page that grew until memory ran out.
/// A module of the components box-a to box-`last`, each using the next one
/// twice, the last holding `leaf`, and the entrypoint big-page of box-a and
/// `after` it. A component is defined before its uses: the leaf first.
std::string doubling_boxes(char last, const std::string& leaf, const std::string& after = "") {
  std::string module = std::string("<box-") + last + ">" + leaf + "</box-" + last + ">\n";
  for (char level = static_cast<char>(last - 1); level >= 'a'; --level) {
    const std::string name = std::string("box-") + level, next = std::string("box-") + char(level + 1);
    module += "<" + name + "><" + next + " /><" + next + " /></" + name + ">\n";
  }
  return module + "<big-page entrypoint><box-a />" + after + "</big-page>\n";
}

TEST_F(CompileEndToEndTest, APageThatGrowsExponentiallyIsRefused) {
  write(root() / "kiv.toml", JS_TARGET);
  write(root() / "index.kiv", doubling_boxes('h', std::string(1 << 20, 'x')));
  KivRun run = compile();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "Error: Entrypoint 'big-page' is too large once its components are inlined: more than 67108864 bytes "
            "of text; component 'index/box-h' is used 65 times\n");
}

// The fault: a page of very long expressions took gigabytes in every
// target and compiled. Its operands and operators are counted, and one past
// the page's budget is refused, the same in every target. (A page at the
// budget takes about a minute to compile in a debug build: bench_memory
// compiles one in every target.)
TEST_F(CompileEndToEndTest, APageOverItsOperandBudgetIsRefusedInEveryTarget) {
  // 256 uses of a leaf holding one condition of `leaf_nodes` operands and
  // operators (a balanced && tree of `true`s: one node per operand and one
  // per operator) make exactly the budget; one more condition passes it.
  constexpr std::size_t uses = 256;
  static_assert(ir::max_page_operands % uses == 0);
  constexpr std::size_t leaf_nodes = ir::max_page_operands / uses;
  static_assert(leaf_nodes % 2 == 1);
  const std::function<std::string(std::size_t)> tree = [&](std::size_t operands) -> std::string {
    if (operands == 1) return "true";
    return "(" + tree(operands / 2) + " && " + tree(operands - operands / 2) + ")";
  };
  write(root() / "index.kiv",
        doubling_boxes('i', "<if {" + tree((leaf_nodes + 1) / 2) + "}>y</if>", "<if {true}>z</if>"));
  const char* const targets[] = {
      "[target.javascript]\noutput = \"out/frontend.js\"\n",
      "[target.typescript]\noutput = \"out/frontend.ts\"\n",
      "[target.python]\noutput = \"out/frontend.py\"\n",
      "[target.go]\noutput = \"out/frontend.go\"\npackage = \"views\"\n",
  };
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    write(root() / "kiv.toml", target);
    KivRun run = compile();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "Error: Entrypoint 'big-page' is too large once its components are inlined: more than 4000000 operands "
              "and operators; component 'index/box-i' is used 256 times\n");
  }
}

// The fault: the thread count could not be set; a bad one must be refused
// by name rather than ignored.
TEST_F(CompileEndToEndTest, JobsSettingSetsTheThreadsOrIsRefused) {
  write(root() / "kiv.toml", JS_TARGET);
  write(root() / "index.kiv", "<main-page entrypoint><p>hi</p></main-page>\n");
  struct Case {
    const char* jobs;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"1", 0, ""},
      {"3", 0, ""},
      {"0", 1, "Error: KIV_JOBS must be a whole number of threads from 1 to 256, not '0'\n"},
      {"abc", 1, "Error: KIV_JOBS must be a whole number of threads from 1 to 256, not 'abc'\n"},
      {"-1", 1, "Error: KIV_JOBS must be a whole number of threads from 1 to 256, not '-1'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.jobs);
    ::setenv("KIV_JOBS", c.jobs, 1);
    KivRun run = compile();
    ::unsetenv("KIV_JOBS");
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    if (c.status != 0) {
      EXPECT_EQ(run.out, "");
    }
  }
}

// The fault: "Error: Is a directory (os error 21)" named no file.
TEST_F(CompileEndToEndTest, WriteErrorsNameTheOutput) {
  write(root() / "index.kiv", "<main-page entrypoint></main-page>\n");
  fs::create_directories(root() / "out/frontend.js");
  write(root() / "kiv.toml", JS_TARGET);
  KivRun run = compile();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: Failed to write output \"" + (root() / "out/frontend.js").native() +
                         "\"\n\nCaused by:\n    Is a directory (os error 21)\n");
}

// The fault: a package clause Go cannot compile was accepted.
TEST_F(CompileEndToEndTest, RefusesAnInvalidGoPackage) {
  write(root() / "index.kiv", "<main-page entrypoint></main-page>\n");
  const std::string config_path = "\"" + (root() / "kiv.toml").native() + "\"";
  struct Case {
    std::string package;
    std::string problem;
  };
  const Case cases[] = {
      {"", "it is empty"},
      {"my-pkg", "it is not a Go identifier (a letter or underscore, then letters, digits and underscores)"},
      {"func", "it is a Go keyword"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.package);
    write(root() / "kiv.toml", "[target.go]\noutput = \"gen/views.go\"\npackage = \"" + c.package + "\"\n");
    KivRun run = compile();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: Failed to parse kiv.toml at " + config_path +
                           "\n\nCaused by:\n    Invalid Go package name \"" + c.package + "\" in [target.go]: " +
                           c.problem + "\n");
    EXPECT_FALSE(fs::exists(root() / "gen/views.go"));
  }
}

// The fault: two render functions of one Go name gave a file that does not
// build; the command now refuses it and leaves the output empty.
TEST_F(CompileEndToEndTest, RefusesEntrypointsWhoseGoNamesMeet) {
  write(root() / "kiv.toml", "[target.go]\noutput = \"gen/views.go\"\npackage = \"views\"\n");
  write(root() / "index.kiv",
        "<hello-world entrypoint><p>one</p></hello-world>\n<hello--world entrypoint><p>two</p></hello--world>\n");
  KivRun run = compile();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "Error: The Go name HelloWorld is given to the render function of entrypoint hello-world and to "
            "the render function of entrypoint hello--world\n");
  EXPECT_EQ(test_support::read_file(root() / "gen/views.go"), "");
}

// Sets an environment variable for kiv runs until it goes out of scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The fault: a compile waiting for another one's cache lock said nothing.
// Only a compile of the same project waits, and it names the holder.
TEST_F(CompileEndToEndTest, SaysWhichLockItWaitsFor) {
  write(root() / "kiv.toml", JS_TARGET);
  write(root() / "index.kiv", "<main-page entrypoint></main-page>\n");
  const fs::path dir = tailwind::project_cache_dir(tailwind::user_cache_dir(), root());
  ASSERT_TRUE(tailwind::prepare_cache_dir(dir.parent_path()).ok());
  ASSERT_TRUE(tailwind::prepare_cache_dir(dir).ok());
  auto acquired = tailwind::FileLock::acquire(dir / tailwind::PROJECT_LOCK_FILE);
  ASSERT_TRUE(acquired.ok()) << acquired.error().message();
  std::optional<tailwind::FileLock> held(std::move(acquired).value());

  const std::string notice = std::string(LOCK_WAIT_NOTICE) + "\"" + dir.native() + "\" (another kiv compile, process " +
                             std::to_string(::getpid()) + ", holds it)\n";
  // Released as soon as the notice shows; a run that never says it is
  // released after a generous while, and then fails below.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(50);
  bool told = false;
  KivRun run = run_kiv({"compile", "--projectdir", root().native()}, "/", false, [&](const KivRun& so_far) {
    if (!held) return;
    told = so_far.err.find(notice) != std::string::npos;
    if (told || std::chrono::steady_clock::now() > give_up) held.reset();
  });
  EXPECT_TRUE(told);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_GE(run.lock_waits, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(fs::exists(root() / "out/frontend.js"));
}

// The fault: the cache was one directory in /tmp for every user, so a
// second user could not compile; it is the user's own, wherever the
// environment puts it.
TEST_F(CompileEndToEndTest, EachUsersCacheIsWhereTheirEnvironmentSays) {
  write(root() / "project/kiv.toml", JS_TARGET);
  write(root() / "project/index.kiv", "<main-page entrypoint><p class=\"p-4\">hi</p></main-page>\n");
  struct Case {
    std::string name;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    fs::path cache;
  };
  const Case cases[] = {
      {"xdg", (root() / "xdg").native(), (root() / "ignored").native(), root() / "xdg/kiv"},
      {"home", std::nullopt, (root() / "home").native(), root() / "home/.cache/kiv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedVariable xdg("XDG_CACHE_HOME", c.xdg);
    ScopedVariable home("HOME", c.home);
    KivRun run = compile(root() / "project");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(fs::exists(c.cache / tailwind::cache_file_name())) << c.cache;
    const fs::path own = tailwind::project_cache_dir(c.cache, root() / "project");
    EXPECT_NE(test_support::read_file(own / tailwind::COMPILED_CSS_FILE).find(".p-4{"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(c.cache.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  EXPECT_FALSE(fs::exists(root() / "ignored"));
}

// The fault: with one lock over the whole cache, compiles of different
// projects waited for each other and said so on standard error.
TEST_F(CompileEndToEndTest, TwoProjectsCompileAtOnceWithoutWaiting) {
  // A cache of its own, so that both also meet on the first unpacking.
  ScopedVariable xdg("XDG_CACHE_HOME", (root() / "cache").native());
  const fs::path projects[] = {root() / "one", root() / "two"};
  for (const auto& project : projects) {
    write(project / "kiv.toml", JS_TARGET);
    write(project / "index.kiv", "<main-page entrypoint><p class=\"m-8\">hi</p></main-page>\n");
  }
  KivRun runs[2];
  std::thread other([&] { runs[1] = compile(projects[1]); });
  runs[0] = compile(projects[0]);
  other.join();
  for (const auto& run : runs) {
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.lock_waits, 0);
    EXPECT_EQ(run.err, "");
  }
  for (const auto& project : projects) {
    EXPECT_NE(test_support::read_file(project / "out/frontend.js"), "");
  }
}

// Gives `path` and everything below it to `uid` and `gid`.
void give_away(const fs::path& path, uid_t uid, gid_t gid) {
  ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << path;
  if (!fs::is_directory(fs::symlink_status(path))) return;
  for (const auto& entry : fs::recursive_directory_iterator(path)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), uid, gid), 0) << entry.path();
  }
}

const char* const STYLED_PAGE = "<main-page entrypoint><p class=\"p-4\">hi</p></main-page>\n";

// The fault: a user whose home cannot hold the cache (nobody's
// /nonexistent, the "/" of `docker run --user 1234`, a build sandbox's
// /homeless-shelter) could not compile: "Error: Permission denied (os error
// 13)". They compile, with the tool in their own directory in the
// temporary folder. Run as root, the test is those users; otherwise the
// user itself with a home it cannot write to.
TEST_F(CompileEndToEndTest, UsersWhoseHomeCannotHoldTheCacheCompile) {
  struct Case {
    std::string name;
    uid_t uid;
    gid_t gid;
    std::string home;
  };
  std::vector<Case> cases;
  if (::geteuid() == 0) {
    cases = {{"nobody", 65534, 65534, "/nonexistent"},
             {"docker run --user 1234", 1234, 1234, "/"},
             {"a build sandbox", 30001, 30000, "/homeless-shelter"}};
  } else {
    fs::create_directories(root() / "locked");
    ::chmod((root() / "locked").c_str(), 0555);
    cases = {{"a home the user cannot write to", ::geteuid(), ::getegid(), (root() / "locked/home").native()}};
  }
  // The fault: a relative home put the cache inside the project (97 MB),
  // and the tool was then run by a relative name and failed; the generated
  // file was left empty. It is taken as no home.
  cases.push_back({"a relative home", ::geteuid(), ::getegid(), "relative/dir"});
  ::chmod(root().c_str(), 0755);  // for the users to reach their directories
  const bool slash_cache = fs::exists("/.cache");
  const char* path = std::getenv("PATH");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const fs::path own = root() / ("user-" + std::to_string(i));
    write(own / "project/kiv.toml", JS_TARGET);
    write(own / "project/index.kiv", STYLED_PAGE);
    fs::create_directories(own / "tmp");
    give_away(own, c.uid, c.gid);
    KivUser user{c.uid, c.gid, {{"HOME", c.home}, {"PATH", path != nullptr ? path : "/usr/bin:/bin"},
                                {"TMPDIR", (own / "tmp").native()}}};
    KivRun run = run_kiv_as(user, {"compile"}, own / "project");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(test_support::read_file(own / "project/out/frontend.js").find(".p-4{"), std::string::npos);
    std::vector<std::string> in_project;
    for (const auto& entry : fs::directory_iterator(own / "project")) in_project.push_back(entry.path().filename());
    std::sort(in_project.begin(), in_project.end());
    EXPECT_EQ(in_project, (std::vector<std::string>{"index.kiv", "kiv.toml", "out"}));
    const fs::path cache = own / "tmp" / (".kiv-cache-" + std::to_string(c.uid));
    EXPECT_TRUE(tailwind::is_whole(cache / tailwind::cache_file_name()));
    struct stat st {};
    ASSERT_EQ(::lstat(cache.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.uid);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const fs::path home = fs::path(c.home).is_absolute() ? fs::path(c.home) : own / "project" / c.home;
    EXPECT_FALSE(fs::exists(home / ".cache") && !(c.home == "/" && slash_cache));
  }
}

// The fault: after a crash, a copy of the tool cut short was run, and every
// compile failed, until the user cleared the cache.
TEST_F(CompileEndToEndTest, ACopyOfTheToolCutShortIsUnpackedAgain) {
  ScopedVariable xdg("XDG_CACHE_HOME", (root() / "cache").native());
  write(root() / "project/kiv.toml", JS_TARGET);
  write(root() / "project/index.kiv", STYLED_PAGE);
  ASSERT_EQ(compile(root() / "project").status, 0);
  const fs::path tool = root() / "cache/kiv" / tailwind::cache_file_name();
  const auto size = fs::file_size(tool);
  fs::resize_file(tool, size / 2);
  KivRun run = compile(root() / "project");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(test_support::read_file(root() / "project/out/frontend.js").find(".p-4{"), std::string::npos);
  EXPECT_EQ(fs::file_size(tool), size);
  EXPECT_TRUE(tailwind::is_whole(tool));
}

// The fault: the cache only grew: a directory per project ever compiled,
// and every version of the tool. A compile trims it, once a day.
TEST_F(CompileEndToEndTest, ACompileTrimsTheCacheOnceADay) {
  ScopedVariable xdg("XDG_CACHE_HOME", (root() / "cache").native());
  write(root() / "project/kiv.toml", JS_TARGET);
  write(root() / "project/index.kiv", STYLED_PAGE);
  ASSERT_EQ(compile(root() / "project").status, 0);
  const fs::path cache = root() / "cache/kiv";
  const fs::path gone = cache / tailwind::PROJECTS_DIR / "0123456789abcdef";
  ASSERT_TRUE(tailwind::prepare_cache_dir(gone).ok());
  write(gone / tailwind::PROJECT_ROOT_FILE, (root() / "deleted").native());
  // Older kivs' tools: one named as this one's, one as the earliest named theirs.
  const fs::path old_tools[] = {cache / (std::string(tailwind::CACHE_FILE_PREFIX) + "0ld0ld00"),
                                cache / "tailwindcss-macos-0ld0ld00"};
  for (const auto& old_tool : old_tools) write(old_tool, "an older kiv's tool");
  ASSERT_EQ(compile(root() / "project").status, 0);
  EXPECT_TRUE(fs::exists(gone)) << "trimmed twice in a day";
  for (const auto& old_tool : old_tools) EXPECT_TRUE(fs::exists(old_tool));

  timespec two_days_ago[2];
  ::clock_gettime(CLOCK_REALTIME, &two_days_ago[0]);
  two_days_ago[0].tv_sec -= 2 * 24 * 3600;
  two_days_ago[1] = two_days_ago[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, (cache / tailwind::TRIM_STAMP_FILE).c_str(), two_days_ago, 0), 0);
  KivRun run = compile(root() / "project");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(fs::exists(gone));
  for (const auto& old_tool : old_tools) EXPECT_FALSE(fs::exists(old_tool)) << old_tool;
  EXPECT_TRUE(tailwind::is_whole(cache / tailwind::cache_file_name()));
  EXPECT_TRUE(fs::exists(tailwind::project_cache_dir(cache, root() / "project") / tailwind::COMPILED_CSS_FILE));
}

// The faults: "Error: Permission denied (os error 13)" named no directory;
// then a refusal named only the last directory tried, and offered no way
// out when another user had made the fallback first; and a temporary
// folder that others can write to without the sticky bit was used, so that
// one of them could move the cache away and put their own in its place.
// The error names each directory tried and why it was refused, and
// XDG_CACHE_HOME, which then chooses one that works. Run as root, the test
// is nobody among other users; otherwise the user itself.
TEST_F(CompileEndToEndTest, ACacheThatCannotBeUsedIsNamedWithTheWayOut) {
  const bool as_root = ::geteuid() == 0;
  const uid_t uid = as_root ? 65534 : ::geteuid();
  const gid_t gid = as_root ? 65534 : ::getegid();
  const uid_t other = as_root ? 1234 : ::geteuid();
  write(root() / "file", "");
  const std::string home = as_root ? "/nonexistent" : (root() / "file").native();
  const std::string home_refusal =
      as_root ? "Failed to create the cache directory \"/nonexistent/.cache/kiv\": Permission denied (os error 13)"
              : "Failed to create the cache directory \"" + (root() / "file/.cache/kiv").native() +
                    "\": Not a directory (os error 20)";
  struct Case {
    std::string name;
    mode_t tmp_mode;
    uid_t tmp_owner;
    // The fallback made beforehand, with its owner, or none.
    std::optional<std::pair<mode_t, uid_t>> fallback;
    std::function<std::string(const fs::path& tmp)> why;
    bool applies = true;
  };
  const Case cases[] = {
      {"a fallback others can write to", 0755, uid, std::pair<mode_t, uid_t>{0777, uid},
       [](const fs::path&) { return std::string("other users can write to it"); }},
      {"a shared temporary folder without the sticky bit, made by another user", 0777, other, std::nullopt,
       [](const fs::path& tmp) { return "other users can write to \"" + tmp.native() + "\", which has no sticky bit"; }},
      {"a fallback another user made first in a shared folder", 01777, 0, std::pair<mode_t, uid_t>{0700, other},
       [](const fs::path&) { return std::string("it belongs to another user"); }, as_root},
  };
  ::chmod(root().c_str(), 0755);  // for the users to reach their directories
  const char* path = std::getenv("PATH");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    if (!c.applies) {
      test_support::skip_case(c.name, "giving a directory away needs root");
      continue;
    }
    const fs::path own = root() / ("user-" + std::to_string(i));
    write(own / "project/kiv.toml", JS_TARGET);
    write(own / "project/index.kiv", STYLED_PAGE);
    fs::create_directories(own / "xdg");
    give_away(own, uid, gid);
    const fs::path tmp = own / "tmp";
    fs::create_directory(tmp);
    ASSERT_EQ(::chown(tmp.c_str(), c.tmp_owner, c.tmp_owner), 0);
    ASSERT_EQ(::chmod(tmp.c_str(), c.tmp_mode), 0);
    const fs::path fallback = tmp / (".kiv-cache-" + std::to_string(uid));
    if (c.fallback) {
      fs::create_directory(fallback);
      ASSERT_EQ(::chown(fallback.c_str(), c.fallback->second, c.fallback->second), 0);
      ASSERT_EQ(::chmod(fallback.c_str(), c.fallback->first), 0);
    }
    KivUser user{uid, gid, {{"HOME", home}, {"PATH", path != nullptr ? path : "/usr/bin:/bin"}, {"TMPDIR", tmp.native()}}};
    KivRun run = run_kiv_as(user, {"compile"}, own / "project");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Error: No cache directory for the CSS tool can be used; set XDG_CACHE_HOME to choose another\n"
                       "\nCaused by:\n    0: " + home_refusal + "\n    1: Refusing to use the cache directory \"" +
                           fallback.native() + "\": " + c.why(tmp) + "\n");
    EXPECT_EQ(fs::exists(fallback), c.fallback.has_value());

    user.env.emplace_back("XDG_CACHE_HOME", (own / "xdg").native());
    KivRun chosen = run_kiv_as(user, {"compile"}, own / "project");
    ASSERT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_EQ(chosen.err, "");
    EXPECT_TRUE(tailwind::is_whole(own / "xdg/kiv" / tailwind::cache_file_name()));
  }
}

}  // namespace
}  // namespace compile_test
}  // namespace e2e
