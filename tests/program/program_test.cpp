/*
 * Feeds module sources to a Program and checks which modules a call reports as checked, in which
 * order, and which diagnostics they then hold. The small tests mostly grow or shrink a Program
 * with update_module and remove_module. The larger ones generate a tree of 96 modules, or load a
 * fixture project from disk, and compare states reached by different routes. Programs are built
 * inside the tests, so no state passes from one test to the next. An expected diagnostic reads as
 * the message, then an @, then the source text that the error covers.
 */
#include "program/program.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "kiv/check_support.hpp"
#include "support/test_support.hpp"
#include "support/thread_count.hpp"

namespace kiv {
namespace program_test {
namespace {

using namespace ::program;

using check_test::diagnostics;
using check_test::module;
using check_test::names;
using check_test::split_modules;
using Strings = std::vector<std::string>;

TEST(ProgramTest, EmptyProgramHasNoDiagnostics) {
  Program empty(std::unordered_map<ModuleName, std::string>{});
  EXPECT_TRUE(empty.module_names().empty());
  EXPECT_TRUE(empty.parse_errors().empty());
  EXPECT_TRUE(empty.typed_asts().empty());
  EXPECT_EQ(diagnostics(empty, "index"), Strings{});
  EXPECT_EQ(diagnostics(Program(), "index"), Strings{});
}

TEST(ProgramTest, ImporterIsCheckedAgainWhenTheImportedModuleArrives) {
  Program program;
  const std::string page =
      "<import component=\"my-card\" from=\"@/card\"><my-page><my-card {t: 1}/></my-page>";
  EXPECT_EQ(names(program.update_module(module("page"), page)), Strings{"page"});
  // One missing module gives two errors: one at the import path and one where the component is
  // used.
  EXPECT_EQ(diagnostics(program, "page"), (Strings{"Module card is not defined @ @/card",
                                                  "Component my-card is not defined @ my-card"}));
  // A module only named in an import has no entry of its own.
  EXPECT_EQ(program.ast(module("card")), nullptr);
  // Asking for the diagnostics of a module without source gives an empty list, not a failure.
  EXPECT_EQ(diagnostics(program, "card"), Strings{});

  // The order matters: the card must be checked before the page, because the page's arguments are
  // checked against the parameters the card declares.
  EXPECT_EQ(names(program.update_module(module("card"), "<my-card {t: String}>{t}</my-card>")),
            (Strings{"card", "page"}));
  // Both "not defined" errors are gone, and the argument is now compared with the declared type: 1
  // is an Int where the card wants a String. The page's own text did not change.
  EXPECT_EQ(diagnostics(program, "page"),
            Strings{"Argument 't' of type Int is incompatible with expected type String @ 1"});

  // A leaf change re-checks only the leaf.
  EXPECT_EQ(names(program.update_module(module("page"), page)), Strings{"page"});
}

TEST(ProgramTest, RemovedModuleLeavesItsImportersAsIfItHadNeverBeen) {
  // The argument is a String this time, so the page has no errors while the card exists. Any error
  // seen later comes from the removal.
  const std::string page =
      "<import component=\"my-card\" from=\"@/card\"><my-page entrypoint><my-card {t: \"a\"}/></my-page>";
  const std::string card = "<my-card entrypoint {t: String}>{t}</my-card>";
  Program program;
  program.update_module(module("page"), page);
  // Kept as the reference for the state after the removal, so the test holds whatever the exact
  // wording of the errors is.
  const Strings without_card = diagnostics(program, "page");
  program.update_module(module("card"), card);
  EXPECT_EQ(diagnostics(program, "page"), Strings{});

  // The result names the importers that were checked again. The removed module itself is not among
  // them.
  EXPECT_EQ(names(program.remove_module(module("card"))), Strings{"page"});
  EXPECT_EQ(diagnostics(program, "page"), without_card);
  EXPECT_EQ(program.ast(module("card")), nullptr);
  EXPECT_FALSE(program.typed_asts().contains(module("card")));
  EXPECT_EQ(program.module_names(), std::vector<ModuleName>{module("page")});
  // Removing a module that is already gone is allowed and causes no checks.
  EXPECT_EQ(names(program.remove_module(module("card"))), Strings{});

  // Back again, it is checked afresh, and a page defining an entrypoint of
  // its name is told.
  program.update_module(module("other"), "<my-card entrypoint>x</my-card>");
  // This module defines the same entrypoint name as the removed card. A clean result shows that
  // the card's entrypoint was withdrawn together with its source.
  EXPECT_EQ(diagnostics(program, "other"), Strings{});
  program.update_module(module("card"), card);
  EXPECT_EQ(diagnostics(program, "page"), Strings{});
  // This module does not import the card, so no import edge leads to it. It gets its error through
  // the shared entrypoint name alone.
  EXPECT_EQ(diagnostics(program, "other").size(), 1u);
}

TEST(ProgramTest, ARemovedModuleLeavesNoTraceInTheGraphOrTheInterfaceVersions_LongSessions) {
  Program program;
  // Whether the import graph or the interface versions still name `name`.
  auto holds = [&program](const std::string& name) {
    const ModuleName key = module(name);
    const auto& graph = program.module_graph();
    if (graph.dependents().contains(key) || graph.imports().contains(key)) return true;
    // A name can also linger as an importer inside the set of another module, where a lookup by
    // key does not find it. Hence the scan over the sets.
    for (const auto& [imported, importers] : graph.dependents()) {
      if (importers.contains(key)) return true;
    }
    return program.type_checker().interface_versions().contains(key);
  };
  const std::string page = "<import component=\"my-card\" from=\"@/card\"><my-page><my-card/></my-page>";
  const std::string card = "<import component=\"x-icon\" from=\"@/icon\"><my-card><x-icon/></my-card>";
  program.update_module(module("page"), page);
  program.update_module(module("card"), card);
  program.update_module(module("icon"), "<x-icon>i</x-icon>");
  program.update_module(module("note"), "<x-note>n</x-note>");
  for (const char* name : {"page", "card", "icon", "note"}) EXPECT_TRUE(holds(name)) << name;

  // The note has no importers, so nothing needs another check.
  EXPECT_EQ(names(program.remove_module(module("note"))), Strings{});
  EXPECT_FALSE(holds("note"));

  // The page still imports the card: the graph keeps that edge, so that the
  // page is checked again when the card is back, and nothing else of it.
  EXPECT_EQ(names(program.remove_module(module("card"))), Strings{"page"});
  EXPECT_EQ(program.module_graph().dependents().at(module("card")), TopoSorter<ModuleName>::Set{module("page")});
  EXPECT_FALSE(program.module_graph().imports().contains(module("card")));
  EXPECT_FALSE(program.type_checker().interface_versions().contains(module("card")));
  // Nothing imports the icon any more.
  EXPECT_FALSE(program.module_graph().dependents().contains(module("icon")));

  // The page was the last importer of the card, so removing it must also drop the edge that was
  // kept for the card above.
  EXPECT_EQ(names(program.remove_module(module("page"))), Strings{});
  EXPECT_FALSE(holds("page"));
  EXPECT_FALSE(holds("card"));

  // Back again, each is checked afresh against the others.
  program.update_module(module("card"), card);
  // The icon was never removed, so the card's import resolves at once although the card itself is
  // new again.
  EXPECT_EQ(diagnostics(program, "card"), Strings{});
  EXPECT_EQ(names(program.update_module(module("page"), page)), Strings{"page"});
  EXPECT_EQ(diagnostics(program, "page"), Strings{});
  // The new card drops the icon import and declares a parameter. The page, whose text stays the
  // same, passes no argument and therefore gets an error on its next check.
  EXPECT_EQ(names(program.update_module(module("card"), "<my-card {t: String}>{t}</my-card>")),
            (Strings{"card", "page"}));
  EXPECT_EQ(diagnostics(program, "page"), Strings{"Component requires arguments: t @ my-card"});

  // A session that adds and removes many modules ends as it began.
  const std::size_t graph_entries = program.module_graph().dependents().size();
  const std::size_t versions = program.type_checker().interface_versions().size();
  for (int i = 0; i < 100; ++i) {
    const std::string name = "scratch" + std::to_string(i);
    // Each scratch module imports one module that exists and one that never does. Removing it must
    // take its name out of the card's importer set and also drop the key for the missing module.
    // If those keys stayed behind, the 100 rounds would leave 100 extra entries in the graph.
    program.update_module(module(name), "<import component=\"my-card\" from=\"@/card\">"
                                        "<import component=\"y-" + std::to_string(i) +
                                            "\" from=\"@/gone" + std::to_string(i) + "\">"
                                        "<s-" + std::to_string(i) + "><my-card {t: \"a\"}/></s-" +
                                        std::to_string(i) + ">");
    program.remove_module(module(name));
  }
  EXPECT_EQ(program.module_graph().dependents().size(), graph_entries);
  EXPECT_EQ(program.type_checker().interface_versions().size(), versions);
}

TEST(ProgramTest, BoundedDiagnosticsCountEveryError) {
  Program program;
  program.update_module(module("index"), "<my-page>{a}{b}{c}</my-page>");
  // The limit cuts the list but not the count: three undefined variables with a limit of 2 give a
  // total of 3 and the entries for a and b, in source order.
  ErrorDiagnostics first = program.get_error_diagnostics(module("index"), 2);
  EXPECT_EQ(first.total, 3u);
  ASSERT_EQ(first.first.size(), 2u);
  EXPECT_EQ(first.first[1].message, "Undefined variable: b");
  EXPECT_EQ(program.get_error_diagnostics(module("index"), 9).first.size(), 3u);
  // An unknown module counts as having no errors.
  EXPECT_EQ(program.get_error_diagnostics(module("none"), 9).total, 0u);
}

TEST(ProgramTest, ParseErrorsHideTypeErrors) {
  Program program;
  program.update_module(module("index"), "<my-page>{a}{b}</p></my-page>");
  EXPECT_EQ(diagnostics(program, "index"), Strings{"Unmatched </p> @ </p>"});
  // The type errors for a and b are still recorded beside the parse error. Only the diagnostics
  // leave them out while the text does not parse.
  EXPECT_EQ(program.type_errors().at(module("index")).errors().size(), 2u);
  // Without the stray closing tag the same two type errors become visible.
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
  // The text is the one the program was built with, and still all three modules are checked: an
  // update with unchanged text is not skipped.
  Strings first = names(program.update_module(module("base"), "<base-card>x</base-card>"));
  Strings second = names(program.update_module(module("base"), "<base-card>x</base-card>"));
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0], "base");
  // The base must come first, but left and right do not depend on each other, so their order is
  // left open. Sorting the rest makes the two runs comparable.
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
  // The offsets count from 0: the opening tag takes 0 to 8, the line break 9, two spaces 10 and
  // 11, and the brace 12. So the name starts at 13 and its exclusive end is 17. The braces are not
  // part of the range.
  EXPECT_EQ(found[0].range.start, 13u);
  EXPECT_EQ(found[0].range.end, 17u);
}

// --- the fixture project

std::unordered_map<ModuleName, std::string> load_fixture() {
  const std::filesystem::path root = test_support::source_dir() / "tests/kiv/fixtures/project";
  std::unordered_map<ModuleName, std::string> modules;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.path().extension() != ".kiv") continue;
    // A module is named by its path below the root without the extension, so components/card.kiv
    // becomes "components/card", the form in which the tests address it.
    std::string name = std::filesystem::relative(entry.path(), root).replace_extension().string();
    modules.emplace(ModuleName::known_valid(name), test_support::read_file(entry.path()));
  }
  return modules;
}

