/*
 * Runs small projects, written as source text, through a Program and compares what the type
 * checker recorded for them. Building a Program or calling update_module does the checking; the
 * tests then read errors, annotations and typed trees back from that same Program. Error lists are
 * compared whole, so both the wording and the order of the errors are fixed here. Most rules are
 * covered by tables of cases with a new Program each, while the tests that call update_module
 * depend on what earlier checks left behind.
 */
#include "kiv/type_checker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "kiv/check_support.hpp"
#include "kiv/parser.hpp"
#include "program/program.hpp"

namespace kiv {
namespace type_checker_test {
namespace {

using program::Program;

using check_test::diagnostics;
using check_test::module;
using check_test::split_modules;

// The project text belongs to module "index" until a "// --- name.kiv" line starts another module.
// Each expected string is the message, then " @ ", then the source text the error points at. The
// project is only a view, which is fine for string literals but would dangle if built from a
// temporary string.
struct Case {
  std::string_view project;
  std::vector<std::string> index_errors;  // diagnostics of module "index"
};

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.project);
    Program program(split_modules(c.project));
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the trace above
    // names the project that failed.
    EXPECT_EQ(diagnostics(program, "index"), c.index_errors);
  }
}

// Each round makes the same three mistakes: p1 is left out, p2 gets an Int and zz is not a
// parameter. With count 3 the arguments are p0: "v", p2: 1, zz: "x". The missing parameter is
// reported first, against the whole argument text, then the wrong type and last the unexpected
// name. A count below 3 would have no p2 and so would not give these errors.
TEST(TypeCheckerTest, ArgumentsMatchTheSameInShortAndLongLists) {
  // Short lists are searched in place, long ones through a table: both give
  // the same errors in the same order.
  for (int count : {3, 15, 16, 40}) {
    SCOPED_TRACE(count);
    std::string params, body, args;
    for (int i = 0; i < count; ++i) {
      const std::string name = "p" + std::to_string(i);
      params += (i ? ", " : "") + name + ": String";
      // The card reads every parameter, as an unread one would add an "Unused variable" error to
      // the expected list.
      body += "{" + name + "}";
      if (i == 1) continue;  // missing
      args += (args.empty() ? "" : ", ") + name + ": " + (i == 2 ? "1" : "\"v\"");
    }
    args += ", zz: \"x\"";
    const std::string project = "<my-card {" + params + "}>" + body + "</my-card><my-page><my-card {" + args +
                                "}/></my-page>";
    Program program(split_modules(project));
    EXPECT_EQ(diagnostics(program, "index"),
              (std::vector<std::string>{"Missing required parameter 'p1' @ " + args,
                                        "Argument 'p2' of type Int is incompatible with expected type String @ 1",
                                        "Unexpected argument 'zz' @ zz"}));
  }
}

// Text accepts both String and TrustedHTML, but an attribute accepts only String, so h passes as
// {h} and fails as class={h}. A value of the wrong type still counts as a read: n is reported for
// its type and not as unused as well. kiv_mode can be read without being declared.
TEST(TypeCheckerTest, TextExpressionsAndAttributes) {
  run_cases({
      {"<my-page {s: String}>{s}</my-page>", {}},
      {"<my-page {h: TrustedHTML}>{h}</my-page>", {}},
      {"<my-page {n: Int}>{n}</my-page>", {"Expected string for text expression, got Int @ {n}"}},
      {"<my-page {r: Record[a: String]}>{r}</my-page>",
       {"Expected string for text expression, got Record[a: String] @ {r}"}},
      {"<my-page>{missing}</my-page>", {"Undefined variable: missing @ missing"}},
      {"<my-page {s: String}><p class={s}>x</p></my-page>", {}},
      {"<my-page {h: TrustedHTML}><p class={h}>x</p></my-page>",
       {"Expected string attribute, got TrustedHTML @ h"}},
      {"<my-page {n: Int}><p class={n + 1}>x</p></my-page>",
       {"Expected string attribute, got Int @ n + 1"}},
      {"<my-page><p class={nope} id={1}>x</p></my-page>",
       {"Undefined variable: nope @ nope", "Expected string attribute, got Int @ 1"}},
      // A definition's own attributes see its parameters, which counts as a read.
      {"<my-page {c: String} class={c}></my-page>", {}},
      {"<my-page>{kiv_mode}</my-page>", {}},
  });
}

