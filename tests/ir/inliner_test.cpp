#include "ir/inliner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ir/inlined_dump.hpp"
#include "ir/ir_dump.hpp"
#include "ir/orchestrator.hpp"
#include "ir/ir_fixtures.hpp"
#include "support/thread_count.hpp"

namespace inliner_test {
namespace {

std::string inline_dump(const char* fixture, bool expect_clean = true) {
  std::string out;
  program::Program program = ir_fixtures::program(fixture, expect_clean);
  for (const auto& e : ir::inliner::inline_entrypoints(program.typed_asts())) {
    out += inlined_dump::entrypoint(e);
  }
  return out;
}

TEST(Inliner, ComponentUses) {
  struct Case {
    const char* name;
    const char* fixture;
    const char* expected;
    bool clean = true;
  };
  const Case cases[] = {
      {"slot content, two independent uses, as",
       R"(// --- index.kiv
<card-box as="section"><h1>T</h1><slot-default /></card-box>
<main-page entrypoint><card-box>inner</card-box><card-box /></main-page>
)",
       R"(entrypoint main-page()
  section [data-kiv-id="index/card-box"]
    h1
      Text "T"
    Text "inner"
  section [data-kiv-id="index/card-box"]
    h1
      Text "T"
)"},
      // The checker reports the children; the inliner drops them.
      {"children of a component without slot are dropped; the entrypoint's own slot is empty",
       R"(// --- index.kiv
<plain-box><b>P</b></plain-box>
<main-page entrypoint><slot-default /><plain-box>lost</plain-box></main-page>
)",
       R"(entrypoint main-page()
  div [data-kiv-id="index/plain-box"]
    b
      Text "P"
)",
       false},
      {"parameters bind first outermost whatever the argument order",
       R"(// --- index.kiv
<two-params {a: String, b: String}><p>{a}{b}</p></two-params>
<main-page entrypoint><two-params {b: "y", a: "x"} /></main-page>
)",
       R"(entrypoint main-page()
  Let a = "x"
    Let b = "y"
      div [data-kiv-id="index/two-params"]
        p
          Expr a
          Expr b
)"},
      {"class values are joined, other attributes of the use win",
       R"(// --- index.kiv
<static-class class="a" title="d"><i /></static-class>
<bare-class class><i /></bare-class>
<no-class><i /></no-class>
<main-page entrypoint {c: String}>
<static-class class="b" title="r" /><bare-class class="b" /><no-class class="b" /><static-class class={c} /></main-page>
)",
       R"(entrypoint main-page(c: String)
  Text "\n"
  div [class=(StringConcat (StringConcat "a" " ") "b") data-kiv-id="index/static-class" title="r"]
    i
  div [class=(StringConcat (StringConcat "" " ") "b") data-kiv-id="index/bare-class"]
    i
  div [class="b" data-kiv-id="index/no-class"]
    i
  div [class=(StringConcat (StringConcat "a" " ") c) data-kiv-id="index/static-class" title="d"]
    i
)"},
      {"data-kiv-id written on the definition or the use replaces the generated one",
       R"(// --- index.kiv
<own-id data-kiv-id="mine"><i /></own-id>
<main-page entrypoint><own-id /><own-id data-kiv-id="use" /></main-page>
)",
       R"(entrypoint main-page()
  div [data-kiv-id="mine"]
    i
  div [data-kiv-id="use"]
    i
)"},
      {"a slot handed on to a nested component yields no node",
       R"(// --- index.kiv
<inner-box><em><slot-default /></em></inner-box>
<outer-box><inner-box><slot-default /></inner-box></outer-box>
<main-page entrypoint><outer-box>X</outer-box></main-page>
)",
       R"(entrypoint main-page()
  div [data-kiv-id="index/outer-box"]
    div [data-kiv-id="index/inner-box"]
      em
)"},
      {"modules in name order, definitions in source order, ids name the defining module",
       R"(// --- zeta.kiv
<import component="user-card" from="@/ui/cards">
<z-page entrypoint><user-card {name: "n"} /></z-page>
// --- ui/cards.kiv
<user-card {name: String}><if {name == "n"}><for {x in ["a"]}>{x}</for></if></user-card>
// --- alpha.kiv
<b-page entrypoint>B</b-page>
<a-page entrypoint>A</a-page>
)",
       R"(entrypoint b-page()
  Text "B"
