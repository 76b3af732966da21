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
namespace {

using namespace ir_builders;

TEST(TranspileNumbers, FloatsPrintShortestPositionalDecimal) {
  struct Case {
    double value;
    std::string_view text;
  };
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
  auto print = [](const Doc& doc) { return layout::render(doc, output_width); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.js);
    EXPECT_EQ(print(js.transpile_float_literal(c.value)), c.js);
    EXPECT_EQ(print(python.transpile_float_literal(c.value)), c.python);
    EXPECT_EQ(print(go.transpile_float_literal(c.value)), c.go);
  }
}

TEST(TranspileNumbers, IntegersPrintSignedDecimal) {
  EXPECT_EQ(int_text(0), "0");
  EXPECT_EQ(int_text(-42), "-42");
  EXPECT_EQ(int_text(9007199254740993), "9007199254740993");
  EXPECT_EQ(int_text(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

TEST(TranspileWalk, StatementListsJoinWithOneLineBreak) {
  const JsTranspiler js;
  EXPECT_EQ(layout::render(js.transpile_statements({}), output_width), "");
  EXPECT_EQ(layout::render(js.transpile_statements({write(0, "a"), write(1, "b")}), output_width),
            "output += \"a\";\noutput += \"b\";");
}

TEST(TranspileWalk, ParenthesesMirrorTheTree) {
  const JsTranspiler js;
  auto print = [&](const IrExpr& e) { return layout::render(js.transpile_expr(e), output_width); };
  EXPECT_EQ(print(add(integer(1, 0), IrExpr{IrExpr::NumericMultiply{integer(2, 2), integer(3, 3),
                                                                     xel::NumericType::Int},
                                            1},
                      4)),
            "addInt(1, multiplyInt(2, 3))");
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

TEST(TranspileWalk, LiteralsWhoseStoredTypeDoesNotFitStop) {
  const JsTranspiler js;
  const IrExpr bad_array{IrExpr::ArrayLiteral{{}, xel::Type::String{}}, 0};
  const IrExpr bad_object{IrExpr::ObjectLiteral{{}, xel::Type::Int{}}, 0};
  for (const IrExpr* e : {&bad_array, &bad_object}) {
    try {
      js.transpile_expr(*e);
      ADD_FAILURE() << "expected a broken invariant";
    } catch (const common::InvariantViolation& error) {
      EXPECT_STREQ(error.what(), "internal error: entered unreachable code");
    }
  }
}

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

}  // namespace
}  // namespace ir::transpile