// A loop variable that clashes with a visible name is refused and not declared, so the body sees
// the older meaning and no unused error follows for the refused name. In the nested x case the
// inner loop iterates the outer x, an Array[String], and {x} in its body is still that array,
// which text does not accept. The array expression is itself a read, so xs is not reported as
// unused when the body ignores it.
TEST(TypeCheckerTest, IfAndForRules) {
  run_cases({
      {"<my-page {b: Bool}><if {b}>x</if></my-page>", {}},
      {"<my-page {s: String}><if {s}>x</if></my-page>",
       {"Expected boolean condition, got String @ s"}},
      // Children are checked before the condition.
      {"<my-page><if {nope}>{inner}</if></my-page>",
       {"Undefined variable: inner @ inner", "Undefined variable: nope @ nope"}},
      {"<my-page {xs: Array[String]}><for {x in xs}>{x}</for></my-page>", {}},
      {"<my-page {n: Int}><for {x in n}>{x}</for></my-page>", {"Can not iterate over Int @ n"}},
      // The body of a loop that cannot run is not checked, so what it reads is unused.
      {"<my-page {n: Int, s: String}><for {x in n}>{s}</for></my-page>",
       {"Can not iterate over Int @ n", "Unused variable s @ s"}},
      {"<my-page><for {x in []}>{x}</for></my-page>",
       {"Cannot iterate over an empty array with unknown element type @ []"}},
      {"<my-page><for {x in nope}>{x}</for></my-page>", {"Undefined variable: nope @ nope"}},
      {"<my-page {xs: Array[String]}><for {x in xs}>a</for></my-page>",
       {"Unused variable x @ x"}},
      {"<my-page {xs: Array[Array[String]]}><for {x in xs}><for {x in x}>{x}</for></for>"
       "</my-page>",
       {"Variable x is already defined @ x",
        "Expected string for text expression, got Array[String] @ {x}"}},
      // The refused loop variable keeps meaning the parameter in the body.
      {"<my-page {xs: Array[String]}><for {xs in xs}>{xs}</for></my-page>",
       {"Variable xs is already defined @ xs",
        "Expected string for text expression, got Array[String] @ {xs}"}},
      {"<my-page {xs: Array[String]}><for {kiv_mode in xs}>a</for></my-page>",
       {"Variable kiv_mode is already defined @ kiv_mode"}},
      // Sibling loops may reuse a name.
      {"<my-page {xs: Array[String]}><for {x in xs}>{x}</for><for {x in xs}>{x}</for></my-page>",
       {}},
      // The loop variable's unused error follows the errors of the body.
      {"<my-page {xs: Array[String]}><for {x in xs}>{nope}</for></my-page>",
       {"Undefined variable: nope @ nope", "Unused variable x @ x"}},
  });
}

// Unused parameters are reported after the errors of the body and in reverse order of declaration,
// so b comes before a. A parameter called kiv_mode is refused, and {kiv_mode} then still means the
// built-in: it passes as text, which the declared Int would not.
TEST(TypeCheckerTest, ParametersAndBuiltIn) {
  run_cases({
      {"<my-page {a: String, b: Int}>x</my-page>",
       {"Unused variable b @ b", "Unused variable a @ a"}},
      {"<my-page {a: String}>{nope}</my-page>",
       {"Undefined variable: nope @ nope", "Unused variable a @ a"}},
      {"<my-page {kiv_mode: Int}>{kiv_mode}</my-page>",
       {"Variable kiv_mode is already defined @ kiv_mode"}},
  });
}