entrypoint a-page()
  Text "A"
entrypoint z-page()
  Let name = "n"
    div [data-kiv-id="ui/cards/user-card"]
      If (Equals:String name "n")
        For x in (Array "a")
          Expr x
)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(inline_dump(c.fixture, c.clean), c.expected);
  }
}

TEST(Inliner, EveryExpressionKeepsTheScopeItWasCheckedIn) {
  struct Case {
    const char* name;
    const char* fixture;
    const char* expected;
  };
  const Case cases[] = {
      {"slot content reads the caller's names, not the component's parameter or loop variable",
       R"(// --- index.kiv
<base-layout {title: String}><for {x in ["y"]}><h2>{title}{x}</h2><slot-default /></for></base-layout>
<main-page entrypoint {title: String, x: String}><base-layout {title: title + "!"}>{title}{x}</base-layout></main-page>
)",
       R"(entrypoint main-page(title: String, x: String)
  Let title_1 = (StringConcat title "!")
    div [data-kiv-id="index/base-layout"]
      For x_2 in (Array "y")
        h2
          Expr title_1
          Expr x_2
        Expr title
        Expr x
)"},
      {"arguments are read before any parameter is bound",
       R"(// --- index.kiv
<ui-user {name: String, label: String}><p>{name}{label}</p></ui-user>
<main-page entrypoint {nick: String, name: String}><ui-user {name: nick, label: "by " + name} /></main-page>
)",
       R"(entrypoint main-page(nick: String, name: String)
  Let name_1 = nick
    Let label = (StringConcat "by " name)
      div [data-kiv-id="index/ui-user"]
        p
          Expr name_1
          Expr label
)"},
      {"a definition's attributes read its parameters, the use's attributes the caller's names",
       R"(// --- index.kiv
<ui-btn {kind: String} class={"btn-" + kind} title={kind}><i /></ui-btn>
<main-page entrypoint {kind: String}><ui-btn {kind: "go"} class={kind} /></main-page>
)",
       R"(entrypoint main-page(kind: String)
  Let kind_1 = "go"
    div [class=(StringConcat (StringConcat (StringConcat "btn-" kind_1) " ") kind) data-kiv-id="index/ui-btn" title=kind_1]
      i
)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(inline_dump(c.fixture), c.expected);
  }
}

