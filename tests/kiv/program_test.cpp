/*
 * Drives Program from outside: module texts go in through the constructor or update_module, and
 * diagnostics, hover text and rendered HTML come out. update_module keeps state between calls and
 * returns the names of the modules it checked, so several tests assert both that list and the
 * diagnostics that follow from it. Rendering takes a const Program and reports failure as a
 * Result, not an exception. The last tests load a project from disk, compare its diagnostics with
 * a golden file, then edit single modules. In the inline projects, text before the first file
 * marker belongs to module index.
 */
#include "kiv/program.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kiv/check_support.hpp"
#include "support/test_support.hpp"

namespace kiv {
namespace {

using check_test::diagnostics;
using check_test::module;
using check_test::names;
using check_test::split_modules;
using Strings = std::vector<std::string>;

TEST(ProgramTest, EmptyProgramHasNoDiagnostics) {
  Program empty(std::unordered_map<ModuleName, std::string>{});
  EXPECT_TRUE(empty.asts().empty());
  EXPECT_TRUE(empty.parse_errors().empty());
  EXPECT_TRUE(empty.type_checker().typed_asts().empty());
  // A module the program does not hold gives an empty list, whether the program came from an empty
  // map or from the default constructor.
  EXPECT_EQ(diagnostics(empty, "index"), Strings{});
  EXPECT_EQ(diagnostics(Program(), "index"), Strings{});
}

TEST(ProgramTest, ImporterIsCheckedAgainWhenTheImportedModuleArrives) {
  Program program;
  const std::string page =
      "<import component=\"my-card\" from=\"@/card\"><my-page><my-card {t: 1}/></my-page>";
  // The import of card cannot be resolved yet, but the program has to remember it: the later
  // update of card relies on that to find page again.
  EXPECT_EQ(names(program.update_module(module("page"), page)), Strings{"page"});
  // One missing module gives two errors, one on the import path and one on the tag that uses the
  // component.
  EXPECT_EQ(diagnostics(program, "page"), (Strings{"Module card is not defined @ @/card",
                                                  "Component my-card is not defined @ my-card"}));
  // A module only named in an import has no entry of its own.
  EXPECT_EQ(program.asts().count(module("card")), 0u);
  EXPECT_EQ(diagnostics(program, "card"), Strings{});

  // The changed module comes first, then its importer, although page's text was not sent again.
  // The literal 1 is now checked against String, so page's two old errors give way to one on the
  // argument value.
  EXPECT_EQ(names(program.update_module(module("card"), "<my-card {t: String}>{t}</my-card>")),
            (Strings{"card", "page"}));
  EXPECT_EQ(diagnostics(program, "page"),
            Strings{"Argument 't' of type Int is incompatible with expected type String @ 1"});

  // A leaf change re-checks only the leaf.
  EXPECT_EQ(names(program.update_module(module("page"), page)), Strings{"page"});
}

TEST(ProgramTest, ParseErrorsHideTypeErrors) {
  Program program;
  program.update_module(module("index"), "<my-page>{a}{b}</p></my-page>");
  EXPECT_EQ(diagnostics(program, "index"), Strings{"Unmatched </p> @ </p>"});
  // Type checking also runs on a text with a parse error, so the errors for a and b are on record
  // here; the diagnostics list leaves them out until the parse error is gone.
  EXPECT_EQ(program.type_checker().type_errors().at(module("index")).errors().size(), 2u);
  program.update_module(module("index"), "<my-page>{a}{b}</my-page>");
  EXPECT_EQ(diagnostics(program, "index"),
            (Strings{"Undefined variable: a @ a", "Undefined variable: b @ b"}));
}

TEST(ProgramTest, SameTextTwiceGivesTheSameNamesAndState) {
  Program program(split_modules(
      "// --- base.kiv\n<base-card>x</base-card>\n"
      "// --- left.kiv\n<import component=\"base-card\" from=\"@/base\"><left-card><base-card/>"
      "</left-card>\n"
      "// --- right.kiv\n<import component=\"base-card\" from=\"@/base\"><right-card>{nope}"
      "</right-card>\n"));
  // The text equals what base already holds, yet base and both of its importers are checked and
  // returned again.
  Strings first = names(program.update_module(module("base"), "<base-card>x</base-card>"));
  Strings second = names(program.update_module(module("base"), "<base-card>x</base-card>"));
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0], "base");
  // base must lead, but left and right may follow in either order, so the sort starts behind the
  // first name.
  std::sort(first.begin() + 1, first.end());
  std::sort(second.begin() + 1, second.end());
  EXPECT_EQ(first, second);
  EXPECT_EQ(diagnostics(program, "right"), Strings{"Undefined variable: nope @ nope"});
}

TEST(ProgramTest, DiagnosticsCarryTheErrorRange) {
  Program program;
  program.update_module(module("index"), "<my-page>\n  {nope}\n</my-page>");
  std::vector<Diagnostic> found = program.get_error_diagnostics(module("index"));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].message, "Undefined variable: nope");
  // The first line takes offsets 0 to 8 and its newline 9; two spaces and the brace follow at 10
  // to 12. So nope covers 13 up to 17, end exclusive, without its braces.
  EXPECT_EQ(found[0].range.start, 13u);
  EXPECT_EQ(found[0].range.end, 17u);
}