// Arguments are matched by name, and only those that match a parameter are typed. A card without
// parameters rejects the whole list with one error, and a card with parameters but no list given
// gets one error naming all of them. An argument whose value fails on its own, such as {a: nope},
// reports that failure alone, with no type mismatch on top.
TEST(TypeCheckerTest, ComponentReferencesAndArguments) {
  run_cases({
      {"<my-page><other-thing/></my-page>", {"Component other-thing is not defined @ other-thing"}},
      // The reference is dropped, but errors inside it are reported first.
      {"<my-page><other-thing class={nope}>{inner}</other-thing></my-page>",
       {"Undefined variable: nope @ nope", "Undefined variable: inner @ inner",
        "Component other-thing is not defined @ other-thing"}},
      {"<my-card>x</my-card><my-page><my-card>child</my-card></my-page>",
       {"Component my-card does not have a slot-default @ my-card"}},
      {"<my-card><slot-default/></my-card><my-page><my-card>child</my-card></my-page>", {}},
      {"<my-card>x</my-card><my-page><my-card {a: 1}/></my-page>",
       {"Component does not accept arguments @ a: 1"}},
      {"<my-card {a: String, b: Int}>{a}<if {b == 1}>y</if></my-card><my-page><my-card/></my-page>",
       {"Component requires arguments: a, b @ my-card"}},
      {"<my-card {a: String, b: String}>{a}{b}</my-card>"
       "<my-page><my-card {b: \"x\", c: 1}/></my-page>",
       {"Missing required parameter 'a' @ b: \"x\", c: 1", "Unexpected argument 'c' @ c"}},
      {"<my-card {a: String, b: String}>{a}{b}</my-card>"
       "<my-page {n: Int}><my-card {a: n, b: \"x\"}/></my-page>",
       {"Argument 'a' of type Int is incompatible with expected type String @ n"}},
      {"<my-card {a: String}>{a}</my-card><my-page><my-card {a: nope}/></my-page>",
       {"Undefined variable: nope @ nope"}},
      // Record arguments may carry more fields than the parameter asks for.
      {"<my-card {r: Record[a: String]}>{r.a}</my-card>"
       "<my-page><my-card {r: {a: \"x\", b: 1}}/></my-page>",
       {}},
      // A variable used only inside arguments that are not typed is unused.
      {"<my-card>x</my-card><my-page {s: String}><my-card {a: s}/></my-page>",
       {"Component does not accept arguments @ a: s", "Unused variable s @ s"}},
      {"<my-card {a: String}>{a}</my-card><my-page {s: String}><my-card {a: \"x\", z: s}/>"
       "</my-page>",
       {"Unexpected argument 'z' @ z", "Unused variable s @ s"}},
      // A component defined below its use is not known to the parser.
      {"<my-page><my-card/></my-page><my-card>x</my-card>",
       {"Component my-card is not defined @ my-card"}},
  });
}

// An import is checked in two steps: first that the target module has recorded type information,
// then that it declares the named component. An empty lib fails the first step and a lib with only
// other-card fails the second. Entrypoints clash only when both modules mark the same component
// name, so my-page and other-page can both be entrypoints.
TEST(TypeCheckerTest, ModuleLevelRules) {
  run_cases({
      {"<import component=\"my-card\" from=\"@/missing\"><my-page></my-page>",
       {"Module missing is not defined @ @/missing"}},
      {"<import component=\"my-card\" from=\"@/lib\"><my-page><my-card/></my-page>\n"
       "// --- lib.kiv\n<other-card>x</other-card>",
       {"Module @/lib does not declare a component named my-card @ my-card"}},
      // A module without definitions has no type information.
      {"<import component=\"my-card\" from=\"@/lib\"><my-page></my-page>\n"
       "// --- lib.kiv\n",
       {"Module lib is not defined @ @/lib"}},
      {"<import component=\"my-card\" from=\"@/lib\"><my-page><my-card {t: \"a\"}/></my-page>\n"
       "// --- lib.kiv\n<my-card {t: String}>{t}</my-card>",
       {}},
      // Entrypoints: "a" is checked before "index", so "index" reports it.
      {"<my-page entrypoint>x</my-page>\n// --- a.kiv\n<my-page entrypoint>y</my-page>",
       {"Duplicate entrypoint: component 'my-page' in module 'index' is already defined as an "
        "entrypoint in module 'a' @ my-page"}},
      {"<my-page entrypoint>x</my-page>\n// --- a.kiv\n<my-page>y</my-page>", {}},
      {"<my-page entrypoint>x</my-page>\n// --- a.kiv\n<other-page entrypoint>y</other-page>", {}},
  });
}