TEST(Inliner, RefusesComponentsThatIncludeThemselvesAndPagesTooDeep) {
  std::string wrappers = "// --- index.kiv\n<wrap-box><b><i><slot-default /></i></b></wrap-box>\n<deep-page entrypoint>";
  for (int i = 0; i < 200; ++i) wrappers += "<wrap-box>";
  wrappers += "x";
  for (int i = 0; i < 200; ++i) wrappers += "</wrap-box>";
  wrappers += "</deep-page>\n";
  // One binding per parameter: a component whose parameters pass the bound
  // is refused by name, wherever it is used.
  const auto wide = [](std::size_t parameters, std::size_t divs) {
    std::string fixture = "// --- index.kiv\n<wide-box {", args, uses;
    for (std::size_t i = 0; i < parameters; ++i) {
      const std::string p = "p" + std::to_string(i);
      fixture += (i > 0 ? ", " : "") + p + ": String";
      args += (i > 0 ? ", " : "") + p + ": \"v\"";
      uses += "{" + p + "}";
    }
    std::string open, close;
    for (std::size_t i = 0; i < divs; ++i) open += "<div>", close += "</div>";
    return fixture + "}>" + uses + "</wide-box>\n<wide-page entrypoint>" + open + "<wide-box {" + args + "} />" +
           close + "</wide-page>\n";
  };
  // As many as fit beside the component's own element, used at the top of
  // the page, inlines.
  const std::size_t widest = ir::max_page_depth - 1;
  EXPECT_TRUE(ir::inliner::try_inline_entrypoints(ir_fixtures::typed_modules(wide(widest, 0))).ok());
  struct Case {
    std::string fixture;
    const char* error;
  };
  const Case cases[] = {
      {R"(// --- a.kiv
<import component="b-box" from="@/b">
<a-box><b-box /></a-box>
<a-page entrypoint><a-box /></a-page>
// --- b.kiv
<import component="c-box" from="@/c">
<b-box><c-box /></b-box>
// --- c.kiv
<import component="a-box" from="@/a">
<c-box><a-box /></c-box>
)",
       "Component 'a/a-box' includes itself through 'b/b-box', 'c/c-box'"},
      {wrappers, "Entrypoint 'deep-page' nests more than 512 levels deep once its components are inlined"},
      {wide(600, 0),
       "Entrypoint 'wide-page' nests more than 512 levels deep once its components are inlined; component "
       "'index/wide-box' has 600 parameters, each one level"},
      {wide(widest + 1, 0),
       "Entrypoint 'wide-page' nests more than 512 levels deep once its components are inlined; component "
       "'index/wide-box' has 512 parameters, each one level"},
      {wide(widest, 1),
       "Entrypoint 'wide-page' nests more than 512 levels deep once its components are inlined; component "
       "'index/wide-box' has 511 parameters, each one level"},
      // More levels of parameters than of the page around the use.
      {wide(ir::max_page_depth / 2 + 1, ir::max_page_depth / 2 - 1),
       "Entrypoint 'wide-page' nests more than 512 levels deep once its components are inlined; component "
       "'index/wide-box' has 257 parameters, each one level"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto result = ir::inliner::try_inline_entrypoints(
        ir_fixtures::program(c.fixture, false).typed_asts());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), c.error);
  }
  // The same wrapper nested through slots within the bound inlines.
  std::string shallow = "// --- index.kiv\n<wrap-box><b><slot-default /></b></wrap-box>\n<deep-page entrypoint>";
  for (int i = 0; i < 100; ++i) shallow += "<wrap-box>";
  for (int i = 0; i < 100; ++i) shallow += "</wrap-box>";
  shallow += "</deep-page>\n";
  EXPECT_TRUE(ir::inliner::try_inline_entrypoints(ir_fixtures::typed_modules(shallow)).ok());
}

// Each level uses the next one twice: the page doubles with every level.
std::string doubling_levels(int levels, const std::string& leaf_text) {
  // A component is defined before its uses: the leaf first.
  auto name = [](int level) { return std::string("box-") + static_cast<char>('a' + level); };
  std::string fixture = "// --- index.kiv\n<" + name(levels - 1) + ">" + leaf_text + "</" + name(levels - 1) + ">\n";
  for (int level = levels - 2; level >= 0; --level) {
    fixture += "<" + name(level) + "><" + name(level + 1) + " /><" + name(level + 1) + " /></" + name(level) + ">\n";
  }
  fixture += "<big-page entrypoint><box-a /></big-page>\n";
  return fixture;
}