// --- rendering

common::Result<std::string> render(const Program& program, std::string_view name,
                                   std::unordered_map<std::string, nlohmann::json> args = {}) {
  // The last argument is style text to place in the page; nullopt renders without it.
  return program.evaluate_ir_entrypoint(name, std::move(args), "dev", std::nullopt);
}

TEST(ProgramTest, RendersAnEntrypointWithArguments) {
  Program program(split_modules(
      "<import component=\"my-card\" from=\"@/card\">"
      "<my-page entrypoint {name: String}><my-card {t: name}/></my-page>\n"
      "// --- card.kiv\n<my-card {t: String}><p>Hi {t}</p></my-card>"));
  // The value travels from the page's name to the card's t and must be escaped exactly once.
  // Escaping it at both steps would escape the ampersands too and miss the expected text.
  common::Result<std::string> html = render(program, "my-page", {{"name", "<Bob>"}});
  ASSERT_TRUE(html.ok()) << html.error().message();
  EXPECT_NE(html->find("<p>Hi &lt;Bob&gt;</p>"), std::string::npos) << *html;

  common::Result<std::string> styled =
      program.evaluate_ir_entrypoint("my-page", {{"name", "x"}}, "dev", "b{color:red}");
  ASSERT_TRUE(styled.ok()) << styled.error().message();
  EXPECT_NE(styled->find("b{color:red}"), std::string::npos) << *styled;
}

// Fault: an import cycle, or a module importing its own component, crashed
// the render path; it is an error that names the components.
TEST(ProgramTest, ComponentsThatIncludeThemselvesAreARenderError) {
  // my-page only leads into the loop and is not part of it. Expansion goes from a-box to b-box and
  // back to a-box, so the message names a-box as the repeated component and b-box as the one that
  // closes the loop.
  Program cycle(split_modules(
      "<import component=\"b-box\" from=\"@/b\">"
      "<a-box><b-box /></a-box><my-page entrypoint><a-box /></my-page>\n"
      "// --- b.kiv\n<import component=\"a-box\" from=\"@/index\"><b-box><a-box /></b-box>"));
  common::Result<std::string> html = render(cycle, "my-page");
  ASSERT_FALSE(html.ok());
  EXPECT_EQ(html.error().message(), "Component 'index/a-box' includes itself through 'b/b-box'");

  // A successful render comes first, so the update below also has to replace the good page;
  // rendering the old one would hide the error.
  Program program(split_modules("<my-page entrypoint><p>x</p></my-page>"));
  ASSERT_TRUE(render(program, "my-page").ok());
  program.update_module(ModuleName::create("index").value(),
                        "<import component=\"self-box\" from=\"@/index\">"
                        "<self-box><i><self-box /></i></self-box><my-page entrypoint><self-box /></my-page>");
  // The second pass shows that a failed render leaves nothing behind that changes the next answer.
  for (int i = 0; i < 2; ++i) {
    html = render(program, "my-page");
    ASSERT_FALSE(html.ok());
    EXPECT_EQ(html.error().message(), "Component 'index/self-box' includes itself");
  }
}

TEST(ProgramTest, UnknownEntrypointIsAnError) {
  Program program(split_modules("<my-page entrypoint>x</my-page><my-card>y</my-card>"));
  // x is not defined, my-card exists but is not marked as an entrypoint, and My-page differs only
  // in case. The message is the same for them.
  for (std::string_view name : {"x", "my-card", "My-page"}) {
    common::Result<std::string> html = render(program, name);
    ASSERT_FALSE(html.ok());
    EXPECT_EQ(html.error().message(), "Entrypoint '" + std::string(name) + "' not found");
  }
}

TEST(ProgramTest, RenderErrorsOfTheEvaluatorComeBackUnchanged) {
  Program program(split_modules("<my-page entrypoint {name: String}>{name}</my-page>"));
  common::Result<std::string> html = render(program, "my-page");
  ASSERT_FALSE(html.ok());
  EXPECT_EQ(html.error().message(), "Undefined variable: name");
}

// Modules with errors are still rendered by the development server; what
// the inliner cannot expand must be an error, not a stop.
TEST(ProgramTest, TreesThatCannotBeInlinedGiveAnError) {
  // Three ways to be impossible to expand: a component nobody defines, a call without its required
  // argument, and an import from a module that exists but lacks the component.
  const std::string_view projects[] = {
      "<my-page entrypoint><kiv-unknown>x</kiv-unknown></my-page>",
      "<my-card {t: String}>{t}</my-card><my-page entrypoint><my-card/></my-page>",
      "<import component=\"gone-card\" from=\"@/lib\"><my-page entrypoint><gone-card/></my-page>\n"
      "// --- lib.kiv\n<other-card>x</other-card>",
  };
  for (std::string_view project : projects) {
    SCOPED_TRACE(project);
    Program program(split_modules(project));
    // Confirms that the checker objected to the project, so the render below really works on a
    // module with errors.
    EXPECT_FALSE(diagnostics(program, "index").empty());
    common::Result<std::string> html = render(program, "my-page");
    EXPECT_FALSE(html.ok());
  }
}