TEST(TypeCheckerTest, DuplicateEntrypointOnlyForTheModuleCheckedSecond) {
  Program program(split_modules("// --- a.kiv\n<my-page entrypoint>x</my-page>\n"
                                "// --- b.kiv\n<my-page entrypoint>y</my-page>"));
  EXPECT_EQ(diagnostics(program, "a"), std::vector<std::string>{});
  EXPECT_EQ(diagnostics(program, "b"),
            std::vector<std::string>{"Duplicate entrypoint: component 'my-page' in module 'b' is "
                                     "already defined as an entrypoint in module 'a' @ my-page"});
  // The text of a is unchanged, but b's entrypoint is already on record when a is checked this
  // time, so the duplicate is now reported for a.
  program.update_module(module("a"), "<my-page entrypoint>x</my-page>");
  EXPECT_EQ(diagnostics(program, "a").size(), 1u);
}

// Without the cycle, a would report the undefined nope and the unused x; with it, only the cycle
// is reported. The path reads a → b → a in both modules' messages, whichever module is being
// checked. The body of a is still walked, and its parameter x provides the one annotation expected
// below, since nope has no type to record.
TEST(TypeCheckerTest, ImportCycleReplacesOtherErrors) {
  Program program(split_modules(
      "// --- a.kiv\n<import component=\"b-card\" from=\"@/b\"><a-card {x: Int}>{nope}</a-card>\n"
      "// --- b.kiv\n<import component=\"a-card\" from=\"@/a\">"
      "<import component=\"a-card\" from=\"@/a\"><b-card>x</b-card>"));
  EXPECT_EQ(diagnostics(program, "a"),
            std::vector<std::string>{
                "Import cycle: a imports from b which creates a dependency cycle: a → b → a @ @/b"});
  // b's second import is a parse error ("already defined"), which hides type errors.
  ASSERT_EQ(program.type_errors().at(module("b")).errors().size(), 2u);
  EXPECT_EQ(program.type_errors().at(module("b")).errors()[1].message(),
            "Import cycle: b imports from a which creates a dependency cycle: a → b → a");
  // Annotations and typed trees are still stored.
  EXPECT_EQ(program.type_annotations(module("a")).size(), 1u);
  // b declares one component, and its tree is stored although the module has errors.
  EXPECT_EQ(program.typed_asts().at(module("b")).tree->component_definitions.size(), 1u);
}

// A module that imports itself cannot have been checked before itself, so its import is compared
// with the component list left by the check before. The same text can therefore give different
// results on successive updates, and the order of the calls below matters.
TEST(TypeCheckerTest, SelfImportSeesThePreviousCheck) {
  const std::string importing = "<import component=\"x-card\" from=\"@/a\"><y-card>x</y-card>";
  Program program;
  EXPECT_EQ(check_test::names(program.update_module(module("a"), importing)),
            std::vector<std::string>{"a"});
  // This was the first check of a, so nothing was on record for the import to find.
  EXPECT_EQ(diagnostics(program, "a"), std::vector<std::string>{"Module a is not defined @ @/a"});

  program.update_module(module("a"), "<x-card>x</x-card>");
  // The import is checked against what the previous check recorded.
  program.update_module(module("a"), importing);
  // The new text defines only y-card, yet the import passes because the check before it recorded
  // x-card.
  EXPECT_EQ(diagnostics(program, "a"), std::vector<std::string>{});
  program.update_module(module("a"), importing);
  // By now the record holds only y-card, so the same text fails.
  EXPECT_EQ(diagnostics(program, "a"),
            std::vector<std::string>{"Module @/a does not declare a component named x-card @ x-card"});
}

// A second check must replace what the first one stored. If results were appended instead, the Int
// error would appear twice and the annotation count would grow.
TEST(TypeCheckerTest, CheckingTwiceGivesTheSameResults) {
  Program program;
  const std::string text = "<my-page {a: Int, s: String}>{a}{s}</my-page>";
  program.update_module(module("index"), text);
  const size_t annotations = program.type_annotations(module("index")).size();
  program.update_module(module("index"), text);
  EXPECT_EQ(diagnostics(program, "index"),
            std::vector<std::string>{"Expected string for text expression, got Int @ {a}"});
  EXPECT_EQ(program.type_annotations(module("index")).size(), annotations);
}