// The fault: components that use each other several times grew a page
// exponentially until memory ran out.
TEST(Inliner, RefusesAPageOverItsBudgetNamingTheComponentThatMultiplies) {
  struct Case {
    const char* name;
    std::string fixture;
    ir::PageBudget budget;
    std::string error;
  };
  const Case cases[] = {
      {"nodes", doubling_levels(20, "x"), {10'000, ir::max_page_text_bytes},
       "Entrypoint 'big-page' is too large once its components are inlined: more than 10000 nodes; component "
       "'index/box-t' is used "},
      {"text", doubling_levels(6, std::string(1000, 'x')), {ir::max_page_nodes, 20'000},
       "Entrypoint 'big-page' is too large once its components are inlined: more than 20000 bytes of text; "
       "component 'index/box-f' is used 21 times"},
      // 32 uses of the leaf's condition of three operands and two operators,
      // one past the budget.
      {"operands", doubling_levels(6, "<if {true && (false || true)}>x</if>"),
       {ir::max_page_nodes, ir::max_page_text_bytes, 32 * 5 - 1},
       "Entrypoint 'big-page' is too large once its components are inlined: more than 159 operands and operators; "
       "component 'index/box-f' is used 32 times"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = ir::inliner::try_inline_entrypoints(ir_fixtures::typed_modules(c.fixture), std::nullopt, c.budget);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message().substr(0, c.error.size()), c.error);
  }
  // Within the budget, the same page inlines; at the budget of operands too.
  EXPECT_TRUE(ir::inliner::try_inline_entrypoints(ir_fixtures::typed_modules(doubling_levels(6, "x")), std::nullopt,
                                                  {200, ir::max_page_text_bytes})
                  .ok());
  EXPECT_TRUE(ir::inliner::try_inline_entrypoints(
                  ir_fixtures::typed_modules(doubling_levels(6, "<if {true && (false || true)}>x</if>")), std::nullopt,
                  {ir::max_page_nodes, ir::max_page_text_bytes, 32 * 5})
                  .ok());
}

TEST(Inliner, EntrypointParametersInDeclarationOrder) {
  auto entrypoints = ir::inliner::inline_entrypoints(ir_fixtures::typed_modules(R"(// --- index.kiv
<main-page entrypoint {zed: String, alpha: Array[String]}>{zed}<for {x in alpha}>{x}</for></main-page>
)"));
  ASSERT_EQ(entrypoints.size(), 1u);
  EXPECT_EQ(inlined_dump::entrypoint(entrypoints[0]), R"(entrypoint main-page(zed: String, alpha: Array[String])
  Expr zed
  For x in alpha
    Expr x
)");
}

// Trees with errors (the development server renders them) fail as values.
TEST(Inliner, FailuresOnTreesWithErrors) {
  struct Case {
    const char* name;
    const char* fixture;
    const char* message;
  };
  const Case cases[] = {
      {"both arguments missing names the last parameter",
       R"(// --- index.kiv
<two-params {a: String, b: Int}>x</two-params>
<main-page entrypoint><two-params /></main-page>
)",
       "Missing required parameter 'b' for component 'two-params' in module 'index'."},
      {"only the first argument missing",
       R"(// --- lib/parts.kiv
<two-params {a: String, b: Int}>x</two-params>
// --- index.kiv
<import component="two-params" from="@/lib/parts">
<main-page entrypoint><two-params {b: 2} /></main-page>
)",
       "Missing required parameter 'a' for component 'two-params' in module 'lib/parts'."},
      {"a component the imported module does not declare",
       R"(// --- other.kiv
<some-box>x</some-box>
// --- index.kiv
<import component="nope-box" from="@/other">
<main-page entrypoint><nope-box /></main-page>
)",
       "Component definition should exist"},
      {"a placeholder left by a parse error",
       R"(// --- index.kiv
<main-page entrypoint><p><kiv-thing></kiv-thing></p></main-page>
)",
       "The page holds a node that failed to parse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    program::Program program = ir_fixtures::program(c.fixture, false);
    auto result = ir::inliner::try_inline_entrypoints(program.typed_asts());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), c.message);
    // On the compile path the same failure is a broken invariant.
    EXPECT_THROW((void)ir::inliner::inline_entrypoints(program.typed_asts()),
                 base::InvariantViolation);
  }
}

// The checker marks references it cannot resolve as untyped, so these two
// are made by editing the checker's results.
TEST(Inliner, ReferenceWithoutDefinitionModule) {
  ir::TypedModules modules = ir_fixtures::program(R"(// --- index.kiv
<main-page entrypoint><some-box /></main-page>
)", false).typed_asts();
  auto& typed = modules.at(kiv::ModuleName::create("index").value());
  const auto& page = typed.tree->component_definitions.at(0);
  ASSERT_FALSE(page.children.at(0).get_if<ir::TypedNode::ComponentReference>()->definition_module);
  // Left out while marked, as the checker could not type it.
  auto left_out = ir::inliner::try_inline_entrypoints(modules);
  ASSERT_TRUE(left_out.ok());
  EXPECT_TRUE(left_out.value().at(0).children.empty());
  typed.untyped.clear();
  auto result = ir::inliner::try_inline_entrypoints(modules);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "Component reference should have module");
}

TEST(Inliner, DefinitionModuleMissingFromTheMap) {
  ir::TypedModules modules = ir_fixtures::typed_modules(R"(// --- lib.kiv
<some-box>x</some-box>
// --- index.kiv
<import component="some-box" from="@/lib">
<main-page entrypoint><some-box /></main-page>
)");
  modules.erase(kiv::ModuleName::create("lib").value());
  auto result = ir::inliner::try_inline_entrypoints(modules);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "Component module should exist");
}