/// Every module's diagnostics, modules in name order, each as
/// "line:column message" in editor positions.
std::string describe(const Program& program) {
  const std::vector<ModuleName> modules = program.module_names();
  std::string out;
  for (const ModuleName& name : modules) {
    out += "# " + name.text() + "\n";
    for (const Diagnostic& d : program.get_error_diagnostics(name)) {
      // A range holds offsets into its source. The source turns them into a line and column
      // counted from 0 in UTF-16 units, and 1 is added to each for display.
      document::DocumentPosition start = d.range.source->offset_to_utf16_position(d.range.start);
      out += std::to_string(start.line() + 1) + ":" + std::to_string(start.column() + 1) + " " +
             d.message + "\n";
    }
  }
  return out;
}

// A project large enough that its modules are checked on several threads:
// a base every module imports, modules whose imports form a binary tree,
// a pair importing each other, and errors and entrypoints here and there.
std::string tree_module(int i, bool changed_base) {
  // Adding 100 and dropping the first digit pads the number to two digits: 7 becomes 107 and then
  // "07". This holds for 0 to 99; 100 would give "00" again and clash with module 0.
  const std::string n = std::to_string(100 + i).substr(1);
  std::string text = "<import component=\"base-card\" from=\"@/base\">\n";
  // Module i imports module i / 2, so 11 imports 5, 5 imports 2, 2 imports 1 and 1 imports 0.
  // Module 0 is the root and imports only the base.
  if (i > 0) {
    text += "<import component=\"comp-" + std::to_string(100 + i / 2).substr(1) + "\" from=\"@/m/" +
            std::to_string(100 + i / 2).substr(1) + "\">\n";
  }
  // These two extra imports close the cycle between 90 and 91. Both also import 45 through the
  // halving rule.
  if (i == 90) text += "<import component=\"comp-91\" from=\"@/m/91\">\n";
  if (i == 91) text += "<import component=\"comp-90\" from=\"@/m/90\">\n";
  text += "<comp-" + n + " {n: Int, names: Array[String]}>\n";
  // The extra argument must go together with tree_base(true), which requires a rank. If only one
  // of the two has changed, the module gets argument errors, and the tests use such mixed states
  // on purpose.
  text += "  <base-card {title: \"t\"" + std::string(changed_base ? ", rank: n" : "") + "}>\n";
  text += "    <for {name in names}><if {n > 1}><p>{name}</p></if></for>\n";
  if (i > 0) {
    text += "    <comp-" + std::to_string(100 + i / 2).substr(1) + " {n: n + 1, names: names}/>\n";
  }
  // These remainders spread errors over the tree: every seventh module prints an Int as text,
  // every eleventh uses an unknown component, and every fifth has an entrypoint with an unused
  // parameter. Module 0 gets all three.
  if (i % 7 == 0) text += "    {n}\n";
  if (i % 11 == 0) text += "    <no-such-part/>\n";
  text += "  </base-card>\n</comp-" + n + ">\n";
  if (i % 5 == 0) text += "<page-" + n + " entrypoint {unused: Bool}><p>x</p></page-" + n + ">\n";
  return text;
}