// A declaration and each read add an annotation of their own, in the order the checker meets them,
// which is why most lines come in pairs. In my-page, xs is declared and read by the loop, then x
// is declared and read as the argument's value. The last line is the argument itself: it has the
// parameter's name t and type, but its range covers the value x.
TEST(TypeCheckerTest, AnnotationsInOrder) {
  Program program(split_modules(
      "<my-card {t: String}>{t}</my-card>"
      "<my-page {xs: Array[String]}><for {x in xs}><my-card {t: x}/></for></my-page>"));
  std::vector<std::string> lines;
  for (const TypeAnnotation& a : program.type_annotations(module("index"))) {
    lines.push_back(std::string(a.name()) + ": " + a.type.to_string() + " @ " + std::string(a.range.as_str()));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"t: String @ t", "t: String @ t",
                                             "xs: Array[String] @ xs", "xs: Array[String] @ xs",
                                             "x: String @ x", "x: String @ x", "t: String @ x"}));
}

TEST(TypeCheckerTest, TablesMarkWhatDidNotType) {
  Program program(split_modules(
      "<my-card {t: String}>{t}</my-card>"
      "<my-page {n: Int}><nope-card/><if {missing}>a</if>{n}<my-card {t: n}/>"
      "<for {x in n}>b</for><p title={n} class={missing}></p></my-page>"));
  const TypedModule& typed = program.typed_asts().at(module("index"));
  // The tables belong to the program's own tree, not to a copy.
  ASSERT_EQ(typed.tree.get(), program.ast(module("index")));
  ASSERT_EQ(typed.tree->component_definitions.size(), 2u);
  const auto& body = typed.tree->component_definitions[1].children;
  ASSERT_EQ(body.size(), 6u);
  // The undefined reference, the broken if and the broken for are marked;
  // the text expression and the reference typed.
  std::vector<bool> is_typed;
  for (const Node<>& node : body) is_typed.push_back(typed.is_typed(node));
  EXPECT_EQ(is_typed, (std::vector<bool>{false, false, true, true, false, true}));
  // {n} is reported as an error because text needs a string, but the expression itself has a type,
  // so it keeps its typed form.
  const TypedExpr* text = typed.expression(body[2].get_if<Node<>::TextExpression>()->expression);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->as_type().to_string(), "Int");
  const auto* reference = body[3].get_if<Node<>::ComponentReference>();
  ASSERT_NE(reference, nullptr);
  ASSERT_TRUE(reference->args.has_value());
  ASSERT_EQ(reference->args->first.size(), 1u);
  // An argument of the wrong type loses its entry, unlike text or an attribute of the wrong type.
  // The reference around it still counts as typed.
  EXPECT_EQ(typed.expression(reference->args->first[0].var_expr), nullptr);  // the wrong argument
  EXPECT_EQ(typed.expression(body[4].get_if<Node<>::For>()->array_expr), nullptr);  // not iterable
  // An attribute value that did not type has no entry; one that typed (with
  // an error, as it is no String) has.
  const auto& attributes = body[5].get_if<Node<>::Html>()->attributes;
  // Finds an attribute by name and returns the typed form of its value. Null means either that the
  // value did not type or that no attribute has that name. The attribute must have an expression
  // as its value, because both pointers are followed without a check.
  auto value = [&](std::string_view name) {
    for (const auto& [key, attribute] : attributes) {
      if (key.as_str() == name) {
        return typed.expression(attribute.value->get_if<ast::AttributeValue<>::Expression>()->expression);
      }
    }
    return static_cast<const TypedExpr*>(nullptr);
  };
  EXPECT_NE(value("title"), nullptr);
  EXPECT_EQ(value("class"), nullptr);
}