// Inlining one named entrypoint builds that page alone, as inlining all
// builds it; another page that fails does not stop it.
TEST(Inliner, OnlyTheNamedEntrypoint) {
  const program::Program clean = ir_fixtures::program(R"(// --- a.kiv
<first-page entrypoint><p>one</p></first-page>
// --- b.kiv
<second-page entrypoint><p>two</p></second-page>
)");
  const auto all = ir::inliner::inline_entrypoints(clean.typed_asts());
  ASSERT_EQ(all.size(), 2u);
  auto second = ir::inliner::try_inline_entrypoints(clean.typed_asts(), "second-page");
  ASSERT_TRUE(second.ok()) << second.error().message();
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ(inlined_dump::entrypoint(second->front()), inlined_dump::entrypoint(all.at(1)));
  auto missing = ir::inliner::try_inline_entrypoints(clean.typed_asts(), "no-page");
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->empty());

  const program::Program broken = ir_fixtures::program(R"(// --- a.kiv
<broken-page entrypoint><p><kiv-thing></kiv-thing></p></broken-page>
<first-page entrypoint><p>one</p></first-page>
)",
                                                   false);
  auto first = ir::inliner::try_inline_entrypoints(broken.typed_asts(), "first-page");
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->size(), 1u);
  for (auto result : {ir::inliner::try_inline_entrypoints(broken.typed_asts(), "broken-page"),
                      ir::inliner::try_inline_entrypoints(broken.typed_asts())}) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "The page holds a node that failed to parse");
  }
}

TEST(Inliner, APageStaysValidAfterItsModulesChangeOrGo) {
  // The page's texts, tag names and attribute values point into the module
  // documents; the page keeps them, so an edit that replaces a module's
  // text, or dropping the whole project, leaves the page as it was.
  const char* fixture = R"(// --- lib.kiv
<big-card {title: String}><h2 class="title">{title}</h2><slot-default /></big-card>
// --- index.kiv
<import component="big-card" from="@/lib">
<main-page entrypoint><big-card {title: "T"}><p>inner text</p></big-card></main-page>
)";
  std::vector<ir::InlinedEntrypoint> pages;
  std::string before;
  {
    program::Program program = ir_fixtures::program(fixture);
    pages = ir::inliner::inline_entrypoints(program.typed_asts());
    ASSERT_EQ(pages.size(), 1u);
    before = inlined_dump::entrypoint(pages[0]);
    (void)program.update_module(kiv::ModuleName::known_valid("lib"),
                                "<big-card {title: String}><h3>{title}</h3></big-card>\n");
    (void)program.update_module(kiv::ModuleName::known_valid("index"), "<other-page entrypoint></other-page>\n");
    EXPECT_EQ(inlined_dump::entrypoint(pages[0]), before);
  }
  EXPECT_EQ(inlined_dump::entrypoint(pages[0]), before);
  EXPECT_NE(before.find("inner text"), std::string::npos) << before;
  EXPECT_NE(before.find("title"), std::string::npos) << before;
}

}  // namespace

