/*
 * Checks the text that JsTranspiler prints, from single expressions, types and escapes up to whole
 * modules. Most tests build a small IR tree with builder helpers, pass it to one of two shared
 * transpilers, one printing JavaScript and one TypeScript, and compare the rendered result with a
 * literal, a fragment or a golden file. Fragments serve where only part of a long output matters.
 * The last tests count lines in very large modules, because the size of each printed function is
 * bounded by limits that the transpiler exposes.
 */
#include "ir/transpile/js.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "ir/ir_builders.hpp"
#include "support/test_support.hpp"

namespace ir::transpile {
namespace js_test {
namespace {

using namespace ir_builders;
using xel::Type;

// The first flag turns on TypeScript output, the second prints strings as template literals. Both
// objects are const and shared by all tests, so a test that needs template strings builds its own
// JsTranspiler(false, true).
const JsTranspiler js(false, false);
const JsTranspiler ts(true, false);

// Every wrapper below lays out at the same output_width, so expected strings depend on that one
// width.
std::string render(const Doc& doc) { return layout::render(doc, output_width); }
std::string statements(const Stmts& body, const JsTranspiler& t = js) {
  return render(t.transpile_statements(body));
}
// Defaults to JavaScript, while type() below defaults to TypeScript. Tests of text that differs
// between the two pass the transpiler explicitly.
std::string expr(const IrExpr& e, const JsTranspiler& t = js) { return render(t.transpile_expr(e)); }
std::string type(const Type& t, const JsTranspiler& transpiler = ts) {
  return render(transpiler.transpile_type(t));
}
// Fields land in a map ordered by property name, so the order written in a test is lost: {b, a}
// prints as { a, b }. A repeated name keeps its first type, because emplace does not overwrite.
Type record(std::vector<std::pair<std::string, Type>> fields) {
  std::map<xel::PropertyName, Type> map;
  for (auto& [n, t] : fields) map.emplace(prop(n), std::move(t));
  return Type::record(std::move(map));
}
// Sets the name after the builder has run, since tests of modules need chosen names for their
// exports.
IrEntrypoint named(std::string name, Stmts body,
                   std::vector<std::pair<std::string, Type>> params = {}) {
  IrEntrypoint e = entrypoint(std::move(body), std::move(params));
  e.name = std::move(name);
  return e;
}

TEST(JsStatements, LoopAndBranchNestByFour) {
  Stmts body{write(0, "<ul>"),
             for_(1, "item_1", var("items", 0, array_of(Type::String{})),
                  {write(2, "<li>"), write_expr(3, var("item_1", 1)), write(4, "</li>")}),
             write(5, "</ul>"),
             if_(6, var("show", 2, Type::Bool{}), {write_expr(7, var("html", 3), false)},
                 Stmts{write(8, "none")})};
  test_support::expect_golden("tests/ir/transpile/js/statements.js.golden", statements(body));
}

// A let opens no block of its own: its body and the statements after it print at the indentation
// of the const. The const therefore stays visible to what follows it in the same block.
TEST(JsStatements, LetBodyFollowsAtTheSameIndentation) {
  EXPECT_EQ(statements({let(0, "v", var("x", 0), {write(1, "a")}), write(2, "b")}),
            "const v = x;\noutput += \"a\";\noutput += \"b\";");
}

// An empty body still prints one line that holds only the indentation. The expected strings
// contain those trailing spaces, so an editor that strips them inside literals would break the
// test.
TEST(JsStatements, EmptyBodiesLeaveIndentedEmptyLines) {
  const IrExpr c = var("c", 0, Type::Bool{});
  EXPECT_EQ(statements({write(0, "")}), "output += \"\";");
  EXPECT_EQ(statements({if_(0, c, {})}), "if (c) {\n    \n}");
  // An absent else and an empty else are different input: the first prints nothing, the second
  // prints an else block with a blank line.
  EXPECT_EQ(statements({if_(0, c, {}, Stmts{})}), "if (c) {\n    \n} else {\n    \n}");
  // The empty body of the let gives its own blank line between the const and the next write.
  EXPECT_EQ(statements({if_(0, c, {let(1, "v", var("x", 1), {}), write(2, "b")})}),
            "if (c) {\n    const v = x;\n    \n    output += \"b\";\n}");
  EXPECT_EQ(statements({if_(0, c, {let(1, "v", var("x", 1), {})})}),
            "if (c) {\n    const v = x;\n    \n}");
}

TEST(JsStatements, WritesQuoteWithTheTemplateFlag) {
  // The input is a, a quote, b, a backslash and a newline. Between double quotes all three special
  // characters need an escape; in a template literal only the backslash does, and the newline is
  // printed raw.
  EXPECT_EQ(statements({write(0, "a\"b\\\n")}), "output += \"a\\\"b\\\\\\n\";");
  EXPECT_EQ(statements({write(0, "a\"b\\\n")}, JsTranspiler(false, true)),
            "output += `a\"b\\\\\n`;");
}

// The two outputs differ only where TrustedHTML occurs: TypeScript keeps the name, JavaScript text
// falls back to string, also inside arrays. Int and Float both become number, so the printed type
// cannot tell them apart.
TEST(JsTypes, TextsByKind) {
  const Type empty_record = record({});
  struct Case {
    Type type;
    std::string ts;
    std::string js;
  };
  const Case cases[] = {
      {Type::String{}, "string", "string"},
      {Type::Bool{}, "boolean", "boolean"},
      {Type::Int{}, "number", "number"},
      {Type::Float{}, "number", "number"},
      {Type::TrustedHTML{}, "TrustedHTML", "string"},
      {empty_record, "{}", "{}"},
      {Type::empty_array(), "unknown[]", "unknown[]"},
      {record({{"b", Type::Int{}}, {"a", array_of(Type::String{})}}),
       "{ a: string[], b: number }", "{ a: string[], b: number }"},
      {array_of(empty_record), "{}[]", "{}[]"},
      {array_of(Type::TrustedHTML{}), "TrustedHTML[]", "string[]"},
      {array_of(array_of(Type::Int{})), "number[][]", "number[][]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ts);
    EXPECT_EQ(type(c.type, ts), c.ts);
    EXPECT_EQ(type(c.type, js), c.js);
  }
}

// The search has to go through arrays and records alike: the positive case hides the type in a
// record in an array in a record. An empty array, which has no known element type, counts as
// containing none.
TEST(JsTypes, TrustedHtmlAtAnyDepth) {
  EXPECT_TRUE(JsTranspiler::type_contains_trusted_html(
      record({{"items", array_of(record({{"body", Type::TrustedHTML{}}}))}})));
  EXPECT_FALSE(JsTranspiler::type_contains_trusted_html(Type::empty_array()));
  EXPECT_FALSE(JsTranspiler::type_contains_trusted_html(
      record({{"a", Type::String{}}, {"b", array_of(Type::Int{})}})));
}

// Binary forms bring their own parentheses, so an operand can be nested without any thought for
// precedence, at the cost of doubled ones as in !((a === b)). Int arithmetic goes through helpers
// such as addInt, while Float arithmetic uses the plain operators. Int comparisons such as <= need
// no helper.
TEST(JsExpressions, FormsOfEveryKind) {
  const IrExpr a = var("a", 0);
  const IrExpr b = var("b", 1);
  // Its type sorts a before b, but the object literal below that uses it lists b first and must
  // print as {b: 1, a: a}. Literals keep the order of their source, which is also the order in
  // which their values are evaluated.
  const Type rec = record({{"a", Type::String{}}, {"b", Type::Int{}}});
  struct Case {
    IrExpr e;
    std::string text;
  };
  const Case cases[] = {
      {boolean(true, 0), "true"},
      {boolean(false, 0), "false"},
      {floating(2.0, 0), "2"},
      {str("say \"hi\"", 0), "\"say \\\"hi\\\"\""},
      {array({str("x", 1), a}, 0), "[\"x\", a]"},
      {IrExpr{IrExpr::ObjectLiteral{{}, Type::record({})}, 0}, "{}"},
      {IrExpr{IrExpr::ObjectLiteral{{{prop("b"), integer(1, 1)}, {prop("a"), a}}, rec}, 0},
       "{b: 1, a: a}"},
      {get(get(var("a", 0, rec), "b", 1, rec), "c", 2), "a.b.c"},
      {eq(a, b, 2), "(a === b)"},
      {neq(var("p", 0, Type::Bool{}), var("q", 1, Type::Bool{}), 2, xel::EquatableType::Bool),
       "(p !== q)"},
      {negate(negate(var("x", 0, Type::Bool{}), 1), 2), "!(!(x))"},
      {negate(eq(a, b, 2), 3), "!((a === b))"},
      {concat(concat(a, b, 2), var("c", 3), 4), "((a + b) + c)"},
      {IrExpr{IrExpr::NumericSubtract{integer(1, 0), integer(2, 1), xel::NumericType::Int}, 2},
       "subtractInt(1, 2)"},
      {IrExpr{IrExpr::NumericAdd{integer(1, 0), IrExpr{IrExpr::NumericMultiply{a, b, xel::NumericType::Int}, 2},
                                 xel::NumericType::Int},
              3},
       "addInt(1, multiplyInt(a, b))"},
      {IrExpr{IrExpr::NumericMultiply{a, b, xel::NumericType::Float}, 2}, "(a * b)"},
      {IrExpr{IrExpr::GreaterThanOrEqual{a, b, xel::NumericType::Float}, 2}, "(a >= b)"},
      {IrExpr{IrExpr::LessThanOrEqual{a, b, xel::NumericType::Int}, 2}, "(a <= b)"},
      {IrExpr{IrExpr::GreaterThan{a, b, xel::NumericType::Int}, 2}, "(a > b)"},
      {logical_and(a, b, 2), "(a && b)"},
      {IrExpr{IrExpr::LogicalOr{a, b}, 2}, "(a || b)"},
      {env(str("HOME", 0), 1), "((typeof process !== \"undefined\" ? process.env?.[\"HOME\"] : undefined) ?? \"\")"},
      {eq(env(str("KIV_DEV_MODE", 0), 1), str("enabled", 2), 3),
       "(((typeof process !== \"undefined\" ? process.env?.[\"KIV_DEV_MODE\"] : undefined) ?? \"\") === \"enabled\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(expr(c.e, js), c.text);
    // These forms need no type assertion, so TypeScript must print exactly the same text.
    EXPECT_EQ(expr(c.e, ts), c.text);
  }
  // Stands outside the table because TypeScript prints an empty array differently.
  EXPECT_EQ(expr(array({}, 0), js), "[]");
}

// A number holds every integer up to 2^53 - 1 exactly; an Int beyond is a
// BigInt, which TypeScript sees as a number as it sees every Int.
TEST(JsExpressions, IntLiteralsBeyondTheSafeRangeAreBigInts) {
  struct Case {
    std::int64_t value;
    std::string js;
  };
  // The boundary is tested on both sides: 9007199254740991 is 2^53 - 1 and stays a plain literal,
  // one more becomes a BigInt, and the negative side mirrors it. The digits go to BigInt as a
  // string, since a number literal such as 9007199254740993 would be rounded before BigInt saw it.
  const Case cases[] = {
      {9007199254740991, "9007199254740991"},
      {-9007199254740991, "-9007199254740991"},
      {9007199254740992, "BigInt(\"9007199254740992\")"},
      {-9007199254740992, "BigInt(\"-9007199254740992\")"},
      {std::numeric_limits<std::int64_t>::max(), "BigInt(\"9223372036854775807\")"},
      {std::numeric_limits<std::int64_t>::min(), "BigInt(\"-9223372036854775808\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.js);
    EXPECT_EQ(expr(integer(c.value, 0), js), c.js);
    const bool big = c.js.starts_with("BigInt");
    // The assertion goes through unknown because tsc refuses to assert a bigint directly as a
    // number. It changes only the static type; at run time the value is still a BigInt.
    EXPECT_EQ(expr(integer(c.value, 0), ts), big ? "(" + c.js + " as unknown as number)" : c.js);
  }
}

// == equates a number and a BigInt of one value, === never does: Ints
// compare with ==, everything else strictly.
TEST(JsExpressions, IntEqualityComparesNumbersAndBigIntsByValue) {
  const IrExpr n = var("n", 0, Type::Int{});
  // This is 2^53 + 1, the first positive integer that a double cannot hold, so it can only be
  // exact as a BigInt.
  const IrExpr big = integer(9007199254740993, 1);
  EXPECT_EQ(expr(eq(n, big, 2, xel::EquatableType::Int), js), "(n == BigInt(\"9007199254740993\"))");
  EXPECT_EQ(expr(neq(n, n, 2, xel::EquatableType::Int), js), "(n != n)");
  // A Float is never printed as a BigInt, so strict comparison loses nothing here.
  EXPECT_EQ(expr(eq(var("f", 0, Type::Float{}), floating(0.5, 1), 2, xel::EquatableType::Float), js),
            "(f === 0.5)");
  EXPECT_EQ(expr(neq(var("s", 0), str("x", 1), 2), js), "(s !== \"x\")");
}

TEST(JsExpressions, TypeScriptNamesTheTypeOfAnEmptyArray) {
  // `const xs = [];` is an implicit any[] that --strict refuses.
  EXPECT_EQ(expr(array({}, 0), ts), "[] as any[]");
  // Nothing reads xs, so its declared type comes from the value alone and is unknown[]. The
  // trailing newline is the empty body of the let.
  EXPECT_EQ(statements({let(0, "xs", array({}, 0), {})}, ts), "const xs: unknown[] = [] as any[];\n");
  // The outer array has an element from which tsc can infer a type, so only the inner empty one
  // carries the assertion.
  EXPECT_EQ(expr(array({array({}, 1)}, 0, Type::empty_array()), ts), "[[] as any[]]");
}

// tsc refuses `===` between operands whose literal types do not overlap
// (TS2367); it gives a literal type to literals and to what an enclosing
// condition, or the left operand of && and ||, narrowed.
TEST(JsTypeScript, EqualitiesWidenTheLeftOperandWhereBothMayHaveLiteralTypes) {
  const IrExpr s = var("s", 0);
  const IrExpr b = var("b", 0, Type::Bool{});
  const Type user = record({{"name", Type::String{}}, {"city", Type::String{}}});
  // Both paths start at the same variable u, so a case can narrow one field and show that the
  // other keeps its declared type.
  const IrExpr name = get(var("u", 0, user), "name", 1);
  const IrExpr city = get(var("u", 0, user), "city", 1);
  const xel::EquatableType as_bool = xel::EquatableType::Bool;
  const IrExpr n = var("n", 0, Type::Int{});
  const xel::EquatableType as_int = xel::EquatableType::Int;
  // The expected strings are fragments around the comparison that matters, since the full output
  // also holds the enclosing blocks and their blank lines.
  struct Case {
    Stmts statements;
    std::string ts;
    std::string js;
  };
  const Case cases[] = {
      {{if_(0, eq(str("gold", 1), str("plain", 2), 3), {})}, "if (((\"gold\" as string) === \"plain\")) {",
       "if ((\"gold\" === \"plain\")) {"},
      {{if_(0, neq(integer(1, 1), integer(2, 2), 3, xel::EquatableType::Int), {})},
       "if (((1 as number) != 2)) {", "if ((1 != 2)) {"},
      {{if_(0, eq(logical_or(boolean(true, 1), boolean(false, 2), 3), boolean(false, 4), 5, as_bool), {})},
       "if ((((true || false) as boolean) === false)) {", "if (((true || false) === false)) {"},
      {{if_(0, eq(negate(boolean(true, 1), 2), boolean(true, 3), 4, as_bool), {})},
       "if (((!(true) as boolean) === true)) {", "if ((!(true) === true)) {"},
      // A reference that nothing narrowed has its declared type.
      {{if_(0, eq(str("gold", 1), s, 2), {})}, "if ((\"gold\" === s)) {", "if ((\"gold\" === s)) {"},
      {{if_(0, eq(s, str("a", 1), 2), {if_(3, eq(s, str("b", 4), 5), {})})},
       "if ((s === \"a\")) {\n    if (((s as string) === \"b\")) {", "if ((s === \"a\")) {\n    if ((s === \"b\")) {"},
      // Ints compare with ==, which tsc checks for overlap as it does ===.
      {{if_(0, eq(n, integer(1, 1), 2, as_int), {if_(3, eq(n, integer(9007199254740993, 4), 5, as_int), {})})},
       "if ((n == 1)) {\n    if (((n as number) == (BigInt(\"9007199254740993\") as unknown as number))) {",
       "if ((n == 1)) {\n    if ((n == BigInt(\"9007199254740993\"))) {"},
      {{if_(0, b, {}, Stmts{if_(1, eq(b, boolean(false, 2), 3, as_bool), {})})},
       "} else {\n    if (((b as boolean) === false)) {", "} else {\n    if ((b === false)) {"},
      {{if_(0, b, {for_(1, "x", var("xs", 1, array_of(Type::Int{})),
                        {if_(2, eq(b, boolean(true, 2), 3, as_bool), {})})})},
       "    for (const x of xs) {\n        if (((b as boolean) === true)) {",
       "    for (const x of xs) {\n        if ((b === true)) {"},
      {{if_(0, logical_and(eq(s, str("a", 1), 2), eq(s, str("b", 3), 4), 5), {})},
       "if (((s === \"a\") && ((s as string) === \"b\"))) {", "if (((s === \"a\") && (s === \"b\"))) {"},
      {{if_(0, logical_or(b, eq(b, boolean(true, 1), 2, as_bool), 3), {})},
       "if ((b || ((b as boolean) === true))) {", "if ((b || (b === true))) {"},
      // Property paths narrow one by one.
      {{if_(0, eq(name, str("a", 2), 3), {if_(4, eq(name, str("b", 5), 6), {}), if_(7, eq(city, str("c", 8), 9), {})})},
       "    if (((u.name as string) === \"b\")) {\n        \n    }\n    if ((u.city === \"c\")) {",
       "    if ((u.name === \"b\")) {\n        \n    }\n    if ((u.city === \"c\")) {"},
      // A narrowed boolean keeps its literal type in an array or object
      // literal, where a plain literal widens.
      {{if_(0, b, {for_(1, "x", array({b}, 1, Type::Bool{}), {if_(2, eq(var("x", 2, Type::Bool{}), boolean(false, 3), 4, as_bool), {})})})},
       "    for (const x of [b]) {\n        if (((x as boolean) === false)) {",
       "    for (const x of [b]) {\n        if ((x === false)) {"},
      {{if_(0, b, {for_(1, "x", array({boolean(true, 1)}, 1, Type::Bool{}), {if_(2, eq(var("x", 2, Type::Bool{}), boolean(false, 3), 4, as_bool), {})})})},
       "    for (const x of [true]) {\n        if ((x === false)) {",
       "    for (const x of [true]) {\n        if ((x === false)) {"},
      {{if_(0, b, {if_(1, eq(get(record_literal({{"k", b}}, 1), "k", 2, Type::Bool{}), boolean(false, 3), 4, as_bool), {})})},
       "    if ((({k: b}.k as boolean) === false)) {", "    if (({k: b}.k === false)) {"},
      // Nothing stays narrowed after the if.
      {{if_(0, eq(s, str("a", 1), 2), {}), if_(3, eq(s, str("b", 4), 5), {})},
       "}\nif ((s === \"b\")) {", "}\nif ((s === \"b\")) {"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ts);
    const std::string ts_text = statements(c.statements, ts);
    EXPECT_NE(ts_text.find(c.ts), std::string::npos) << ts_text;
    const std::string js_text = statements(c.statements, js);
    // The whole output is added to a failure, because a missing fragment alone does not show what
    // was printed instead.
    EXPECT_NE(js_text.find(c.js), std::string::npos) << js_text;
  }
}

// A const has the declared type that its reads see, so that tsc neither
// narrows it to a literal type (TS2367) nor refuses the extra fields of a
// wider record literal bound to it (TS2353).
TEST(JsTypeScript, ConstsHaveTheirReadTypeWidenedByTheirRecordLiteral) {
  const Type person = record({{"name", Type::String{}}});
  const Type user = record({{"name", Type::String{}}, {"addr", record({{"city", Type::String{}}})}});
  // Has one field more than person. Bound from a variable it needs no widening, because tsc checks
  // for extra fields only on fresh literals.
  const Type wide = record({{"name", Type::String{}}, {"age", Type::Int{}}});
  const Type shelf = record({{"books", array_of(person)}});
  // Builds the body of a let as one read of the variable with a given type. That read is what
  // supplies the declared type, so its type may be narrower than that of the value.
  auto read = [](const std::string& v, const Type& t) { return Stmts{write_expr(9, var(v, 9, t))}; };
  struct Case {
    IrStatement let;
    std::string text;
  };
  // Booleans need more than a declaration: boolean is a union of true and false, so tsc narrows
  // the const to the assigned literal even with the type written out. Hence true as boolean, and c
  // as boolean inside if (c), but plain c where nothing narrowed it. A string const is not
  // narrowed this way and gets no assertion.
  const Case cases[] = {
      {let(0, "u",
           record_literal({{"name", str("lit", 1)},
                           {"addr", record_literal({{"city", str("C", 2)}, {"extra", boolean(true, 3)}}, 4)}},
                          5),
           read("u", user)),
       "const u: { addr: { city: string, extra: boolean }, name: string } = {name: \"lit\", addr: {city: \"C\", "
       "extra: true}};"},
      {let(0, "xs", array({record_literal({{"name", str("a", 1)}, {"k", integer(1, 2)}}, 3)}, 4,
                          record({{"name", Type::String{}}, {"k", Type::Int{}}})),
           read("xs", array_of(person))),
       "const xs: { k: number, name: string }[] = [{name: \"a\", k: 1}];"},
      {let(0, "n", record_literal({{"books", array({}, 1)}}, 2), read("n", shelf)),
       "const n: { books: { name: string }[] } = {books: [] as any[]};"},
      {let(0, "c", get(record_literal({{"c", record_literal({{"name", str("a", 1)}, {"y", integer(1, 2)}}, 3)}}, 4),
                       "c", 5, record({{"name", Type::String{}}, {"y", Type::Int{}}})),
           read("c", person)),
       "const c: { name: string, y: number } = {c: {name: \"a\", y: 1}}.c;"},
      // A variable is no fresh literal: the reads' type alone.
      {let(0, "p", var("w", 1, wide), read("p", person)), "const p: { name: string } = w;"},
      {let(0, "t", str("a", 1), read("t", Type::String{})), "const t: string = \"a\";"},
      {let(0, "f", boolean(true, 1), read("f", Type::Bool{})), "const f: boolean = true as boolean;"},
      {let(0, "f", logical_or(var("c", 1, Type::Bool{}), boolean(true, 2), 3), read("f", Type::Bool{})),
       "const f: boolean = (c || true) as boolean;"},
      {let(0, "f", var("c", 1, Type::Bool{}), read("f", Type::Bool{})), "const f: boolean = c;"},
      {if_(0, var("c", 1, Type::Bool{}), {let(1, "f", var("c", 2, Type::Bool{}), read("f", Type::Bool{}))}),
       "    const f: boolean = c as boolean;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = statements({c.let}, ts);
    // The appended newline ties the match to the end of the line, so an unexpected assertion or
    // suffix after the value fails the test.
    EXPECT_NE(text.find(c.text + "\n"), std::string::npos) << text;
    const std::string js_text = statements({c.let}, js);
    // In JavaScript the name must be followed directly by the equals sign, which rules out a type
    // annotation.
    EXPECT_TRUE(std::regex_search(js_text, std::regex("const \\w+ = "))) << js_text;
    EXPECT_EQ(js_text.find(" as "), std::string::npos) << js_text;
  }
}

TEST(JsExpressions, JsonEncodingEscapesWhatCouldEndTheScriptElement) {
  const Type rec = record({{"name", Type::String{}}});
  const IrExpr object{IrExpr::ObjectLiteral{{{prop("name"), var("name", 0)}}, rec}, 1};
  EXPECT_EQ(expr(json(object, 2)),
            "JSON.stringify({name: name}).replace(/[<>&\\u2028\\u2029]/g, (c) => \"\\\\u\" + "
            "(\"000\" + c.charCodeAt(0).toString(16)).slice(-4))");
}

// The same input is escaped for both kinds of literal. In a template a dollar sign needs a
// backslash only directly before a brace, so "$ {" stays as it is and "${${" gets two. A carriage
// return is escaped even there, because JavaScript reads a raw one in a template as a newline,
// while a tab may stay raw. Other control characters become \x escapes and é passes through.
TEST(JsExpressions, EscapeTables) {
  struct Case {
    std::string_view text;
    std::string_view plain;
    std::string_view templated;
  };
  const Case cases[] = {
      {"a\"b\\\n", "a\\\"b\\\\\\n", "a\"b\\\\\n"},
      {"\r\t", "\\r\\t", "\\r\t"},
      {"`x`", "`x`", "\\`x\\`"},
      {"${x}", "${x}", "\\${x}"},
      {"$ {", "$ {", "$ {"},
      {"$", "$", "$"},
      {"{", "{", "{"},
      {"${${", "${${", "\\${\\${"},
      {"é\x01", "é\\x01", "é\\x01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(JsTranspiler::escape_string(false, c.text), c.plain);
    EXPECT_EQ(JsTranspiler::escape_string(true, c.text), c.templated);
  }
  // quote_string adds the delimiters around the escaped text, so the flag has to select both
  // together.
  EXPECT_EQ(JsTranspiler::quote_string(false, "${x}"), "\"${x}\"");
  EXPECT_EQ(JsTranspiler::quote_string(true, "${x}"), "`\\${x}`");
  EXPECT_EQ(expr(str("a`", 0), JsTranspiler(false, true)), "`a\\``");
}

// The first page mixes an escaped parameter with TrustedHTML that is written unescaped, the second
// has no parameters. Together they cover the differences between the two golden files, and their
// names do not collide.
std::vector<IrEntrypoint> two_entrypoints() {
  return {named("hello-world",
                {write(0, "<h1>"), write_expr(1, var("name", 0)), write(2, "</h1>"),
                 write_expr(3, var("content", 1, Type::TrustedHTML{}), false)},
                {{"name", Type::String{}}, {"content", Type::TrustedHTML{}}}),
          named("about-page", {write(0, "<p>About</p>")})};
}

TEST(JsModule, WholeFiles) {
  test_support::expect_golden("tests/ir/transpile/js/two_entrypoints.ts.golden",
                              ts.transpile_module(two_entrypoints()));
  test_support::expect_golden("tests/ir/transpile/js/two_entrypoints.js.golden",
                              js.transpile_module(two_entrypoints()));
}

TEST(JsModule, DevModeConditionOpensTheBody) {
  std::vector<IrEntrypoint> list{named(
      "dev-page",
      {if_(4, eq(env(str("KIV_DEV_MODE", 0), 1), str("enabled", 2), 3), {write(0, "shell")},
           Stmts{write(1, "page")})})};
  // The eight spaces before the if are one level for the default export and one for the function.
  // A failure prints the text, which tells which of the two transpilers it was.
  for (const JsTranspiler* t : {&js, &ts}) {
    const std::string text = t->transpile_module(list);
    EXPECT_NE(text.find("\n        if ((((typeof process !== \"undefined\" ? process.env?.[\"KIV_DEV_MODE\"] : undefined) ?? \"\") === "
                        "\"enabled\")) {\n            output += \"shell\";\n        } else {\n"),
              std::string::npos)
        << text;
  }
}

// With no entrypoints the object keeps an indented blank line, like any other empty block, and no
// helper or type precedes it.
TEST(JsModule, EmptyListGivesThreeLines) {
  EXPECT_EQ(js.transpile_module({}), "export default {\n    \n}\n");
  EXPECT_EQ(ts.transpile_module({}), "export default {\n    \n}\n");
}

// The helper depends on whether any write in the module escapes. The second list puts that write
// in a loop in an if on its second page, so the search must cover all entrypoints and descend into
// nested bodies.
TEST(JsModule, EscapeHelperOnlyWhenSomethingIsEscaped) {
  std::vector<IrEntrypoint> plain{named("a-page", {write_expr(0, var("x", 0), false)},
                                        {{"x", Type::String{}}})};
  EXPECT_EQ(ts.transpile_module(plain).find("escapeHtml"), std::string::npos);
  std::vector<IrEntrypoint> nested{
      named("a-page", {write(0, "a")}),
      named("b-page", {if_(0, var("c", 0, Type::Bool{}),
                           {for_(1, "x", var("xs", 1, array_of(Type::String{})),
                                 {write_expr(2, var("x", 2))})})},
            {{"c", Type::Bool{}}, {"xs", array_of(Type::String{})}})};
  const std::string text = js.transpile_module(nested);
  // rfind with position 0 can match only at the start, so this checks that the helper opens the
  // file. The next check searches from position 1 to rule out a second copy.
  EXPECT_EQ(text.rfind("function escapeHtml(str) {\n", 0), 0u) << text;
  EXPECT_EQ(text.find("function escapeHtml", 1), std::string::npos);
}

// The brand is needed where a signature names TrustedHTML, so only parameter types count, however
// deeply nested. JavaScript prints no types and leaves it out.
TEST(JsModule, BrandTypeOnlyForTrustedHtmlParameters) {
  const std::string brand = "type TrustedHTML";
  auto with_param = [](Type t) {
    return std::vector<IrEntrypoint>{named("a-page", {}, {{"p", std::move(t)}})};
  };
  EXPECT_EQ(js.transpile_module(with_param(Type::TrustedHTML{})).find(brand), std::string::npos);
  EXPECT_EQ(ts.transpile_module(with_param(Type::TrustedHTML{})).rfind(brand, 0), 0u);
  EXPECT_EQ(ts.transpile_module(with_param(array_of(record({{"h", Type::TrustedHTML{}}}))))
                .rfind(brand, 0),
            0u);
  // The body uses TrustedHTML but no parameter has it, so nothing in the printed signature would
  // refer to the brand.
  std::vector<IrEntrypoint> body_only{
      named("a-page", {write_expr(0, var("h", 0, Type::TrustedHTML{}), false)})};
  EXPECT_EQ(ts.transpile_module(body_only).find(brand), std::string::npos);
}

// The parameters keep b before a, while the fields of a, written z then y, come out sorted because
// a record stores them by name.
TEST(JsModule, ParametersInDeclarationOrderFieldsInNameOrder) {
  std::vector<IrEntrypoint> list{
      named("a-page", {}, {{"b", Type::Int{}}, {"a", record({{"z", Type::Int{}}, {"y", Type::Bool{}}})}})};
  EXPECT_NE(ts.transpile_module(list).find(
                "aPage: ({ b, a }: { b: number, a: { y: boolean, z: number } }): string => {"),
            std::string::npos);
  EXPECT_NE(js.transpile_module(list).find("aPage: ({ b, a }) => {"), std::string::npos);
}

TEST(JsModule, EmptyBodyKeepsAnIndentedLine) {
  // Without parameters the function takes () instead of an empty destructuring pattern. The output
  // variable is declared and returned even though nothing is appended.
  EXPECT_EQ(js.transpile_module({named("a-page", {})}),
            "export default {\n    aPage: () => {\n        let output = \"\";\n        \n"
            "        return output;\n    }\n}\n");
}

// Hyphens are dropped and the letter after one is raised, but the first letter of the result is
// always lowered: "-a--b-" gives aB, not AB. A digit after a hyphen has no upper case and an
// underscore is kept, so "x-2nd_part" gives x2nd_part. Different names can thus meet, as "-a--b-"
// and "A-B" do.
TEST(JsModule, NamesAreCamelCased) {
  EXPECT_EQ(JsTranspiler::export_name("hello-world"), "helloWorld");
  EXPECT_EQ(JsTranspiler::export_name("Main-Page"), "mainPage");
  EXPECT_EQ(JsTranspiler::export_name("-a--b-"), "aB");
  EXPECT_EQ(JsTranspiler::export_name("A-B"), "aB");
  EXPECT_EQ(JsTranspiler::export_name("x-2nd_part"), "x2nd_part");
  // The module itself prints both; the compile command refuses them first.
  const std::string text = js.transpile_module({named("-a--b-", {}), named("A-B", {})});
  // First and last match differ only if the text occurs at least twice. If it were missing, both
  // would be npos and the check would fail too.
  EXPECT_NE(text.find("    aB: () => {"), text.rfind("    aB: () => {"));
}

// The comparison runs on the export names, so hello-world and Hello-World collide although they
// differ as written. The message names the two in list order and ignores the page between them.
TEST(JsModule, CollidingExportNamesAreReportedWithBothEntrypoints) {
  auto result = JsTranspiler::check_entrypoint_names(
      {named("hello-world", {}), named("about-page", {}), named("Hello-World", {})});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(),
            "Entrypoints hello-world and Hello-World both export the name helloWorld");
  EXPECT_TRUE(JsTranspiler::check_entrypoint_names(two_entrypoints()).ok());
  EXPECT_TRUE(JsTranspiler::check_entrypoint_names({}).ok());
}

// Callers still pass the original names, so the signature maps each one, as in class: class_, and
// the type keeps class. Only the local variable is renamed: property access stays new_.class,
// since reserved words are allowed there. output is renamed because each printed function has a
// variable of that name.
TEST(JsModule, ReservedNamesGetATrailingUnderscoreAsLocalsOnly) {
  const Type item = record({{"class", Type::String{}}});
  std::vector<IrEntrypoint> list{named(
      "a-page",
      {write_expr(0, var("class", 0)), write_expr(1, var("output", 1)),
       for_(2, "new", var("default", 2, array_of(item)),
            {write_expr(3, get(var("new", 3, item), "class", 4))}),
       let(4, "function", str("f", 5), {write_expr(5, var("function", 6))})},
      {{"class", Type::String{}}, {"output", Type::String{}}, {"default", array_of(item)},
       {"name", Type::String{}}})};
  const std::string text = ts.transpile_module(list);
  EXPECT_NE(text.find("aPage: ({ class: class_, output: output_, default: default_, name }: "
                      "{ class: string, output: string, default: { class: string }[], name: "
                      "string }): string => {"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("output += escapeHtml(class_);\n"), std::string::npos);
  EXPECT_NE(text.find("output += escapeHtml(output_);\n"), std::string::npos);
  EXPECT_NE(text.find("for (const new_ of default_) {\n"), std::string::npos);
  EXPECT_NE(text.find("output += escapeHtml(new_.class);\n"), std::string::npos);
  EXPECT_NE(text.find("const function_: string = \"f\";\n"), std::string::npos) << text;
  EXPECT_EQ(JsTranspiler::local_name("classes"), "classes");
  // The printed environment lookup reads the global process, which a local of the same name would
  // hide. The match is on the whole word, so classes above stays unchanged.
  EXPECT_EQ(JsTranspiler::local_name("process"), "process_");
}

// One loop more than a function may nest: the innermost moves into a
// function of its own, which gets the array it loops over and the outer
// loop variable its body reads, and returns what it writes.
TEST(JsModule, BlocksNestedTooDeepMoveIntoFunctionsOfTheirOwn) {
  // One more than the limit is the smallest depth that forces a split, so exactly one part is
  // expected.
  const std::size_t loops = JsTranspiler::max_blocks + 1;
  const Type strings = array_of(Type::String{});
  // The body reads x0, the variable of the outermost loop. Once the innermost loop has moved out,
  // x0 is out of scope there and has to arrive as a parameter.
  Stmts body = nested_loops(loops, {write_expr(0, var("x0", 0))});
  const std::vector<IrEntrypoint> entrypoints{named("deep-page", std::move(body), {{"xs", strings}})};
  const std::string last = "x" + std::to_string(loops - 1);
  // Inside the default export and the render function, in the other loops.
  const std::string call = "\n" + std::string(4 * (2 + loops - 1), ' ') + "output += _part1(xs, x0);\n";
  const std::string js_text = js.transpile_module(entrypoints);
  EXPECT_NE(js_text.find(call), std::string::npos) << js_text;
  EXPECT_NE(js_text.find("\nfunction _part1(xs, x0) {\n    let output = \"\";\n    for (const " + last +
                         " of xs) {\n        output += escapeHtml(x0);\n    }\n    return output;\n}\n\nexport default {"),
            std::string::npos)
      << js_text;
  const std::string ts_text = ts.transpile_module(entrypoints);
  EXPECT_NE(ts_text.find(call), std::string::npos) << ts_text;
  // TypeScript has to annotate the parameters of the new function, as --strict refuses an implicit
  // any. Their types come from the variables that are passed in.
  EXPECT_NE(ts_text.find("\nfunction _part1(xs: string[], x0: string): string {\n    let output: string = \"\";\n"),
            std::string::npos)
      << ts_text;
}

/// The most lines that `counted` holds in one function of `text` that is
/// no part called in place: a function of the file, or an entry of the
/// default export.
std::size_t most_in_one_function(const std::string& text, const std::regex& counted) {
  // Matches a part at the start of a line or an entry of the default export at exactly four
  // spaces. Functions printed deeper do not match, so their lines still count for the function
  // around them.
  const std::regex starts("^(function _part|    [a-zA-Z]+: \\()");
  std::size_t most = 0;
  std::size_t count = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    // The reset comes before the counting, so a line that both starts a function and matches
    // counts for the new one. The running maximum keeps what earlier functions reached.
    if (std::regex_search(line, starts)) count = 0;
    if (std::regex_search(line, counted)) most = std::max(most, ++count);
    start = end + 1;
  }
  return most;
}

// A page of 20,000 loops in one JavaScript function overflowed node's
// stack when called deep: every loop took frame slots for the whole call.
TEST(JsModule, JavaScriptFunctionsHoldBoundedLoops) {
  const Type strings = array_of(Type::String{});
  Stmts body;
  // The loops can all use the name x, because each const lives only in its own for block.
  for (StatementId i = 0; i < 20000; ++i) body.push_back(for_(i, "x", var("xs", 0, strings), {write_expr(0, var("x", 1))}));
  const std::string text = js.transpile_module({named("loop-page", std::move(body), {{"xs", strings}})});
  // Three slots a loop.
  EXPECT_LE(most_in_one_function(text, std::regex("^ *for \\(")), JsTranspiler::max_frame_slots / 3);
  // The lower bound guards against splitting far too finely. If the limit were 300 slots, a
  // function could hold at most 100 loops and the fullest one would need more than 50.
  EXPECT_GT(most_in_one_function(text, std::regex("^ *for \\(")), JsTranspiler::max_frame_slots / 6);
}

// tsc checks each read of a variable by walking back through every write
// before it in its function, parts called in place included: 40,000 reads
// of one parameter in an if took minutes.
TEST(JsModule, TypeScriptFunctionsHoldBoundedWritesToWalkBackThrough) {
  Stmts reads;
  for (StatementId i = 0; i < 20000; ++i) reads.push_back(write_expr(i, var("s", 0)));
  Stmts body;
  // All the reads sit in the body of one if, so splitting only between top-level statements would
  // not be enough to meet the bound.
  body.push_back(if_(0, var("show", 1, Type::Bool{}), std::move(reads)));
  const std::string text =
      ts.transpile_module({named("read-page", std::move(body), {{"s", Type::String{}}, {"show", Type::Bool{}}})});
  // Counts only the writes that read s, so the bound is checked against exactly the lines that tsc
  // has to walk back through.
  EXPECT_LE(most_in_one_function(text, std::regex("output \\+= escapeHtml\\(s\\)")), JsTranspiler::max_flow_nodes);
}

// A string literal cannot be broken over lines without changing the program, so the layout must
// let a long write run past the output width.
TEST(JsModule, LongStatementsStayOnOneLine) {
  const std::string long_text(200, 'x');
  const std::string text = js.transpile_module({named("a-page", {write(0, long_text)})});
  EXPECT_NE(text.find("        output += \"" + long_text + "\";\n"), std::string::npos);
}

}  // namespace
}  // namespace js_test
}  // namespace ir::transpile