// The changed form adds a required parameter, so it alters the interface that importers are
// checked against and not just the body.
std::string tree_base(bool changed) {
  return changed ? "<base-card {title: String, rank: Int}><h1>{title}</h1><slot-default/></base-card>\n"
                 : "<base-card {title: String}><h1>{title}</h1><slot-default/></base-card>\n";
}

// Must stay above 91 so that the cycle exists, and below 97 because a test adds module 97 as a new
// one.
constexpr int kTreeModules = 96;

std::string tree_name(int i) { return "m/" + std::to_string(100 + i).substr(1); }

/// The base and every tree module, before the base changes.
std::unordered_map<ModuleName, std::string> tree_sources() {
  // The map has no fixed order, so a Program built from it has to find the check order itself.
  std::unordered_map<ModuleName, std::string> sources{{module("base"), tree_base(false)}};
  for (int i = 0; i < kTreeModules; ++i) sources.emplace(module(tree_name(i)), tree_module(i, false));
  return sources;
}

/// Every module's diagnostics and annotations, as text.
Strings describe_checks(const Program& program) {
  Strings out;
  for (const ModuleName& name : program.module_names()) {
    for (const std::string& diagnostic : diagnostics(program, name.text())) out.push_back(name.text() + ": " + diagnostic);
    // Annotations are included so that a difference in inferred types shows even where it causes
    // no error.
    for (const TypeAnnotation& annotation : program.type_annotations(name)) {
      out.push_back(name.text() + " " + std::string(annotation.name()) + ": " + annotation.type.to_string());
    }
  }
  return out;
}