namespace {

// Pages are compiled on several threads: they still come back in page
// order, each as compiling it alone gives it, and of several failing pages
// the first in that order is the one reported.
TEST(Orchestrator, PagesCompiledTogetherKeepTheirOrderAndTheFirstFailure) {
  auto fixture = [](bool broken) {
    std::string text;
    for (char letter = 'a'; letter <= 'z'; ++letter) {
      const std::string page = std::string("page-") + letter;
      const bool fails = broken && (letter == 'q' || letter == 't');
      // Page q fails at a node left by a parse error, page t at a
      // component its import names but the module does not declare.
      text += std::string("// --- m/") + letter + ".kiv\n";
      if (fails && letter == 't') text += "<import component=\"nope-box\" from=\"@/m/a\">\n";
      text += "<" + page + " entrypoint {n: String}><p class=\"" + letter + "\">{n + \"!\"}</p>";
      if (fails) text += letter == 'q' ? "<kiv-thing></kiv-thing>" : "<nope-box/>";
      text += "</" + page + ">\n";
    }
    return text;
  };
  // At one thread and at several, whatever the machine.
  for (std::size_t threads : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    test_support::ScopedThreadCount count(threads);
    const program::Program clean = ir_fixtures::program(fixture(false));
    auto all = ir::orchestrator::try_orchestrate(clean.typed_asts(), std::nullopt, ir::orchestrator::production_mode);
    ASSERT_TRUE(all.ok()) << all.error().message();
    ASSERT_EQ(all->size(), 26u);
    for (std::size_t i = 0; i < all->size(); ++i) {
      const std::string page = std::string("page-") + static_cast<char>('a' + i);
      auto alone = ir::orchestrator::try_orchestrate(clean.typed_asts(), std::nullopt, ir::orchestrator::production_mode,
                                                     page);
      ASSERT_TRUE(alone.ok() && alone->size() == 1u) << page;
      EXPECT_EQ(ir_dump::entrypoint(all->at(i)), ir_dump::entrypoint(alone->front())) << page;
    }

    const program::Program broken = ir_fixtures::program(fixture(true), false);
    for (int run = 0; run < 5; ++run) {
      auto result = ir::orchestrator::try_orchestrate(broken.typed_asts(), std::nullopt, ir::orchestrator::production_mode);
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message(), "The page holds a node that failed to parse");
    }
    auto t = ir::orchestrator::try_orchestrate(broken.typed_asts(), std::nullopt, ir::orchestrator::production_mode,
                                               "page-t");
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().message(), "Component definition should exist");
  }
}

/// Twenty-six pages, page-a to page-z in modules m/a to m/z; those named
/// in `failing` hold a node left by a parse error.
std::string lettered_pages(std::string_view failing) {
  std::string text;
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    text += std::string("// --- m/") + letter + ".kiv\n<page-" + letter + " entrypoint><p>" +
            std::string(static_cast<std::size_t>(letter - 'a' + 1), letter) + "</p><i>{\"" + letter + "\"}</i>";
    if (failing.find(letter) != std::string_view::npos) text += "<kiv-thing></kiv-thing>";
    text += std::string("</page-") + letter + ">\n";
  }
  return text;
}

// The fault: after a page failed, every later page was still inlined and
// compiled, so twenty failing pages took twenty times the time and memory
// of one.
TEST(Orchestrator, NoPageStartsAfterOneFailed) {
  const program::Program broken = ir_fixtures::program(lettered_pages("dhx"), false);
  ir::orchestrator::CompileBudget one_growing;
  one_growing.in_flight = {1, 1};
  for (auto [threads, budget] : {std::pair{1u, ir::orchestrator::CompileBudget{}}, std::pair{4u, ir::orchestrator::CompileBudget{}},
                                 std::pair{4u, one_growing}}) {
    SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(budget.in_flight.nodes) + " nodes in flight");
    test_support::ScopedThreadCount count(threads);
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::size_t> started;
    bool failing_done = false;
    // A page after the failing page-d waits until page-d is done, so that
    // no thread can take a second page before the failure is known, however
    // the threads are scheduled.
    auto result = ir::orchestrator::try_orchestrate(
        broken.typed_asts(), std::nullopt, ir::orchestrator::production_mode, std::nullopt, budget,
        [&](std::size_t page) {
          std::unique_lock lock(mutex);
          started.insert(page);
          if (page > 3) changed.wait(lock, [&] { return failing_done; });
        },
        [&](std::size_t page) {
          if (page != 3) return;
          std::lock_guard lock(mutex);
          failing_done = true;
          changed.notify_all();
        });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "The page holds a node that failed to parse");
    // Every page up to the failing page-d, and only those the other threads
    // had taken when it failed: one each.
    for (std::size_t page = 0; page <= 3; ++page) EXPECT_TRUE(started.count(page)) << page;
    EXPECT_LE(*started.rbegin(), 3 + threads - 1);
  }
}

