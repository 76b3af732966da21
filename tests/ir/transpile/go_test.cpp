/*
 * Checks the Go generator in two ways: by the text it prints for IR built by hand, and by building
 * the printed programs and comparing their pages with the evaluator's. The text tests go through
 * helpers that render the generator's layout documents and restore the tabs, first for types,
 * statements and expressions on their own. The module tests then cover what depends on the whole
 * file, such as imports, helper declarations, named parameter records and renamed variables. The
 * last test needs the go command and takes every fixture project through printing, vetting,
 * building and running in both modes.
 */
#include "ir/transpile/go.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/cased_string.hpp"
#include "ir/transpile/go_python_builders.hpp"
#include "ir/transpile/go_python_run.hpp"
#include "support/test_support.hpp"

namespace ir::transpile {
namespace go_test {
namespace {

using namespace go_python_builders;
using xel::Type;

// The argument becomes the package clause of a whole file. Sharing one object is fine because it
// is const, so no test can change what another prints.
const GoTranspiler go("views");

/// Rendered and with leading spaces turned into tabs, as in the file.
std::string tabs(const Doc& doc) {
  std::string text = layout::render(doc, output_width);
  std::string out;
  bool at_start = true;
  for (char c : text) {
    if (c == '\n') at_start = true;
    else if (c != ' ') at_start = false;
    // Only the spaces before a line's first other character are turned, one tab for each, so a
    // line indented by two gets two tabs while the space in "Age int64" stays. A newline inside a
    // Go string is printed as a backslash and an n, so it does not start a new line here.
    out += (c == ' ' && at_start) ? '\t' : c;
  }
  return out;
}
// These shorthands pair one generator method each with tabs, so that expected strings can be
// written just as they would stand in the generated file.
std::string statements(const Stmts& body) { return tabs(go.transpile_statements(body)); }
std::string expr(const IrExpr& e) { return tabs(go.transpile_expr(e)); }
std::string type(const Type& t) { return tabs(go.transpile_type(t)); }
/// The body the IR compiler wraps every page in: the shell page with the
/// parameters' JSON in development mode, else `page`.
Stmts dev_switch(const std::vector<std::pair<std::string, Type>>& params, Stmts page) {
  // The ids used here lie above the small ones that the tests give to the nodes of the pages they
  // pass in.
  Stmts shell{write(100, "<!DOCTYPE html>")};
  if (params.empty()) {
    // Without parameters there is no object to serialise, so the shell writes a constant and makes
    // no JSON call.
    shell.push_back(write(101, "{}"));
  } else {
    std::vector<std::pair<std::string, IrExpr>> properties;
    std::vector<std::pair<std::string, Type>> fields;
    // Counts up through the loop: with two parameters the variables take 200 and 201, the object
    // literal 202 and the JSON call around it 203, short of the ids from 300 used in the
    // condition.
    ExprId id = 200;
    for (const auto& [n, t] : params) {
      properties.emplace_back(n, var(n, id++, t));
      fields.emplace_back(n, t);
    }
    // The final false turns HTML escaping off, so the JSON text reaches the output exactly as the
    // marshalling call returns it.
    shell.push_back(write_expr(101, json(object(std::move(properties), record(fields), id), id + 1), false));
  }
  return {if_(99, eq(env(str("KIV_DEV_MODE", 300), 301), str("enabled", 302), 303), std::move(shell),
              std::move(page))};
}

TEST(GoTypes, TextsByKind) {
  EXPECT_EQ(type(Type::String{}), "string");
  EXPECT_EQ(type(Type::Bool{}), "bool");
  EXPECT_EQ(type(Type::Int{}), "int64");
  EXPECT_EQ(type(Type::Float{}), "float64");
  EXPECT_EQ(type(Type::TrustedHTML{}), "TrustedHTML");
  EXPECT_EQ(type(array_of(array_of(Type::Int{}))), "[][]int64");
  // No element type is known here, so the array falls back to any.
  EXPECT_EQ(type(Type::empty_array()), "[]any");
  // Fields are printed in name order, not as given: name comes first in the call but Age first in
  // the struct. Go field names are capitalised because encoding/json only sees exported fields,
  // and the tag keeps the template's spelling for the keys.
  EXPECT_EQ(type(record({{"name", Type::String{}}, {"age", Type::Int{}}})),
            "struct{\n\tAge int64 `json:\"age\"`\n\tName string `json:\"name\"`\n}");
  // An empty record still prints one line between its braces, holding a lone tab.
  EXPECT_EQ(type(record({})), "struct{\n\t\n}");
  EXPECT_EQ(type(array_of(record({{"first_name", Type::String{}}}))),
            "[]struct{\n\tFirstName string `json:\"first_name\"`\n}");
}

TEST(GoTypes, NestedTypesAreNamedInnermostFirst) {
  // Collects the named definitions while the type is walked. The return value is only the text to
  // write where the type is used.
  GoNestedTypes nested;
  const Type user = record({{"address", record({{"city", Type::String{}}})},
                            {"tags", array_of(record({{"label", Type::String{}}}))}});
  EXPECT_EQ(tabs(go.extract_and_generate_nested_type(user, "UserCardParams", "user", nested)),
            "UserCardParamsUser");
  // One entry for each record in the type: address, the element of tags, and the user itself.
  ASSERT_EQ(nested.size(), 3u);
  std::string all;
  for (const auto& [name, definition] : nested) all += name + "\n" + tabs(definition) + "\n\n";
  test_support::expect_golden("tests/ir/transpile/go/nested_types.golden", all);

  // This list is carried through the next three calls, and the sizes checked below depend on their
  // order: the empty array adds nothing, the nested array adds one definition and the empty record
  // a second.
  GoNestedTypes none;
  EXPECT_EQ(tabs(go.extract_and_generate_nested_type(Type::empty_array(), "P", "x", none)), "[]any");
  // Each array level puts [] before the type and Item after the name. Field x of P, two arrays
  // deep, therefore becomes PXItemItem behind [][].
  EXPECT_EQ(tabs(go.extract_and_generate_nested_type(
                array_of(array_of(record({{"a", Type::Int{}}}))), "P", "x", none)),
            "[][]PXItemItem");
  // Records inside arrays get a named type, so values can be converted to it.
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].first, "PXItemItem");
  go.extract_and_generate_nested_type(record({}), "P", "empty", none);
  ASSERT_EQ(none.size(), 2u);
  // The named form differs from the inline one in its spacing: there is a space before the brace,
  // and the line between the braces is empty, without a tab.
  EXPECT_EQ(tabs(none[1].second), "type PEmpty struct {\n\n}");
}

TEST(GoTypes, TrustedHtmlAtAnyDepth) {
  EXPECT_TRUE(GoTranspiler::type_contains_trusted_html(
      array_of(record({{"a", Type::Int{}}, {"b", record({{"c", Type::TrustedHTML{}}})}}))));
  // An empty array has no element type to look into, and the answer for it has to be false.
  EXPECT_FALSE(GoTranspiler::type_contains_trusted_html(Type::empty_array()));
  EXPECT_FALSE(GoTranspiler::type_contains_trusted_html(record({{"a", Type::String{}}})));
}

TEST(GoStatements, BranchAndLoopByLevel) {
  // The conditional has both branches and the loop reads its own variable, so the golden file
  // shows the else form and a named range variable together.
  Stmts body{if_(0, var("show", 0, Type::Bool{}), {write(1, "a")}, Stmts{write(2, "b")}),
             for_(3, "item", var("items", 1, array_of(Type::String{})),
                  {write_expr(4, var("item", 2))})};
  test_support::expect_golden("tests/ir/transpile/go/statements.golden", statements(body));
}

TEST(GoStatements, Writes) {
  // A write of empty text is printed as well, not dropped.
  EXPECT_EQ(statements({write(0, "")}), "output.WriteString(\"\")");
  EXPECT_EQ(statements({write(0, "a\nb")}), "output.WriteString(\"a\\nb\")");
  EXPECT_EQ(statements({write_expr(0, var("name", 0))}),
            "output.WriteString(html.EscapeString(name))");
  // TrustedHTML is a separate string type in the generated Go, so WriteString needs the
  // conversion. The false argument is what leaves out html.EscapeString.
  EXPECT_EQ(statements({write_expr(0, var("content", 0, Type::TrustedHTML{}), false)}),
            "output.WriteString(string(content))");
  EXPECT_EQ(statements({write_expr(0, json(var("data", 0), 1), false)}),
            "output.WriteString(mustJSONMarshal(data))");
}

TEST(GoStatements, EmptyBodiesLeaveIndentedLines) {
  const IrExpr c = var("c", 0, Type::Bool{});
  EXPECT_EQ(statements({if_(0, c, {})}), "if c {\n\n}");
  // An else branch that is present but empty is printed, unlike the absent one in the line before.
  EXPECT_EQ(statements({if_(0, c, {}, Stmts{})}), "if c {\n\n} else {\n\n}");
  EXPECT_EQ(statements({if_(0, c, {write(1, "x")})}), "if c {\n\toutput.WriteString(\"x\")\n}");
}

TEST(GoStatements, LetsAreTypedAndUnreadVariablesCompile) {
  // Read: declared with the template's type, body at the same level.
  EXPECT_EQ(statements({let(0, "v", integer(5, 0), {write_expr(1, var("w", 1)),
                                                    if_(2, less(var("v", 2, Type::Int{}), var("n", 3, Type::Int{}), 4), {})})}),
            "v := int64(5)\noutput.WriteString(html.EscapeString(w))\nif (v < n) {\n\n}");
  // The value 3.0 is printed as 3, from which Go would infer int, so the conversion has to name
  // float64.
  EXPECT_EQ(statements({let(0, "v", floating(3.0, 0), {write_expr(1, var("v", 1, Type::Float{}))})}),
            "v := float64(3)\noutput.WriteString(html.EscapeString(v))");
  // No conversion is needed here: n is already an int64 and the constant 1 takes its type.
  EXPECT_EQ(statements({let(0, "v", add(var("n", 0, Type::Int{}), integer(1, 1), 2),
                            {write_expr(1, var("v", 3, Type::Int{}))})}),
            "v := (n + 1)\noutput.WriteString(html.EscapeString(v))");
  // Unread: kept, and marked used.
  EXPECT_EQ(statements({let(0, "v", integer(5, 0), {write(1, "a")})}),
            "v := int64(5)\n_ = v\noutput.WriteString(\"a\")");
  // The empty body of the let leaves a blank line before the statement that follows it.
  EXPECT_EQ(statements({let(0, "v", var("x", 0), {}), write(1, "b")}),
            "v := x\n_ = v\n\noutput.WriteString(\"b\")");
  // An unread loop variable needs no blank assignment, since Go lets a range clause leave its
  // variables out.
  EXPECT_EQ(statements({for_(0, "item", var("items", 0, array_of(Type::String{})), {write(1, "*")})}),
            "for range items {\n\toutput.WriteString(\"*\")\n}");
}

TEST(GoStatements, EmptyArraysTakeTheTypeTheyAreReadWith) {
  // The literal has no element type of its own, so the one printed comes from the later read of
  // tags. With []any{} the variable tag would have type any, which html.EscapeString does not
  // accept.
  EXPECT_EQ(statements({let(0, "tags", array({}, 0), {for_(1, "tag", var("tags", 1, array_of(Type::String{})),
                                                          {write_expr(2, var("tag", 2))})})}),
            "tags := []string{}\nfor _, tag := range tags {\n\toutput.WriteString(html.EscapeString(tag))\n}");
  // There is no let in between, so the type has to come from the read of the loop variable in the
  // body.
  EXPECT_EQ(statements({for_(0, "tag", array({}, 0), {write_expr(1, var("tag", 1))})}),
            "for _, tag := range []string{} {\n\toutput.WriteString(html.EscapeString(tag))\n}");
  // Inside a literal the element type reaches the empty element.
  IrExpr nested{IrExpr::ArrayLiteral{{array({}, 1), array({str("a", 2)}, 3)}, array_of(array_of(Type::String{}))}, 4};
  EXPECT_EQ(expr(nested), "[][]string{[]string{}, []string{\"a\"}}");
}

TEST(GoExpressions, FormsOfEveryKind) {
  // The printer goes by the form of an expression and does not check operand types: the logical
  // rows below reuse these Int variables, and the property rows read through variables typed as
  // strings.
  const IrExpr a = var("a", 0, Type::Int{});
  const IrExpr b = var("b", 1, Type::Int{});
  struct Case {
    IrExpr e;
    const char* go;
  };
  // Every binary operation brings its own parentheses, so nesting never depends on Go's
  // precedence, and a negated comparison ends up with two pairs. Float literals are written out in
  // decimal digits without an exponent, as 1e-7 becomes 0.0000001, and are wrapped in floatValue
  // only as operands of arithmetic.
  const Case cases[] = {
      {negate(eq(a, b, 2, xel::EquatableType::Int), 3), "!((a == b))"},
      {IrExpr{IrExpr::NumericMultiply{add(a, b, 2), var("c", 3, Type::Int{}), xel::NumericType::Int}, 4},
       "((a + b) * c)"},
      {add(floating(1.0, 0), floating(2.5, 1), 2, xel::NumericType::Float), "(floatValue(1) + floatValue(2.5))"},
      {floating(1e21, 0), "1000000000000000000000"},
      {floating(1e-7, 0), "0.0000001"},
      {integer(0, 0), "0"},
      {integer(std::numeric_limits<std::int64_t>::min(), 0), "-9223372036854775808"},
      {str("say \"hi\"", 0), "\"say \\\"hi\\\"\""},
      {array({}, 0), "[]any{}"},
      {array({integer(1, 0), integer(2, 1)}, 2, Type::Int{}), "[]int64{1, 2}"},
      {get(get(var("user", 0, Type::String{}), "address", 1), "city", 2), "user.Address.City"},
      {get(var("item", 0), "item_2", 1), "item.Item2"},
      {eq(str("x", 0), str("y", 1), 2), "(\"x\" == \"y\")"},
      {neq(boolean(true, 0), boolean(false, 1), 2, xel::EquatableType::Bool), "(true != false)"},
      {logical_and(a, IrExpr{IrExpr::LogicalOr{a, b}, 3}, 4), "(a && (a || b))"},
      {less(a, b, 2), "(a < b)"},
      {IrExpr{IrExpr::GreaterThanOrEqual{a, b, xel::NumericType::Float}, 2}, "(a >= b)"},
      {IrExpr{IrExpr::NumericSubtract{a, b, xel::NumericType::Int}, 2}, "(a - b)"},
      {env(str("KIV_DEV_MODE", 0), 1), "os.Getenv(\"KIV_DEV_MODE\")"},
      {concat(str("a", 0), var("b", 1), 2), "(\"a\" + b)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.go);
    EXPECT_EQ(expr(c.e), c.go);
  }
}

TEST(GoExpressions, ObjectLiteralBreaksIntoTypeAndProperties) {
  const Type kind = record({{"visible", Type::Bool{}}, {"age", Type::Int{}}});
  Stmts body{let(0, "v", object({{"visible", boolean(true, 0)}, {"age", integer(3, 1)}}, kind, 2),
                 {write_expr(1, get(var("v", 3, kind), "age", 4))})};
  // The struct type lists its fields by name, Age first, while the values stay in written order,
  // Visible first. Go accepts the difference because each value is keyed by its field.
  EXPECT_EQ(statements(body),
            "v := struct{\n\tAge int64 `json:\"age\"`\n\tVisible bool `json:\"visible\"`\n}{\n"
            "\tVisible: true,\n\tAge: 3,\n}\noutput.WriteString(html.EscapeString(v.Age))");
  // With no properties, both the type and the value part keep a line with a lone tab.
  EXPECT_EQ(expr(object({}, record({}), 0)), "struct{\n\t\n}{\n\t\n}");
  // A wider literal read through a narrower record keeps the read fields.
  Stmts narrowed{let(0, "v", object({{"visible", boolean(true, 0)}, {"age", integer(3, 1)}}, kind, 2),
                     {write_expr(1, get(var("v", 3, record({{"age", Type::Int{}}})), "age", 4))})};
  // Visible has to vanish from the type and from the values together, because Go rejects a keyed
  // value for a field that the struct does not have.
  EXPECT_EQ(statements(narrowed),
            "v := struct{\n\tAge int64 `json:\"age\"`\n}{\n\tAge: 3,\n}\n"
            "output.WriteString(html.EscapeString(v.Age))");
}

TEST(GoExpressions, EscapeString) {
  // The input is a backslash and the letter n, not a newline. Unless the backslash is doubled, Go
  // would read the pair as a newline.
  EXPECT_EQ(GoTranspiler::escape_string("\\n"), "\\\\n");
  EXPECT_EQ(GoTranspiler::escape_string("\r\n"), "\\r\\n");
  // The backtick, the dollar sign and the accented letter have no special meaning in a
  // double-quoted Go string, so they pass through unchanged.
  EXPECT_EQ(GoTranspiler::escape_string("\t\"`$ é"), "\\t\\\"`$ é");
  EXPECT_EQ(GoTranspiler::escape_string("plain"), "plain");
}

TEST(GoModule, WholeFile) {
  const std::vector<std::pair<std::string, Type>> params{
      {"user", record({{"address", record({{"city", Type::String{}}})}, {"name", Type::String{}}})},
      {"count", Type::Int{}}};
  // The variable takes its type from params, so the record that the body reads is the same one
  // that the parameter declares.
  Stmts page{write(0, "<p>"), write_expr(1, get(var("user", 2, params[0].second), "name", 3)),
             write(2, "</p>")};
  // One entrypoint has parameters and the other has none, so the golden file covers both shapes of
  // render function and both forms of the development shell.
  std::vector<IrEntrypoint> entrypoints{named("user-card", dev_switch(params, std::move(page)), params),
                                        named("page-index", dev_switch({}, {write(0, "<p>hi</p>")}))};
  test_support::expect_golden("tests/ir/transpile/go/user_card.go.golden",
                              go.transpile_module(entrypoints));
}

TEST(GoModule, EmptyListImportsNothing) {
  // With no entrypoints only the package clause is left, without an import block.
  EXPECT_EQ(go.transpile_module({}), "package views\n");
  EXPECT_EQ(GoTranspiler("").transpile_module({}), "package \n");
}

TEST(GoModule, ImportsOnlyWhatTheBodiesUse) {
  // Go refuses to compile a file with an unused import, so the list has to follow the bodies
  // exactly. A page of constant text needs strings alone, for its builder.
  const std::string plain = go.transpile_module({named("a-b", {write(0, "x")})});
  EXPECT_EQ(plain,
            "package views\n\nimport (\n\t\"strings\"\n)\n\nfunc AB() string {\n"
            "\tvar output strings.Builder\n\toutput.WriteString(\"x\")\n\treturn output.String()\n}\n");
  // The environment read sits in the value of a let inside a loop, and the escaped write in the
  // else branch below it. The search for imports has to enter nested bodies and the expressions in
  // them to find both.
  const std::string deep = go.transpile_module(
      {named("a-b", {for_(0, "x", var("xs", 0, array_of(Type::String{})),
                          {let(1, "y", concat(var("x", 1), env(str("K", 2), 3), 4),
                               {if_(2, boolean(true, 5), {}, Stmts{write_expr(3, var("y", 6))})})})})});
  EXPECT_NE(deep.find("import (\n\t\"html\"\n\t\"os\"\n\t\"strings\"\n)"), std::string::npos) << deep;
  EXPECT_EQ(deep.find("mustJSONMarshal"), std::string::npos);
}

TEST(GoModule, TrustedHtmlTypeForParametersAndBodiesThatNameIt) {
  // The body is empty, so the declaration is needed only because the parameter struct names the
  // type, inside a record inside an array.
  EXPECT_NE(go.transpile_module({named("a-b", {}, {{"x", array_of(record({{"h", Type::TrustedHTML{}}}))}})})
                .find("type TrustedHTML string\n\n"),
            std::string::npos);
  EXPECT_EQ(go.transpile_module({named("a-b", {}, {{"x", Type::String{}}})}).find("TrustedHTML"),
            std::string::npos);
  // An empty array read as trusted HTML prints a []TrustedHTML literal.
  const std::string file = go.transpile_module(
      {named("a-b", {for_(0, "h", array({}, 0), {write_expr(1, var("h", 1, Type::TrustedHTML{}), false)})})});
  // This page has no parameters, so the declaration can only come from what its body prints.
  EXPECT_NE(file.find("type TrustedHTML string"), std::string::npos) << file;
  EXPECT_NE(file.find("range []TrustedHTML{}"), std::string::npos) << file;
}

// The helper that keeps Go from folding Float arithmetic is written only for
// arithmetic with a literal operand, at any depth of the bodies.
TEST(GoModule, FloatValueOnlyWhereFloatArithmeticHasALiteral) {
  const std::vector<std::pair<std::string, Type>> params{{"x", Type::Float{}}, {"y", Type::Float{}}};
  // The outer condition holds a Float literal in a comparison, which must not count as arithmetic.
  // The sum under test sits in a second condition inside the else branch, so finding it takes a
  // search through nested statements.
  auto page = [&](IrExpr sum) {
    const IrExpr x = var("x", 10, Type::Float{});
    return go.transpile_module(
        {named("a-b",
               {if_(0, less(x, floating(1.0, 11), 12, xel::NumericType::Float), {},
                    Stmts{if_(1, less(std::move(sum), x, 13, xel::NumericType::Float), {write(2, "big")})})},
               params)});
  };
  const IrExpr x = var("x", 0, Type::Float{});
  const IrExpr y = var("y", 1, Type::Float{});
  const std::string without = page(add(x, y, 2, xel::NumericType::Float));
  // The literal 1.0 in the comparison is still on this page, so the check also shows that a
  // literal outside arithmetic brings in neither the helper nor a call of it.
  EXPECT_EQ(without.find("floatValue"), std::string::npos) << without;
  const std::string with = page(add(x, floating(2.5, 3), 4, xel::NumericType::Float));
  // The declaration is checked apart from the call below, since a call without it would not
  // compile.
  EXPECT_NE(with.find("func floatValue(v float64) float64 {\n\treturn v\n}\n"), std::string::npos) << with;
  EXPECT_NE(with.find("(x + floatValue(2.5))"), std::string::npos) << with;
}

TEST(GoModule, ParameterRecordsArePrintedByNameInBodies) {
  const Type item = record({{"label", Type::String{}}});
  // The parameter and the array's elements share this record type, which is what lets the body use
  // the parameter's name for it, built from the function name, Params and the field, instead of
  // spelling the struct out.
  const std::string file = go.transpile_module(
      {named("list-page",
             {let(0, "all", array({var("first", 0, item)}, 1, item),
                  {for_(1, "x", var("all", 2, array_of(item)), {write_expr(2, get(var("x", 3, item), "label", 4))})})},
             {{"first", item}})});
  EXPECT_NE(file.find("all := []ListPageParamsFirst{first}"), std::string::npos) << file;
}

TEST(GoModule, ReservedNamesBecomeLocalsWithATrailingUnderscore) {
  // The words range and type are Go keywords, and a local called strings would hide the package
  // that the render function takes its builder from.
  const std::string file = go.transpile_module(
      {named("a-b", {for_(0, "range", var("strings", 0, array_of(Type::String{})),
                          {write_expr(1, concat(var("range", 1), var("type", 2), 3))})},
             {{"type", Type::String{}}, {"strings", array_of(Type::String{})}})});
  EXPECT_NE(file.find("\ttype_ := params.Type\n\tstrings_ := params.Strings\n"), std::string::npos) << file;
  // Only the locals get the underscore. The struct fields are capitalised and so clash with
  // nothing, and their tags keep the parameters' own names, so callers pass the same JSON keys.
  EXPECT_NE(file.find("\tType string `json:\"type\"`\n\tStrings []string `json:\"strings\"`\n"),
            std::string::npos);
  // Renaming has to reach the reads as well as the declarations, for the loop variable and the
  // parameters alike.
  EXPECT_NE(file.find("for _, range_ := range strings_ {\n\t\toutput.WriteString(html.EscapeString((range_ + type_)))"),
            std::string::npos);
}

// A struct, its fields sorted as the other targets write the keys: a map
// literal of one value per parameter made go build's time grow with the
// square of the parameters.
TEST(GoModule, DevModeJsonIsAStructOfTheParameters) {
  const std::vector<std::pair<std::string, Type>> params{{"title", Type::String{}}, {"count", Type::Int{}}};
  // The page itself is empty, as only the development branch matters here.
  const std::string file = go.transpile_module({named("a-b", dev_switch(params, {}), params)});
  // encoding/json writes the fields of a struct in the order in which its type declares them, so
  // the sorted type gives count before title in the JSON, whatever the order of the values.
  EXPECT_NE(file.find("\tif (os.Getenv(\"KIV_DEV_MODE\") == \"enabled\") {\n"
                      "\t\toutput.WriteString(\"<!DOCTYPE html>\")\n"
                      "\t\toutput.WriteString(mustJSONMarshal(struct{\n"
                      "\t\t\tCount int64 `json:\"count\"`\n\t\t\tTitle string `json:\"title\"`\n\t\t}{\n"
                      "\t\t\tTitle: title,\n\t\t\tCount: count,\n\t\t}))\n\t} else {\n"),
            std::string::npos)
      << file;
}

// ---- running the generated code ----

namespace fs = std::filesystem;

using go_python_run::go_env;
using go_python_run::go_harness;

TEST(GoRun, FixturesRenderAsTheEvaluatorDoes) {
  ASSERT_TRUE(run_support::on_path("go")) << "the go command is needed to run the generated code";
  const std::vector<std::string> projects = run_support::fixture_projects();
  // With an empty list the loops below would pass without checking anything.
  ASSERT_FALSE(projects.empty());
  for (const std::string& project : projects) {
    SCOPED_TRACE(project);
    const run_support::Fixture fixture = run_support::load_fixture(project);
    // Each stage becomes a program of its own, but the expected pages come from the fixture's
    // reference entrypoints, so all stages are held to the same result.
    for (const auto& [stage, entrypoints] : fixture.printed()) {
      SCOPED_TRACE(stage);
      const std::vector<go_python_run::Case> cases = go_python_run::cases(fixture, *entrypoints);
      // A new directory for each stage keeps its sources and binary apart from those of the stage
      // before.
      run_support::TempDir dir;
      // A refused name is recorded as a failure and only this stage is skipped. The ASSERT lines
      // further down end the whole test instead.
      if (auto names = GoTranspiler::check_names(*entrypoints); !names) {
        ADD_FAILURE() << names.error().message();
        continue;
      }
      // Not the shared generator: views.go is built together with main.go, so both must be in one
      // package, and that has to be main to give an executable.
      run_support::write_file(dir.path() / "views.go", GoTranspiler("main").transpile_module(*entrypoints));
      run_support::write_file(dir.path() / "main.go", go_harness(*entrypoints));
      // The program prints its pages in the order of this file, and they are later matched with
      // cases by position, so both must come from the same list.
      run_support::write_file(dir.path() / "cases.json", go_python_run::cases_json(cases));
      const auto vet = run_support::run_process({"go", "vet", "views.go", "main.go"}, dir.path(), go_env());
      // A complaint from vet is recorded and the run goes on, whereas a failed build has to stop
      // the test because there would be no program to start.
      EXPECT_EQ(vet.status, 0) << vet.err << "\n" << test_support::read_file(dir.path() / "views.go");
      const auto build = run_support::run_process({"go", "build", "-o", "render", "views.go", "main.go"},
                                                   dir.path(), go_env());
      ASSERT_EQ(build.status, 0) << build.err << "\n" << test_support::read_file(dir.path() / "views.go");
      // One build serves both modes, since the generated code reads KIV_DEV_MODE when it runs.
      for (const bool dev_mode : {false, true}) {
        std::map<std::string, std::string> env{{"KIV_DEV_MODE", dev_mode ? "enabled" : ""}};
        const auto run =
            run_support::run_process({(dir.path() / "render").string(), "cases.json"}, dir.path(), env);
        ASSERT_EQ(run.status, 0) << run.err;
        // The helper sets the variable in this process as well, so the evaluator works in the same
        // mode as the program did. A fatal failure in it returns only from the helper, so the loop
        // still goes on to the next mode.
        go_python_run::expect_same_pages(project, cases, run.out, dev_mode);
      }
    }
  }
}

}  // namespace
}  // namespace go_test
}  // namespace ir::transpile