TEST(ProgramTest, ModulesCheckedTogetherGiveWhatCheckingOneAtATimeGives) {
  // At one thread and at several, whatever the machine.
  for (std::size_t threads : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    test_support::ScopedThreadCount count(threads);
    const std::unordered_map<ModuleName, std::string> sources = tree_sources();
    Program together(sources);

    Program one_at_a_time;
    // With the base first and then rising numbers, a module finds its imports already there, since
    // i / 2 is below i. The exception is 90, which imports 91 before it exists and must be checked
    // again when 91 arrives.
    one_at_a_time.update_module(module("base"), tree_base(false));
    for (int i = 0; i < kTreeModules; ++i) one_at_a_time.update_module(module(tree_name(i)), tree_module(i, false));

    const Strings expected = describe_checks(one_at_a_time);
    // The project holds what it should show: errors of each kind, the cycle.
    for (const char* wanted : {"m/07: Expected string for text expression, got Int @ {n}",
                                      "m/11: Component no-such-part is not defined @ no-such-part",
                                      "m/05: Unused variable unused @ unused", "m/42 name: String"}) {
      // Guards against an empty comparison: if the generator stopped producing these errors, two
      // equal but trivial results would still pass below.
      EXPECT_NE(std::find(expected.begin(), expected.end(), wanted), expected.end()) << wanted;
    }
    EXPECT_TRUE(std::any_of(expected.begin(), expected.end(),
                            [](const std::string& line) { return line.starts_with("m/90: Import cycle"); }));
    EXPECT_EQ(describe_checks(together), expected);

    // An interface change of the base re-checks every module, again together
    // in the one and again module by module in the other.
    for (bool changed : {true, false}) {
      // A fresh program that has only seen the target state serves as the reference for the two
      // that get there through an update of the base.
      Program by_modules;
      by_modules.update_module(module("base"), tree_base(changed));
      for (int i = 0; i < kTreeModules; ++i) by_modules.update_module(module(tree_name(i)), tree_module(i, changed));
      Strings checked;
      for (Program* program : {&together, &one_at_a_time}) {
        // The base changes first, so for a while its importers disagree with it. Then every third
        // module follows, which leaves the rest still failing when the base is sent again.
        program->update_module(module("base"), tree_base(changed));
        for (int i = 0; i < kTreeModules; i += 3) program->update_module(module(tree_name(i)), tree_module(i, changed));
        checked = names(program->update_module(module("base"), tree_base(changed)));
        // All 96 tree modules import the base directly, so together with the base 97 modules are
        // checked.
        EXPECT_EQ(checked.size(), static_cast<std::size_t>(kTreeModules + 1));
        // Brings the remaining modules to the target state. Those already updated get the same
        // text once more, which must not alter the result.
        for (int i = 0; i < kTreeModules; ++i) program->update_module(module(tree_name(i)), tree_module(i, changed));
      }
      EXPECT_EQ(describe_checks(together), describe_checks(by_modules)) << "changed " << changed;
      EXPECT_EQ(describe_checks(one_at_a_time), describe_checks(by_modules)) << "changed " << changed;
    }
  }
}

