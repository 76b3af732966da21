/*
 * Checks the Python transpiler from the smallest piece of output to whole programs. The early
 * tests build small IR trees with the builders, turn them into layout documents and compare the
 * rendered text exactly, so a change in spacing or parentheses fails them. The module tests then
 * look at names, imports and the helper functions and locals that deep nesting forces. The last
 * test writes generated modules to disk, runs them under python3 and compares the pages with what
 * the evaluator gives. The tests share one const transpiler and keep their other state local, so
 * they can run in any order.
 */
#include "ir/transpile/python.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "ir/transpile/go_python_builders.hpp"
#include "ir/transpile/go_python_run.hpp"
#include "support/test_support.hpp"

namespace ir::transpile {
namespace python_test {
namespace {

using namespace go_python_builders;
using xel::Type;

const PythonTranspiler python;

// Transpiling yields a layout document, not text, so line breaks depend on the width given here.
// The expected strings below hold for `output_width` only.
std::string render(const Doc& doc) { return layout::render(doc, output_width); }
std::string statements(const Stmts& body) { return render(python.transpile_statements(body)); }
std::string expr(const IrExpr& e) { return render(python.transpile_expr(e)); }

TEST(PythonStatements, BlocksNestByFour) {
  Stmts body{write(0, "<ul>"),
             for_(1, "item", var("items", 0, array_of(Type::String{})),
                  {let(2, "v", var("item", 1), {write_expr(3, var("v", 2))}), write(4, "</li>")}),
             if_(5, var("show", 3, Type::Bool{}), {write_expr(6, var("content", 4, Type::TrustedHTML{}), false)},
                 Stmts{write_expr(7, var("content", 5, Type::TrustedHTML{}))}),
             if_(8, var("show", 6, Type::Bool{}), {write(9, "x")})};
  test_support::expect_golden("tests/ir/transpile/python/statements.py.golden", statements(body));
}

// Python rejects a block with no statement in it, so an empty `if`, `else` or `for` body must
// print `pass`. Leaving out the else argument differs from passing an empty one: the first prints
// no `else` at all, the second prints `else:` with `pass`.
TEST(PythonStatements, EmptyBlocksPass) {
  const IrExpr c = var("c", 0, Type::Bool{});
  EXPECT_EQ(statements({}), "");
  EXPECT_EQ(statements({if_(0, c, {})}), "if c:\n    pass");
  EXPECT_EQ(statements({if_(0, c, {write(1, "a")}, Stmts{})}),
            "if c:\n    output.append(\"a\")\nelse:\n    pass");
  EXPECT_EQ(statements({for_(0, "x", var("xs", 0, array_of(Type::String{})), {})}),
            "for x in xs:\n    pass");
  // A let opens no block in Python, so with an empty body only the assignment is left and no
  // `pass` is needed. A blank line separates it from the statement after it.
  EXPECT_EQ(statements({let(0, "v", integer(5, 0), {}), write(1, "b")}), "v = 5\n\noutput.append(\"b\")");
}

TEST(PythonExpressions, FormsOfEveryKind) {
  const IrExpr a = var("a", 0, Type::Int{});
  const IrExpr b = var("b", 1, Type::Int{});
  struct Case {
    IrExpr e;
    const char* python;
  };
  // Python integers have no upper bound, so integer arithmetic goes through `wrap_int` at each
  // step and not once at the end: a + b + c becomes `wrap_int(wrap_int(a + b) + c)`. Float
  // arithmetic and comparisons get plain parentheses. The literals cover the edges: the smallest
  // 64-bit integer, a negative zero that keeps its sign, and 1e21 written out in digits with no
  // exponent.
  const Case cases[] = {
      {add(add(a, b, 2), var("c", 3, Type::Int{}), 4), "wrap_int(wrap_int(a + b) + c)"},
      {negate(negate(var("x", 0, Type::Bool{}), 1), 2), "not (not (x))"},
      {boolean(true, 0), "True"},
      {boolean(false, 0), "False"},
      {integer(std::numeric_limits<std::int64_t>::min(), 0), "-9223372036854775808"},
      {floating(100000.0, 0), "100000.0"},
      {floating(0.5, 0), "0.5"},
      {floating(-0.0, 0), "-0.0"},
      {floating(1e21, 0), "1000000000000000000000.0"},
      {str("", 0), "\"\""},
      {str("q\"b\\n\n\r\t'é", 0), "\"q\\\"b\\\\n\\n\\r\\t'é\""},
      {array({}, 0), "[]"},
      {array({str("a", 0), str("b", 1)}, 2), "[\"a\", \"b\"]"},
      {object({}, record({}), 0), "SimpleNamespace()"},
      {object({{"b", integer(1, 0)}, {"a", str("x", 1)}}, record({{"a", Type::String{}}, {"b", Type::Int{}}}), 2),
       "SimpleNamespace(b=1, a=\"x\")"},
      {get(get(var("user", 0), "address", 1), "city", 2), "user.address.city"},
      {env(str("KIV_DEV_MODE", 0), 1), "os.environ.get(\"KIV_DEV_MODE\", \"\")"},
      {concat(str("a", 0), var("b", 1), 2), "(\"a\" + b)"},
      {IrExpr{IrExpr::NumericSubtract{a, b, xel::NumericType::Float}, 2}, "(a - b)"},
      {IrExpr{IrExpr::NumericMultiply{a, b, xel::NumericType::Int}, 2}, "wrap_int(a * b)"},
      {IrExpr{IrExpr::NumericAdd{a, b, xel::NumericType::Float}, 2}, "(a + b)"},
      {eq(str("x", 0), str("y", 1), 2), "(\"x\" == \"y\")"},
      {neq(a, b, 2, xel::EquatableType::Int), "(a != b)"},
      {less(a, b, 2, xel::NumericType::Float), "(a < b)"},
      {IrExpr{IrExpr::GreaterThan{a, b, xel::NumericType::Int}, 2}, "(a > b)"},
      {IrExpr{IrExpr::LessThanOrEqual{a, b, xel::NumericType::Int}, 2}, "(a <= b)"},
      {IrExpr{IrExpr::GreaterThanOrEqual{a, b, xel::NumericType::Int}, 2}, "(a >= b)"},
      {logical_and(a, IrExpr{IrExpr::LogicalOr{a, b}, 3}, 4), "(a and (a or b))"},
  };
  for (const Case& c : cases) {
    // The expected text doubles as the case's label, since the table has no names.
    SCOPED_TRACE(c.python);
    EXPECT_EQ(expr(c.e), c.python);
  }
}

TEST(PythonExpressions, JsonEncodingWritesWhatTheOtherTargetsWrite) {
  EXPECT_EQ(expr(json(var("data", 0), 1)),
            "json.dumps(data, separators=(',', ':'), sort_keys=True, ensure_ascii=False, "
            "default=lambda o: {k.rstrip('_'): v for k, v in vars(o).items()})"
            ".replace('<', '\\\\u003c').replace('>', '\\\\u003e').replace('&', '\\\\u0026')"
            ".replace('\\u2028', '\\\\u2028').replace('\\u2029', '\\\\u2029')");
}

// The result goes between double quotes, which the function does not add. That is why a double
// quote is escaped and a single quote is left alone. A backslash followed by n comes out as two
// backslashes and n, while a real newline comes out as one backslash and n, so the two stay
// distinct.
TEST(PythonExpressions, EscapeString) {
  EXPECT_EQ(PythonTranspiler::escape_string(""), "");
  EXPECT_EQ(PythonTranspiler::escape_string("\\n"), "\\\\n");
  EXPECT_EQ(PythonTranspiler::escape_string("\n"), "\\n");
  EXPECT_EQ(PythonTranspiler::escape_string("a\"b'"), "a\\\"b'");
}

TEST(PythonUsageScan, FindsKindsAtAnyDepth) {
  // One usage value is passed through all three calls, because the scan adds to what it is given
  // and does not start afresh.
  PythonUsage usage;
  PythonTranspiler::collect_usage({write(0, "a"), write(1, "b")}, usage);
  EXPECT_FALSE(usage.json_encode_used || usage.object_literal_used || usage.env_lookup_used);
  // The JSON encoding sits in an array, in the value of a let, in an else branch whose `if` has an
  // empty body. The scan must go through each of these to find it.
  PythonTranspiler::collect_usage(
      {if_(0, boolean(true, 0), {}, Stmts{let(1, "v", array({json(var("x", 1), 2)}, 3), {})})}, usage);
  EXPECT_TRUE(usage.json_encode_used);
  EXPECT_FALSE(usage.object_literal_used);
  // This tree has no JSON encoding, yet `json_encode_used` must still be true afterwards, left
  // over from the call before. The object literal is found inside the name given to the
  // environment lookup.
  PythonTranspiler::collect_usage(
      {write_expr(0, concat(str("a", 0), env(get(object({}, record({}), 1), "k", 2), 3), 4))}, usage);
  EXPECT_TRUE(usage.object_literal_used && usage.env_lookup_used && usage.json_encode_used);
}

// There are two ways to print a record type. `get_python_type` has no name to give it and falls
// back to `dict`, while the nested form makes a dataclass and adds it to `nested`. The class name
// is the parent's name, the field name in Pascal case and one `Item` for each list around the
// record, so `line_items` under `UserCardParams` gives `UserCardParamsLineItemsItem`.
TEST(PythonTypes, AnnotationsAndNestedClasses) {
  EXPECT_EQ(render(PythonTranspiler::get_python_type(array_of(record({{"a", Type::Int{}}})))), "list[dict]");
  EXPECT_EQ(render(PythonTranspiler::get_python_type(Type::empty_array())), "list");
  PythonNestedTypes nested;
  EXPECT_EQ(render(PythonTranspiler::transpile_params_field(name("title"), Type::String{}, "PParams", nested)),
            "title: str");
  // A plain string needs no class of its own, so nothing may have been added.
  EXPECT_TRUE(nested.empty());
  EXPECT_EQ(render(PythonTranspiler::extract_and_generate_nested_type(
                array_of(array_of(record({{"a", Type::Int{}}}))), "P", "x", nested)),
            "list[list[PXItemItem]]");
  EXPECT_EQ(render(PythonTranspiler::extract_and_generate_nested_type(
                array_of(record({{"label", Type::String{}}})), "UserCardParams", "line_items", nested)),
            "list[UserCardParamsLineItemsItem]");
  EXPECT_EQ(render(PythonTranspiler::extract_and_generate_nested_type(
                record({{"geo", record({{"lat", Type::Float{}}})}}), "UserCardParams", "address", nested)),
            "UserCardParamsAddress");
  // Only the entry this adds to `nested` matters here, not the annotation it returns.
  PythonTranspiler::extract_and_generate_nested_type(record({}), "P", "empty", nested);
  std::vector<std::string> names;
  for (const auto& entry : nested) names.push_back(entry.first);
  // The order is part of the contract: a class body evaluates its annotations when it is defined,
  // so `UserCardParamsAddressGeo` has to come before `UserCardParamsAddress`, which mentions it.
  // The indices used below rely on this order too.
  EXPECT_EQ(names, (std::vector<std::string>{"PXItemItem", "UserCardParamsLineItemsItem",
                                             "UserCardParamsAddressGeo", "UserCardParamsAddress", "PEmpty"}));
  EXPECT_EQ(render(nested[3].second), "@dataclass\nclass UserCardParamsAddress:\n    geo: UserCardParamsAddressGeo");
  EXPECT_EQ(render(nested[4].second), "@dataclass\nclass PEmpty:\n    pass");
}

TEST(PythonTypes, ListsNestedPastTheLimitAreAliased) {
  // Builds the expected annotation: depth 2 with `str` gives `list[list[str]]`.
  const auto lists = [](std::size_t depth, const std::string& element) {
    std::string out;
    for (std::size_t i = 0; i < depth; ++i) out += "list[";
    return out + element + std::string(depth, ']');
  };
  // Wraps the element from the inside out, so `depth` is the number of arrays around it.
  const auto nested_arrays = [](std::size_t depth, Type element) {
    for (std::size_t i = 0; i < depth; ++i) element = array_of(std::move(element));
    return element;
  };
  // Expectations are worked out from the transpiler's own constant, so they follow it if the limit
  // changes.
  const std::size_t limit = PythonTranspiler::max_annotation_lists;
  PythonNestedTypes nested;
  EXPECT_EQ(render(PythonTranspiler::extract_and_generate_nested_type(nested_arrays(limit, Type::String{}), "P", "x",
                                                                      nested)),
            lists(limit, "str"));
  // Exactly the limit is still allowed, so no alias may appear yet.
  EXPECT_TRUE(nested.empty());
  // One past the limit: the innermost list gets a name; twice the limit
  // and one more, two names, the inner defined first. A record below them
  // is defined before both.
  EXPECT_EQ(render(PythonTranspiler::extract_and_generate_nested_type(nested_arrays(limit + 1, Type::String{}), "P",
                                                                      "x", nested)),
            lists(limit, "_list1"));
  // The 2 * limit + 1 lists are split as 1 + limit + limit: `_list3` holds the innermost one,
  // `_list4` wraps it in `limit` more, and the annotation adds the remaining `limit`. The numbers
  // follow the position in `nested`, which is still shared with the call above: `_list1` is the
  // first entry and the record the second, so the aliases become 3 and 4.
  EXPECT_EQ(render(PythonTranspiler::extract_and_generate_nested_type(
                nested_arrays(2 * limit + 1, record({{"a", Type::Int{}}})), "P", "y", nested)),
            lists(limit, "_list4"));
  std::vector<std::string> names;
  for (const auto& entry : nested) names.push_back(entry.first);
  // Cutting the lists into aliases does not shorten the record's name, which still gets one `Item`
  // for every list around it.
  const std::string record_name = "PY" + [&] {
    std::string items;
    for (std::size_t i = 0; i < 2 * limit + 1; ++i) items += "Item";
    return items;
  }();
  EXPECT_EQ(names, (std::vector<std::string>{"_list1", record_name, "_list3", "_list4"}));
  EXPECT_EQ(render(nested[0].second), "_list1 = list[str]");
  EXPECT_EQ(render(nested[2].second), "_list3 = list[" + record_name + "]");
  EXPECT_EQ(render(nested[3].second), "_list4 = " + lists(limit, "_list3"));
}

TEST(PythonModule, WorkedExample) {
  const std::vector<std::pair<std::string, Type>> params{
      {"name", Type::String{}},
      {"tags", array_of(Type::String{})},
      {"address", record({{"zip", Type::Int{}}, {"city", Type::String{}}})},
      {"items", array_of(record({{"label", Type::String{}}, {"done", Type::Bool{}}}))},
      {"bio", Type::TrustedHTML{}}};
  std::vector<std::pair<std::string, IrExpr>> properties;
  std::vector<std::pair<std::string, Type>> fields;
  // The five parameters take ids 10 to 14, which keeps them apart from 0 to 3 in the condition and
  // from 20 to 22 used further down.
  ExprId id = 10;
  // Builds the object literal and its record type side by side, so that each property has a field
  // of the same name and type.
  for (const auto& [n, t] : params) {
    properties.emplace_back(n, var(n, id++, t));
    fields.emplace_back(n, t);
  }
  // Both entrypoints branch on this condition, so the module has to look up the environment in two
  // functions.
  const IrExpr dev = eq(env(str("KIV_DEV_MODE", 0), 1), str("enabled", 2), 3);
  Stmts user_card{if_(0, dev, {write_expr(1, json(object(std::move(properties), record(fields), 20), 21), false)},
                      Stmts{write_expr(2, var("name", 22))})};
  Stmts hello{if_(0, dev, {write(1, "{}")}, Stmts{write(2, "<p>hello</p>")})};
  test_support::expect_golden(
      "tests/ir/transpile/python/worked_example.py.golden",
      python.transpile_module({named("user-card", std::move(user_card), params), named("hello-world", std::move(hello))}));
}

// One loop more than a function may nest: the innermost moves into a
// function of its own, which gets the array it loops over and the outer
// loop variable its body reads, and appends to the same list.
TEST(PythonModule, BlocksNestedTooDeepMoveIntoFunctionsOfTheirOwn) {
  // The smallest count that forces a split, so exactly one loop has to move out.
  const std::size_t loops = PythonTranspiler::max_blocks + 1;
  const Type strings = array_of(Type::String{});
  // The body reads the outermost loop's variable, which the new function cannot see unless it is
  // passed in.
  Stmts body = nested_loops(loops, {write_expr(0, var("x0", 0))});
  const std::string file = python.transpile_module({named("deep-page", std::move(body), {{"xs", strings}})});
  const std::string last = "x" + std::to_string(loops - 1);
  // The function body starts at 4 spaces and the `max_blocks` loops left in place add 4 each, so
  // the call sits at 4 * `loops` spaces.
  EXPECT_NE(file.find("\n" + std::string(4 * loops, ' ') + "_part1(output, xs, x0)\n"), std::string::npos) << file;
  // In its own function the moved loop starts again at 4 spaces, whatever depth it came from.
  EXPECT_NE(file.find("\n\ndef _part1(output, xs, x0) -> None:\n    for " + last +
                      " in xs:\n        output.append(html_escape(x0))\n"),
            std::string::npos)
      << file;
}

// Levels of an expression past `max_expression_depth` are computed first
// into a local; a leaf is never worth one.
TEST(PythonModule, ExpressionsNestedTooDeepAreComputedFirst) {
  IrExpr sum = var("s", 0);
  // The bound is inclusive, so this makes `max_expression_depth` + 1 concatenations, one more than
  // fits. Ids start at 2 because the two variables use 0 and 1.
  for (std::size_t i = 0; i <= PythonTranspiler::max_expression_depth; ++i) {
    sum = concat(std::move(sum), var("t", 1), static_cast<ExprId>(i + 2));
  }
  const std::string file = python.transpile_module({named("deep-page", {write_expr(0, std::move(sum))})});
  // The concatenation at that depth, the innermost, and those around it.
  std::string expected = "    _value1 = (s + t)\n    output.append(html_escape(" +
                         std::string(PythonTranspiler::max_expression_depth, '(') + "_value1 + t)";
  // One closing parenthesis is already in the text, so the loop adds the others. With a depth of 3
  // the result is `(((_value1 + t) + t) + t)`.
  for (std::size_t i = 1; i < PythonTranspiler::max_expression_depth; ++i) expected += " + t)";
  EXPECT_NE(file.find(expected + "))\n"), std::string::npos) << file;
}

// Pins which sections a module has and in what order: imports, then classes, then functions, with
// a section left out when nothing needs it. Each hyphen becomes an underscore in the function
// name, so `a--b` gives `a__b`, but the class name drops them and gives `ABParams`.
TEST(PythonModule, SectionsAndNames) {
  EXPECT_EQ(python.transpile_module({}), "");
  EXPECT_EQ(python.transpile_module({named("a--b", {})}),
            "def a__b() -> str:\n    output = []\n    return ''.join(output)\n");
  const std::string file = python.transpile_module(
      {named("first-page", {write(0, "x")}), named("a--b", {}, {{"x", Type::Int{}}})});
  EXPECT_EQ(file,
            "from dataclasses import dataclass\n\n@dataclass\nclass ABParams:\n    x: int\n\n"
            "def first_page() -> str:\n    output = []\n    output.append(\"x\")\n    return ''.join(output)\n\n"
            "def a__b(params: ABParams) -> str:\n    x = params.x\n    output = []\n    return ''.join(output)\n");
  // TrustedHTML only from parameter types.
  EXPECT_EQ(python.transpile_module({named("a-b", {write_expr(0, var("h", 0, Type::TrustedHTML{}), false)})})
                .find("NewType"),
            std::string::npos);
}

// Locals and fields follow different rules. `class` is a keyword and gets an underscore in both
// places. `str` and `json` are ordinary names that the generated code uses itself, so a local
// called `str` would hide the built-in, but as attributes they clash with nothing and stay as they
// are.
TEST(PythonModule, ReservedNamesBecomeLocalsWithATrailingUnderscore) {
  const Type rec = record({{"class", Type::String{}}, {"json", Type::String{}}});
  const std::string file = python.transpile_module(
      {named("a-b",
             {for_(0, "from", var("str", 0, array_of(Type::String{})),
                   {write_expr(1, concat(var("from", 1), get(var("class", 2, rec), "class", 3), 4))}),
              write_expr(2, get(object({{"class", str("c", 5)}}, record({{"class", Type::String{}}}), 6), "class", 7))},
             {{"class", rec}, {"str", array_of(Type::String{})}})});
  EXPECT_NE(file.find("class ABParamsClass:\n    class_: str\n    json: str\n"), std::string::npos) << file;
  EXPECT_NE(file.find("    class_: ABParamsClass\n    str: list[str]\n"), std::string::npos) << file;
  // The two rules meet in one line: the local is renamed to `str_` while the attribute it reads is
  // still `str`.
  EXPECT_NE(file.find("    class_ = params.class_\n    str_ = params.str\n"), std::string::npos) << file;
  EXPECT_NE(file.find("    for from_ in str_:\n        output.append(html_escape((from_ + class_.class_)))"),
            std::string::npos)
      << file;
  // The keyword argument and the attribute read after it must be renamed alike, or the lookup
  // would fail when the code runs.
  EXPECT_NE(file.find("SimpleNamespace(class_=\"c\").class_"), std::string::npos) << file;
}

// ---- running the generated code ----

TEST(PythonRun, FixturesRenderAsTheEvaluatorDoes) {
  ASSERT_TRUE(run_support::on_path("python3")) << "python3 is needed to run the generated code";
  const std::vector<std::string> projects = run_support::fixture_projects();
  // With no projects the loop below would check nothing and still pass.
  ASSERT_FALSE(projects.empty());
  const std::string harness =
      (test_support::source_dir() / "tests/ir/transpile/python_run_harness.py").string();
  for (const std::string& project : projects) {
    SCOPED_TRACE(project);
    const run_support::Fixture fixture = run_support::load_fixture(project);
    for (const auto& [stage, entrypoints] : fixture.printed()) {
      SCOPED_TRACE(stage);
      const std::vector<go_python_run::Case> cases = go_python_run::cases(fixture, *entrypoints);
      // Names that Python cannot take are reported for this stage only, and the other stages still
      // run.
      if (auto names = PythonTranspiler::check_names(*entrypoints); !names) {
        ADD_FAILURE() << names.error().message();
        continue;
      }
      run_support::TempDir dir;
      run_support::write_file(dir.path() / "views.py", python.transpile_module(*entrypoints));
      run_support::write_file(dir.path() / "cases.json", go_python_run::cases_json(cases));
      // The same files serve both modes; only the environment differs between the two runs.
      for (const bool dev_mode : {false, true}) {
        // The child inherits this process's environment, so the variable is set to an empty string
        // when the mode is off, which overrides a value from outside. The encoding is fixed so
        // that the output does not depend on the locale.
        std::map<std::string, std::string> env{{"KIV_DEV_MODE", dev_mode ? "enabled" : ""},
                                               {"PYTHONIOENCODING", "utf-8"},
                                               {"PYTHONDONTWRITEBYTECODE", "1"}};
        const auto run =
            run_support::run_process({"python3", harness, "views.py", "cases.json"}, dir.path(), env);
        // This ends the whole test, not just the one project, and prints the generated module
        // because its directory is deleted on the way out.
        ASSERT_EQ(run.status, 0) << run.err << "\n" << test_support::read_file(dir.path() / "views.py");
        go_python_run::expect_same_pages(project, cases, run.out, dev_mode);
      }
    }
  }
}

}  // namespace
}  // namespace python_test
}  // namespace ir::transpile