// The fault: every compiled page was held until the last one was done, so
// memory grew with the number of pages just under a page's budget.
TEST(Orchestrator, PagesTogetherOverTheCompileBudgetAreRefusedAtTheFirstOverIt) {
  const program::Program project = ir_fixtures::program(lettered_pages(""));
  // Each page's size, as the budget counts it.
  const auto sources = ir::inliner::entrypoint_sources(project.typed_asts());
  ASSERT_EQ(sources.size(), 26u);
  std::vector<ir::PageSize> sizes;
  for (const auto& source : sources) {
    ir::PageSize size;
    ASSERT_TRUE(ir::inliner::try_inline_entrypoint(project.typed_asts(), source, {}, &size).ok());
    sizes.push_back(size);
  }
  std::size_t all_nodes = 0, all_text = 0, nodes_to_e = 0, text_to_j = 0, operands_to_m = 0;
  for (std::size_t page = 0; page < sizes.size(); ++page) {
    all_nodes += sizes[page].nodes;
    all_text += sizes[page].text_bytes;
    if (page <= 4) nodes_to_e += sizes[page].nodes;
    if (page <= 9) text_to_j += sizes[page].text_bytes;
    if (page <= 12) operands_to_m += sizes[page].operands;
  }
  ASSERT_GT(sizes[0].text_bytes, 0u);
  ASSERT_EQ(sizes[0].operands, 1u);
  struct Case {
    const char* name;
    ir::orchestrator::CompileBudget budget;
    std::string error;  ///< empty: the pages fit
    std::size_t last_started;
  };
  const Case cases[] = {
      {"all fit", {{}, all_nodes, all_text, ir::orchestrator::CompileBudget{}.in_flight, 26}, "", 25},
      // Past what pages in flight may hold only the first grows: the others
      // wait for it, and the result is the same.
      {"all fit, one growing at a time", {{}, all_nodes, all_text, {1, 1}}, "", 25},
      // Pages charge what they hold in flight a 64th of the limit ahead, here
      // two nodes and two bytes: the charges run ahead, wait and are given
      // back many times over, and the result is still the same.
      {"all fit, charged ahead in small chunks", {{}, all_nodes, all_text, {128, 128}}, "", 25},
      {"nodes", {{}, nodes_to_e - 1, all_text},
       "The entrypoints up to 'page-e' are too large together once their components are inlined: more than " +
           std::to_string(nodes_to_e - 1) + " nodes",
       4},
      {"text", {{}, all_nodes, text_to_j - 1},
       "The entrypoints up to 'page-j' are too large together once their components are inlined: more than " +
           std::to_string(text_to_j - 1) + " bytes of text",
       9},
      {"operands", {{}, all_nodes, all_text, ir::orchestrator::CompileBudget{}.in_flight, operands_to_m - 1},
       "The entrypoints up to 'page-m' are too large together once their components are inlined: more than " +
           std::to_string(operands_to_m - 1) + " operands and operators",
       12},
  };
  for (const Case& c : cases) {
    for (std::size_t threads : {1u, 4u}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
      test_support::ScopedThreadCount count(threads);
      std::mutex mutex;
      std::condition_variable changed;
      std::size_t last_started = 0;
      std::size_t done_up_to_over = 0;
      // A page after the one over the budget waits until every page up to
      // it is done, and so charged: the failure is known before any thread
      // can take a second later page, however the threads are scheduled.
      const bool fails = !c.error.empty();
      auto result = ir::orchestrator::try_orchestrate(
          project.typed_asts(), std::nullopt, ir::orchestrator::production_mode, std::nullopt, c.budget,
          [&](std::size_t page) {
            std::unique_lock lock(mutex);
            last_started = std::max(last_started, page);
            if (fails && page > c.last_started) {
              changed.wait(lock, [&] { return done_up_to_over == c.last_started + 1; });
            }
          },
          [&](std::size_t page) {
            if (page > c.last_started) return;
            std::lock_guard lock(mutex);
            ++done_up_to_over;
            changed.notify_all();
          });
      if (c.error.empty()) {
        ASSERT_TRUE(result.ok()) << result.error().message();
        EXPECT_EQ(result->size(), 26u);
        continue;
      }
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message(), c.error);
      EXPECT_GE(last_started, c.last_started);
      EXPECT_LE(last_started, c.last_started + threads - 1);
    }
  }
  // The page's own budget still holds within the compile's.
  ir::orchestrator::CompileBudget small{{ir::max_page_nodes, 0}, all_nodes, all_text};
  auto result = ir::orchestrator::try_orchestrate(project.typed_asts(), std::nullopt,
                                                  ir::orchestrator::production_mode, std::nullopt, small);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(),
            "Entrypoint 'page-a' is too large once its components are inlined: more than 0 bytes of text");
}

}  // namespace
}  // namespace inliner_test