TEST(ProgramTest, ModulesUpdatedAsOneUpdateGiveWhatUpdatingThemOneByOneGives) {
  for (std::size_t threads : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    test_support::ScopedThreadCount count(threads);
    const std::unordered_map<ModuleName, std::string> sources = tree_sources();
    // The base's interface changes, every third module takes it up, two
    // modules go (one of the cycle, one in the middle of the tree, named
    // twice) and a new one comes.
    std::unordered_map<ModuleName, std::string> changed{{module("base"), tree_base(true)},
                                                        {module("m/new"), tree_module(97, true)}};
    // Takes 0, 3, 6 and so on up to 93. Neither 10 nor 91 is a multiple of 3, so no module is both
    // changed and removed in the same update.
    for (int i = 0; i < kTreeModules; i += 3) changed.emplace(module(tree_name(i)), tree_module(i, true));
    const std::vector<ModuleName> removed = {module(tree_name(91)), module(tree_name(10)), module("never-there"),
                                             module(tree_name(10))};

    Program one_by_one(sources);
    Strings checked_one_by_one;
    // The map's order is arbitrary, so modules may be updated before or after the base. The final
    // state must not depend on it.
    for (const auto& [name, text] : changed) {
      for (const ModuleName& checked : one_by_one.update_module(name, text)) checked_one_by_one.push_back(checked.text());
    }
    for (const ModuleName& name : removed) {
      for (const ModuleName& checked : one_by_one.remove_module(name)) checked_one_by_one.push_back(checked.text());
    }
    Program as_one(sources);
    const Strings checked = names(as_one.update_modules(changed, removed));
    EXPECT_EQ(describe_checks(as_one), describe_checks(one_by_one));
    EXPECT_EQ(as_one.module_names(), one_by_one.module_names());
    // Each module checked once, a removed one not at all, and each after
    // the modules it imports.
    Strings unique = checked;
    std::sort(unique.begin(), unique.end());
    EXPECT_EQ(std::adjacent_find(unique.begin(), unique.end()), unique.end());
    // One by one, a module is checked again whenever something it imports changes, so the list has
    // repeats. It is reduced to a sorted set before the comparison.
    std::sort(checked_one_by_one.begin(), checked_one_by_one.end());
    checked_one_by_one.erase(std::unique(checked_one_by_one.begin(), checked_one_by_one.end()), checked_one_by_one.end());
    // Here the two removed modules were still present while the base changed and so were checked.
    // The single update never checks them.
    std::erase_if(checked_one_by_one, [](const std::string& name) { return name == "m/91" || name == "m/10"; });
    EXPECT_EQ(unique, checked_one_by_one);
    auto at = [&](const std::string& name) { return std::find(checked.begin(), checked.end(), name) - checked.begin(); };
    // Follows import edges: 0 imports the base, 5 imports 2, and 11 imports 5. Each importer must
    // stand later in the list.
    EXPECT_LT(at("base"), at(tree_name(0)));
    EXPECT_LT(at(tree_name(2)), at(tree_name(5)));
    EXPECT_LT(at(tree_name(5)), at(tree_name(11)));
  }
}

