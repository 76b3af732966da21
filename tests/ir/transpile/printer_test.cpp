/*
 * Builds small IR trees by hand, prints them and compares the exact text, without compiling or
 * running what is printed. A printer turns an expression or a statement list into a Doc, and
 * layout::render turns that into a string at output_width. The number and escape helpers return
 * text directly and are checked on their own. The JavaScript printer stands for the real targets
 * in the tree walks, while a tiny target defined here shows what the shared printer supplies by
 * default.
 */
#include "ir/transpile/printer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "ir/ir_builders.hpp"
#include "ir/transpile/go.hpp"
#include "ir/transpile/js.hpp"
#include "ir/transpile/python.hpp"

namespace ir::transpile {
namespace printer_test {
namespace {

using namespace ir_builders;

// Checks that float_text never falls back to an exponent and gives the fewest digits that still
// identify the value, so 0.1 stays 0.1 while 0.30000000000000004 keeps all its digits.
TEST(TranspileNumbers, FloatsPrintShortestPositionalDecimal) {
  struct Case {
    double value;
    std::string_view text;
  };
  // A whole value loses its point, and negative zero keeps its sign. The literal ending in 993 is
  // 2^53 + 1, which a 64-bit float cannot hold, so it has already become ...992 before float_text
  // sees it.
  const Case cases[] = {
      {3.0, "3"},
      {0.1, "0.1"},
      {0.5, "0.5"},
      {0.0, "0"},
      {-0.0, "-0"},
      {-2.5, "-2.5"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {100000.0, "100000"},
      {123.456, "123.456"},
      {1.5e-10, "0.00000000015"},
      {9007199254740993.0, "9007199254740992"},
      {0.30000000000000004, "0.30000000000000004"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(float_text(c.value), c.text);
  }
}

// Each target reads its Float literal back as the same 64-bit float, and
// Python as a float, not an int.
TEST(TranspileNumbers, FloatLiteralsPerTarget) {
  struct Case {
    double value;
    std::string js;
    std::string python;
    std::string go;
  };
  // Python adds ".0" when the text has no point, so 2.0 gives 2.0 there and 2 elsewhere. Go still
  // writes 1e21 out in full but gives 1e300 an exponent, where the other two print a 1 and 300
  // zeros.
  const Case cases[] = {
      {2.0, "2", "2.0", "2"},
      {0.5, "0.5", "0.5", "0.5"},
      {-0.0, "-0", "-0.0", "-0"},
      {1e-7, "0.0000001", "0.0000001", "0.0000001"},
      {9007199254740992.0, "9007199254740992", "9007199254740992.0", "9007199254740992"},
      {1e21, "1000000000000000000000", "1000000000000000000000.0", "1000000000000000000000"},
      {1e300, "1" + std::string(300, '0'), "1" + std::string(300, '0') + ".0", "1e+300"},
  };
  const JsTranspiler js;
  const PythonTranspiler python;
  const GoTranspiler go("views");
  // Literals come back as a Doc, so they must be rendered before they can be compared. Even the
  // 303 characters of Python's 1e300 are expected on one line.
  auto print = [](const Doc& doc) { return layout::render(doc, output_width); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.js);
    EXPECT_EQ(print(js.transpile_float_literal(c.value)), c.js);
    EXPECT_EQ(print(python.transpile_float_literal(c.value)), c.python);
    EXPECT_EQ(print(go.transpile_float_literal(c.value)), c.go);
  }
}

// The two large values catch detours through other types: 2^53 + 1 would lose its last digit as a
// float, and the smallest 64-bit integer has no positive counterpart, so printing it by negating
// first would overflow.
TEST(TranspileNumbers, IntegersPrintSignedDecimal) {
  EXPECT_EQ(int_text(0), "0");
  EXPECT_EQ(int_text(-42), "-42");
  EXPECT_EQ(int_text(9007199254740993), "9007199254740993");
  EXPECT_EQ(int_text(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

// The line break goes between statements only: an empty list prints nothing, and the last
// statement has no break after it.
TEST(TranspileWalk, StatementListsJoinWithOneLineBreak) {
  const JsTranspiler js;
  EXPECT_EQ(layout::render(js.transpile_statements({}), output_width), "");
  EXPECT_EQ(layout::render(js.transpile_statements({write(0, "a"), write(1, "b")}), output_width),
            "output += \"a\";\noutput += \"b\";");
}

// Grouping must come from the tree, not from operator precedence. In JavaScript, Int arithmetic
// becomes nested helper calls, whose arguments carry the grouping, while Float arithmetic and
// comparisons put parentheses around each operation.
TEST(TranspileWalk, ParenthesesMirrorTheTree) {
  const JsTranspiler js;
  auto print = [&](const IrExpr& e) { return layout::render(js.transpile_expr(e), output_width); };
  EXPECT_EQ(print(add(integer(1, 0), IrExpr{IrExpr::NumericMultiply{integer(2, 2), integer(3, 3),
                                                                     xel::NumericType::Int},
                                            1},
                      4)),
            "addInt(1, multiplyInt(2, 3))");
  // The same shape as the Int case above, now in Float: the product is wrapped inside the sum even
  // though JavaScript's precedence would not need it, and 1.0 prints as 1.
  EXPECT_EQ(print(add(floating(1.0, 0),
                      IrExpr{IrExpr::NumericMultiply{floating(2.0, 2), floating(3.0, 3), xel::NumericType::Float},
                             1},
                      4, xel::NumericType::Float)),
            "(1 + (2 * 3))");
  EXPECT_EQ(print(add(floating(1.0, 0), floating(2.5, 1), 2, xel::NumericType::Float)),
            "(1 + 2.5)");
  EXPECT_EQ(print(less(floating(1.0, 0), floating(2.5, 1), 2, xel::NumericType::Float)),
            "(1 < 2.5)");
}

// An array literal must store an array type and an object literal a record type. These two store
// String and Int, and both are empty, so the stored type alone has to trigger the stop.
TEST(TranspileWalk, LiteralsWhoseStoredTypeDoesNotFitStop) {
  const JsTranspiler js;
  const IrExpr bad_array{IrExpr::ArrayLiteral{{}, xel::Type::String{}}, 0};
  const IrExpr bad_object{IrExpr::ObjectLiteral{{}, xel::Type::Int{}}, 0};
  for (const IrExpr* e : {&bad_array, &bad_object}) {
    try {
      js.transpile_expr(*e);
      // Reached only when printing returns normally. An exception of another type passes the
      // handler below and fails the test through the framework.
      ADD_FAILURE() << "expected a broken invariant";
    } catch (const base::InvariantViolation& error) {
      EXPECT_STREQ(error.what(), "internal error: entered unreachable code");
    }
  }
}

/// A made-up fifth target that writes only what is its own: its spelling,
/// names, string escapes, record literals and blocks. Everything else is
/// the shared printer's.
class TinyTranspiler : public StatementTranspiler<TinyTranspiler>,
                       public ExpressionTranspiler<TinyTranspiler> {
 public:
  // The spelling is a static constant, so the returned reference stays valid after the call.
  static const Spelling& spelling() {
    // Lists only the operators that differ from the defaults. Or is absent and still prints as ||.
    // The spaces belong to the token, since the printer puts it straight between the operands.
    static constexpr OperatorToken tokens[] = {{Operator::And, " andalso "}, {Operator::NotEquals, " /= "}};
    // Paired entries hold the text before and after the operand. The escape and trusted HTML
    // entries hold only the opening, and the printer adds the closing parenthesis, as in
    // emit(esc(v_x));.
    static constexpr Spelling tiny{.tokens = tokens,
                                   .env_lookup = {"env(", ")"},
                                   .json_encode = {"json(", ")"},
                                   .write = {"emit(", ");"},
                                   .escape = "esc(",
                                   .trusted_html_to_string = "raw("};
    return tiny;
  }
  // Applies to variables but not to property names: reading name from x gives v_x.name.
  static std::string local_name(const std::string& name) { return "v_" + name; }
  // Rewrites a text that is exactly one quote and returns any other text as it is. The surrounding
  // quotes come from the shared printer, so a lone quote prints as a quoted backslash and quote.
  static std::string escape_string(std::string_view text) {
    return std::string(text) == "\"" ? "\\\"" : std::string(text);
  }
  // Prints just the number of properties, so a result such as record/1 shows that this hook was
  // called and not a shared default.
  Doc transpile_object_literal(const std::vector<std::pair<xel::PropertyName, IrExpr>>& properties,
                               const std::map<xel::PropertyName, xel::Type>&) const {
    return layout::text("record/" + std::to_string(properties.size()));
  }
  // Calls back into the inherited walk for the condition and the body, which in turn uses this
  // class's names and spelling: c with one write of b gives when v_c: emit("b");. The else body is
  // ignored.
  Doc transpile_if(const IrExpr& condition, const Body& body, const Body*) const {
    return concat(layout::text("when "), transpile_expr(condition), layout::text(": "), transpile_statements(body));
  }
  // A fixed word is enough here and in the next method, because the test asks only whether the
  // statement reaches its hook.
  Doc transpile_for(const xel::VarName&, const IrExpr&, const Body&) const { return layout::text("loop"); }
  Doc transpile_let(const xel::VarName&, const IrExpr&, const Body&) const { return layout::text("bind"); }
};

// Covers the expression kinds first and then one statement list. With no Int helpers of its own,
// this target prints Int and Float arithmetic alike, as (1 + 2) and (1.5 + 2), unlike the
// JavaScript calls above.
TEST(TranspileDefaults, ATargetWritesOnlyWhatIsItsOwn) {
  using xel::NumericType;
  const TinyTranspiler tiny;
  struct Case {
    IrExpr expr;
    std::string_view text;
  };
  const Case cases[] = {
      {var("x", 0), "v_x"},
      {get(var("x", 0), "name", 1), "v_x.name"},
      {str("\"", 0), "\"\\\"\""},
      {boolean(false, 0), "false"},
      {integer(-7, 0), "-7"},
      {floating(0.5, 0), "0.5"},
      {array({integer(1, 1), integer(2, 2)}, 0, xel::Type::Int{}), "[1, 2]"},
      {array({}, 0), "[]"},
      {record_literal({{"a", integer(1, 1)}}, 0), "record/1"},
      {json(var("x", 1), 0), "json(v_x)"},
      {env(str("K", 1), 0), "env(\"K\")"},
      {negate(var("b", 1, xel::Type::Bool{}), 0), "!(v_b)"},
      {concat(str("a", 1), var("x", 2), 0), "(\"a\" + v_x)"},
      {add(integer(1, 1), integer(2, 2), 0), "(1 + 2)"},
      {add(floating(1.5, 1), floating(2.0, 2), 0, NumericType::Float), "(1.5 + 2)"},
      {IrExpr{IrExpr::NumericSubtract{integer(1, 1), integer(2, 2), NumericType::Int}, 0}, "(1 - 2)"},
      {IrExpr{IrExpr::NumericMultiply{floating(1.5, 1), floating(2.0, 2), NumericType::Float}, 0}, "(1.5 * 2)"},
      {eq(str("a", 1), str("b", 2), 0), "(\"a\" == \"b\")"},
      {neq(str("a", 1), str("b", 2), 0), "(\"a\" /= \"b\")"},
      {less(floating(1.0, 1), floating(2.0, 2), 0, NumericType::Float), "(1 < 2)"},
      {IrExpr{IrExpr::GreaterThan{integer(1, 1), integer(2, 2), NumericType::Int}, 0}, "(1 > 2)"},
      {IrExpr{IrExpr::LessThanOrEqual{integer(1, 1), integer(2, 2), NumericType::Int}, 0}, "(1 <= 2)"},
      {IrExpr{IrExpr::GreaterThanOrEqual{integer(1, 1), integer(2, 2), NumericType::Int}, 0}, "(1 >= 2)"},
      {logical_and(boolean(true, 1), negate(boolean(false, 3), 2), 0), "(true andalso !(false))"},
      {logical_or(boolean(true, 1), boolean(false, 2), 0), "(true || false)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(layout::render(tiny.transpile_expr(c.expr), output_width), c.text);
  }
  // The four expression writes pair String and TrustedHTML with escaping on and off. Escaping wins
  // for either type and gives esc(...). Without it a String is written bare, while TrustedHTML
  // goes through raw(...).
  const Stmts body{
      write(0, "a"),
      write_expr(1, var("x", 0), true),
      write_expr(2, var("x", 1), false),
      write_expr(3, var("h", 2, xel::Type::TrustedHTML{}), false),
      write_expr(4, var("h", 3, xel::Type::TrustedHTML{}), true),
      if_(5, var("c", 4, xel::Type::Bool{}), {write(6, "b")}),
      for_(7, "x", var("xs", 5, array_of(xel::Type::String{})), {}),
      let(8, "y", str("v", 6), {}),
  };
  EXPECT_EQ(layout::render(tiny.transpile_statements(body), output_width),
            "emit(\"a\");\nemit(esc(v_x));\nemit(v_x);\nemit(raw(v_h));\nemit(esc(v_h));\n"
            "when v_c: emit(\"b\");\nloop\nbind");
}

// Builds a node of kind K whose operands are Int literals whatever type is passed, so the node's
// own numeric type alone decides the operator.
template <typename K>
Operator numeric_operator(xel::NumericType type) {
  return operator_of(IrExpr{K{integer(1, 1), integer(2, 2), type}, 0});
}

// Each two-operand kind goes to its operator; Int and Float arithmetic
// apart, every other kind to one operator for both operand kinds.
TEST(TranspileDefaults, OperatorsByKindAndOperands) {
  using xel::NumericType;
  // For kinds that are not built from a numeric type: the caller supplies the finished node, and
  // this wraps it as an expression.
  auto of = [](auto kind) { return operator_of(IrExpr{std::move(kind), 0}); };
  EXPECT_EQ(of(IrExpr::StringConcat{str("a", 1), str("b", 2)}), Operator::Concat);
  EXPECT_EQ(numeric_operator<IrExpr::NumericAdd>(NumericType::Int), Operator::IntAdd);
  EXPECT_EQ(numeric_operator<IrExpr::NumericAdd>(NumericType::Float), Operator::FloatAdd);
  EXPECT_EQ(numeric_operator<IrExpr::NumericSubtract>(NumericType::Int), Operator::IntSubtract);
  EXPECT_EQ(numeric_operator<IrExpr::NumericSubtract>(NumericType::Float), Operator::FloatSubtract);
  EXPECT_EQ(numeric_operator<IrExpr::NumericMultiply>(NumericType::Int), Operator::IntMultiply);
  EXPECT_EQ(numeric_operator<IrExpr::NumericMultiply>(NumericType::Float), Operator::FloatMultiply);
  EXPECT_EQ(numeric_operator<IrExpr::LessThan>(NumericType::Float), Operator::LessThan);
  EXPECT_EQ(numeric_operator<IrExpr::GreaterThanOrEqual>(NumericType::Int), Operator::GreaterThanOrEqual);
  EXPECT_EQ(of(IrExpr::Equals{floating(1, 1), floating(2, 2), xel::EquatableType::Float}), Operator::Equals);
  EXPECT_EQ(of(IrExpr::LogicalOr{boolean(true, 1), boolean(false, 2)}), Operator::Or);
  EXPECT_TRUE(is_int_arithmetic(Operator::IntMultiply));
  EXPECT_FALSE(is_int_arithmetic(Operator::FloatMultiply));
  EXPECT_TRUE(is_float_arithmetic(Operator::FloatSubtract));
  // A comparison does not count as float arithmetic, even though its operands may be Float.
  EXPECT_FALSE(is_float_arithmetic(Operator::LessThan));
  // Negation has one operand and so no operator, and asking for one breaks an invariant instead of
  // returning a default.
  EXPECT_THROW(operator_of(negate(boolean(true, 1), 0)), base::InvariantViolation);
}

// The single escaped write sits in a loop, inside the else branch of a conditional whose first
// branch is empty, in the second entrypoint. A search that skipped any of these levels would
// answer false. An unescaped write does not count, and neither does an empty list.
TEST(TranspileWalk, EscapeUsedLooksAtEveryDepth) {
  std::vector<IrEntrypoint> plain{entrypoint({write(0, "a"), write_expr(1, var("x", 0), false)})};
  EXPECT_FALSE(escape_used(plain));
  std::vector<IrEntrypoint> nested{
      entrypoint({write(0, "a")}),
      entrypoint({if_(0, var("c", 0, xel::Type::Bool{}), {},
                      Stmts{for_(1, "x", var("xs", 1, array_of(xel::Type::String{})),
                                 {write_expr(2, var("x", 2))})})})};
  EXPECT_TRUE(escape_used(nested));
  EXPECT_FALSE(escape_used({}));
}

TEST(TranspileLiterals, EscapesApplyAtEveryPositionBetweenPlainRuns) {
  // A row of several bytes, a row sharing its first byte with plain text,
  // and control characters, at the start, the end and between plain runs.
  static constexpr LiteralEscape table[] = {{"\"", "\\\""}, {"\n", "\\n"}, {"\xE2\x80\xA8", "\\u2028"}, {"ab", "AB"}};
  struct Case {
    std::string_view text;
    std::string_view escaped;
  };
  // In "aab ba" the first a is copied because "aa" matches no row, then "ab" becomes AB, and the
  // final "ba" stays. Control characters without a row become \x and two hex digits, so a tab
  // gives \x09 while a line feed uses its row. The explicit length of 4 keeps the zero byte from
  // ending the text early.
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"\"", "\\\""},
      {"x\"y\"", "x\\\"y\\\""},
      {"\nline\n", "\\nline\\n"},
      {"a\xE2\x80\xA8z", "a\\u2028z"},
      {"\xE2\x82\xAC \xE2\x80", "\xE2\x82\xAC \xE2\x80"},  // same first byte, no match
      {"aab ba", "aAB ba"},
      {std::string_view("\x01q\0\x7f", 4), "\\x01q\\x00\\x7f"},
      {"\ttab", "\\x09tAB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(escape_literal(c.text, table), c.escaped);
    // Starting from a non-empty string shows that append_escaped adds to what is there and does
    // not replace it.
    std::string appended = "[";
    append_escaped(appended, c.text, table);
    EXPECT_EQ(appended, "[" + std::string(c.escaped));
  }
}

}  // namespace
}  // namespace printer_test
}  // namespace ir::transpile