/// "name: type" of each variable the typed form reads, left to right.
void collect_variables(const TypedExpr& expr, std::vector<std::string>& out) {
  // Branches are chosen at compile time by the members a node kind has, so kinds with an object,
  // or with left and right, are covered without being named. Any other kind adds nothing. For on
  // && n > 0 the left side gives on, the right side goes down to n, and 0 is skipped, leaving "on:
  // Bool" and "n: Int".
  std::visit(
      [&](const auto& kind) {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, TypedExpr::Var>) {
          out.push_back(kind.name.text() + ": " + kind.kind.to_string());
        } else if constexpr (requires { kind.object; }) {
          collect_variables(*kind.object, out);
        } else if constexpr (requires { kind.left; }) {
          collect_variables(*kind.left, out);
          collect_variables(*kind.right, out);
        }
      },
      expr.node);
}

std::vector<std::string> variables(const TypedModule& typed, const xel::AnnotatedExpr& expression) {
  const TypedExpr* built = typed.expression(expression);
  // The marker keeps an expression without a typed form apart from one that typed but reads no
  // variables, which gives an empty list.
  if (built == nullptr) return {"untyped"};
  std::vector<std::string> out;
  collect_variables(*built, out);
  return out;
}

// A typed form takes its variables' types from the annotations its check
// made. They sit among the module's others (parameters, loop variables,
// arguments) and after those an expression that failed part way left.
TEST(TypeCheckerTest, TypedFormsTakeTheirVariablesTypes) {
  // The first expression fails at missing, after its n has already been checked. The expressions
  // that follow must still be paired with their own annotations: a lookup that slipped by one
  // would show up as a wrong name or type for xs, x or n.
  Program program(split_modules(
      "<my-card {t: String, n: Int}>{t}{n}</my-card>"
      "<my-page {xs: Array[String], n: Int, on: Bool}>{n + missing}<for {x in xs}><my-card {t: x, n: n}/></for>"
      "<if {on && n > 0}>{n}</if></my-page>"));
  const TypedModule& typed = program.typed_asts().at(module("index"));
  const auto& body = typed.tree->component_definitions[1].children;
  ASSERT_EQ(body.size(), 3u);
  using Strings = std::vector<std::string>;
  EXPECT_EQ(variables(typed, body[0].get_if<Node<>::TextExpression>()->expression), Strings{"untyped"});
  const auto* loop = body[1].get_if<Node<>::For>();
  EXPECT_EQ(variables(typed, loop->array_expr), Strings{"xs: Array[String]"});
  ASSERT_EQ(loop->children.size(), 1u);
  const auto* reference = loop->children[0].get_if<Node<>::ComponentReference>();
  ASSERT_TRUE(reference != nullptr && reference->args.has_value());
  // The card's parameters are called t and n, but the list shows the variables read in the values.
  // For t: x that is x with the loop's element type, not t.
  EXPECT_EQ(variables(typed, reference->args->first.at(0).var_expr), Strings{"x: String"});
  EXPECT_EQ(variables(typed, reference->args->first.at(1).var_expr), Strings{"n: Int"});
  const auto* condition = body[2].get_if<Node<>::If>();
  // Two variables in one expression show that each read gets its own type, in reading order.
  EXPECT_EQ(variables(typed, condition->condition), (Strings{"on: Bool", "n: Int"}));
  ASSERT_EQ(condition->children.size(), 1u);
  EXPECT_EQ(variables(typed, condition->children[0].get_if<Node<>::TextExpression>()->expression),
            Strings{"n: Int"});
}

// Deleting a component must not leave it declared for importers: the
// module's component list is rebuilt on every check.
TEST(TypeCheckerTest, DeletedComponentNoLongerSatisfiesImporters) {
  Program program(split_modules(
      "<import component=\"my-card\" from=\"@/lib\"><my-page><my-card/></my-page>\n"
      "// --- lib.kiv\n<my-card>x</my-card>"));
  EXPECT_EQ(diagnostics(program, "index"), std::vector<std::string>{});
  program.update_module(module("lib"), "<other-card>x</other-card>");
  // Only lib was updated, so this error shows that index, which imports it, was checked again as
  // well.
  EXPECT_EQ(diagnostics(program, "index"),
            std::vector<std::string>{
                "Module @/lib does not declare a component named my-card @ my-card"});
  // Looks at the record directly, so that a leftover entry would be caught even apart from the
  // error text.
  EXPECT_EQ(program.module_type_information().at(module("lib")).components.count(
                "my-card"),
            0u);
}

}  // namespace
}  // namespace type_checker_test
}  // namespace kiv