TEST(ProgramTest, DuplicateEntrypointsAreReportedInCheckOrderAmongModulesCheckedTogether) {
  // Forty modules that import nothing but the base, so that they would all
  // be checked at once; three define the same entrypoint. The ones checked
  // later report the first, in name order, of those checked before them.
  std::unordered_map<ModuleName, std::string> sources{{module("base"), tree_base(false)}};
  auto leaf = [](int i) {
    const std::string n = std::to_string(100 + i).substr(1);
    const std::string page = i == 5 || i == 17 || i == 33 ? "dup-page" : "page-" + n;
    return "<import component=\"base-card\" from=\"@/base\">\n<" + page + " entrypoint><base-card {title: \"" + n +
           "\"}/></" + page + ">\n";
  };
  for (int i = 0; i < 40; ++i) sources.emplace(module(tree_name(i)), leaf(i));
  Program program(sources);
  auto duplicates = [&] {
    Strings out;
    for (int i = 0; i < 40; ++i) {
      // Collects every diagnostic, not just duplicates, so an unrelated error would fail the
      // comparisons as well.
      for (const std::string& diagnostic : diagnostics(program, tree_name(i))) out.push_back(tree_name(i) + ": " + diagnostic);
    }
    return out;
  };
  auto report = [](int in, int first) {
    return tree_name(in) + ": Duplicate entrypoint: component 'dup-page' in module '" + tree_name(in) +
           "' is already defined as an entrypoint in module '" + tree_name(first) + "' @ dup-page";
  };
  // Module 5 is checked first and sees no rival. Module 33 names 5 and not 17, because the first
  // in name order is reported. The two-digit names make name order equal to number order.
  EXPECT_EQ(duplicates(), (Strings{report(17, 5), report(33, 5)}));

  // Re-checked together after the base offers one more component: each
  // now finds the others, the first of them in name order.
  EXPECT_EQ(program.update_module(module("base"), tree_base(false) + "<extra-card>x</extra-card>\n").size(), 41u);
  // The entrypoints of the earlier check are still known, so 5 now reports too. It names 17, the
  // first other module in name order.
  EXPECT_EQ(duplicates(), (Strings{report(5, 17), report(17, 5), report(33, 5)}));
}

TEST(ProgramTest, FixtureProjectDiagnostics) {
  Program program(load_fixture());
  // The golden file holds the expected text for the whole project, so a change in any message or
  // position shows up here.
  test_support::expect_golden("tests/kiv/fixtures/project.diagnostics", describe(program));
}

TEST(ProgramTest, FixtureProjectChecksAgainIncrementally) {
  Program program(load_fixture());
  // Let the card take an Int title: the page's argument now fits.
  Strings checked = names(program.update_module(
      module("components/card"),
      "<user-card {title: Int}>\n  <h2>{title == 0}</h2>\n  <slot-default/>\n</user-card>\n"));
  // The page is checked again without being touched, since it depends on the card. The other
  // fixture modules are left alone.
  EXPECT_EQ(checked, (Strings{"components/card", "pages/home"}));
  // The new card compares the title with 0, which gives a Bool where text is expected. The card
  // has an error of its own while the page loses one.
  EXPECT_EQ(diagnostics(program, "components/card"),
            Strings{"Expected string for text expression, got Bool @ {title == 0}"});
  EXPECT_EQ(diagnostics(program, "pages/home"), Strings{"Unused variable unused @ unused"});

  // Breaking the cycle: b no longer imports a.
  checked = names(program.update_module(module("cycle/b"), "<b-box>x</b-box>\n"));
  // a still imports b, so b now comes first and a follows as an ordinary importer. The cycle error
  // disappears from both.
  EXPECT_EQ(checked, (Strings{"cycle/b", "cycle/a"}));
  EXPECT_EQ(diagnostics(program, "cycle/a"), Strings{});
  EXPECT_EQ(diagnostics(program, "cycle/b"), Strings{});
}

}  // namespace
}  // namespace program_test
}  // namespace kiv