TEST(ProgramTest, DuplicateEntrypointsStillRender) {
  Program program(split_modules("// --- a.kiv\n<my-page entrypoint>from a</my-page>\n"
                                "// --- b.kiv\n<my-page entrypoint>from b</my-page>"));
  // The second definition costs b one diagnostic but does not block rendering; the page from a is
  // the one used.
  EXPECT_EQ(diagnostics(program, "b").size(), 1u);
  common::Result<std::string> html = render(program, "my-page");
  ASSERT_TRUE(html.ok()) << html.error().message();
  EXPECT_NE(html->find("from a"), std::string::npos);
}

TEST(ProgramTest, ReadersMayRunOnSeveralThreads) {
  Program program(split_modules("<my-page entrypoint {n: Int}><p>{n}</p></my-page>"));
  const Program& shared = program;
  const document::DocumentPosition on_n = document::DocumentPosition::Utf16{0, 21};
  ASSERT_TRUE(shared.get_hover_info(module("index"), on_n).has_value());
  const common::Result<std::string> expected = render(shared, "my-page", {{"n", 1}});
  ASSERT_TRUE(expected.ok()) << expected.error().message();

  // One slot per thread, allocated before the threads start, so the counters need no lock and the
  // vector never moves under them. t is captured by copy because the loop goes on changing it.
  std::vector<int> agreeing(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        common::Result<std::string> html = render(shared, "my-page", {{"n", 1}});
        std::optional<HoverInfo> hover = shared.get_hover_info(module("index"), on_n);
        // The page has one diagnostic and still renders. The checks on hover and html.ok() stand
        // before the dereferences they guard.
        const bool same = shared.get_error_diagnostics(module("index")).size() == 1 && hover &&
                          hover->message == "`n`: `Int`" && html.ok() && *html == *expected;
        agreeing[t] += same ? 1 : 0;
      }
    });
  }
  // Joining must come before the counters are read; destroying a thread that is still joinable
  // would end the process.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(agreeing, (std::vector<int>{10, 10, 10, 10}));
}

// --- the fixture project

std::unordered_map<ModuleName, std::string> load_fixture() {
  const std::filesystem::path root = test_support::source_dir() / "tests/kiv/fixtures/project";
  std::unordered_map<ModuleName, std::string> modules;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.path().extension() != ".kiv") continue;
    // The module name is the path below the root without its extension, so components/card.kiv
    // becomes components/card, the form the tests pass to module().
    std::string name = std::filesystem::relative(entry.path(), root).replace_extension().string();
    modules.emplace(ModuleName::known_valid(name), test_support::read_file(entry.path()));
  }
  return modules;
}

/// Every module's diagnostics, modules in name order, each as
/// "line:column message" in editor positions.
std::string describe(const Program& program) {
  std::vector<ModuleName> modules;
  for (const auto& [name, tree] : program.asts()) modules.push_back(name);
  std::string out;
  for (const ModuleName& name : modules) {
    out += "# " + name.text() + "\n";
    for (const Diagnostic& d : program.get_error_diagnostics(name)) {
      document::DocumentPosition start = d.range.source->offset_to_utf16_position(d.range.start);
      out += std::to_string(start.line() + 1) + ":" + std::to_string(start.column() + 1) + " " +
             d.message + "\n";
    }
  }
  return out;
}

TEST(ProgramTest, FixtureProjectDiagnostics) {
  Program program(load_fixture());
  // The whole project becomes one string, so a changed message, position or order shows up as a
  // golden mismatch.
  test_support::expect_golden("tests/kiv/fixtures/project.diagnostics", describe(program));
}

TEST(ProgramTest, FixtureProjectChecksAgainIncrementally) {
  Program program(load_fixture());
  // Let the card take an Int title: the page's argument now fits.
  Strings checked = names(program.update_module(
      module("components/card"),
      "<user-card {title: Int}>\n  <h2>{title == 0}</h2>\n  <slot-default/>\n</user-card>\n"));
  // pages/home is checked again because it uses the card; other modules of the project must stay
  // out of the list.
  EXPECT_EQ(checked, (Strings{"components/card", "pages/home"}));
  EXPECT_EQ(diagnostics(program, "components/card"),
            Strings{"Expected string for text expression, got Bool @ {title == 0}"});
  // This error has nothing to do with the card's parameter type, so it has to survive the second
  // check.
  EXPECT_EQ(diagnostics(program, "pages/home"), Strings{"Unused variable unused @ unused"});

  // Breaking the cycle: b no longer imports a.
  checked = names(program.update_module(module("cycle/b"), "<b-box>x</b-box>\n"));
  // cycle/a still imports b and is checked after it, though its own text did not change.
  EXPECT_EQ(checked, (Strings{"cycle/b", "cycle/a"}));
  EXPECT_EQ(diagnostics(program, "cycle/a"), Strings{});
  EXPECT_EQ(diagnostics(program, "cycle/b"), Strings{});
}

}  // namespace
}  // namespace kiv
