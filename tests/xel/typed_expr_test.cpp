/*
 * Checks what type an expression tree reports for each kind of node tested, and that copying a
 * tree gives independent children. Small builders wrap a literal in a node with a default
 * annotation, and the tests nest those nodes into larger expressions. Kinds in the first table are
 * compared as types, while arrays, objects and variables are built with an explicit type and
 * compared through its printed form. The copy test switches to integer annotations so that the
 * nodes of one tree can be told apart.
 */
#include "xel/typed_expr.hpp"

#include <gtest/gtest.h>

#include <map>

namespace xel {
namespace typed_expr_test {
namespace {

using Expr = TypedExpr<>;

Expr lit(std::int64_t v) { return Expr{Expr::IntLiteral{v}, {}}; }
Expr flit(double v) { return Expr{Expr::FloatLiteral{v}, {}}; }
Expr slit(std::string v) { return Expr{Expr::StringLiteral{std::move(v)}, {}}; }

TEST(TypedExprTest, AsTypeOfFixedKinds) {
  struct Case {
    const char* name;
    Expr expr;
    Type type;
  };
  // For arithmetic the NumericType tag matches the expected result: Int gives Int and Float gives
  // Float. Comparisons also carry an operand tag but yield Bool regardless, so LessThan over two
  // floats tagged Float is still Bool.
  const Case cases[] = {
      {"string", slit("a"), Type::String{}},
      {"bool", Expr{Expr::BooleanLiteral{true}, {}}, Type::Bool{}},
      {"int", lit(1), Type::Int{}},
      {"float", flit(1.5), Type::Float{}},
      {"json encode", Expr{Expr::JsonEncode{lit(1)}, {}}, Type::String{}},
      {"env lookup", Expr{Expr::EnvLookup{slit("K")}, {}}, Type::String{}},
      {"concat", Expr{Expr::StringConcat{slit("a"), slit("b")}, {}}, Type::String{}},
      {"add int", Expr{Expr::NumericAdd{lit(1), lit(2), NumericType::Int}, {}}, Type::Int{}},
      {"subtract float", Expr{Expr::NumericSubtract{flit(1), flit(2), NumericType::Float}, {}},
       Type::Float{}},
      {"multiply float", Expr{Expr::NumericMultiply{flit(1), flit(2), NumericType::Float}, {}},
       Type::Float{}},
      {"multiply int", Expr{Expr::NumericMultiply{lit(1), lit(2), NumericType::Int}, {}},
       Type::Int{}},
      {"negation", Expr{Expr::Negation{Expr{Expr::BooleanLiteral{true}, {}}}, {}}, Type::Bool{}},
      {"equals", Expr{Expr::Equals{slit("a"), slit("b"), EquatableType::String}, {}},
       Type::Bool{}},
      {"not equals", Expr{Expr::NotEquals{lit(1), lit(2), EquatableType::Int}, {}}, Type::Bool{}},
      {"less", Expr{Expr::LessThan{flit(1), flit(2), NumericType::Float}, {}}, Type::Bool{}},
      {"greater", Expr{Expr::GreaterThan{lit(1), lit(2), NumericType::Int}, {}}, Type::Bool{}},
      {"less eq", Expr{Expr::LessThanOrEqual{lit(1), lit(2), NumericType::Int}, {}},
       Type::Bool{}},
      {"greater eq", Expr{Expr::GreaterThanOrEqual{lit(1), lit(2), NumericType::Int}, {}},
       Type::Bool{}},
      {"and", Expr{Expr::LogicalAnd{Expr{Expr::BooleanLiteral{true}, {}},
                                    Expr{Expr::BooleanLiteral{false}, {}}},
                   {}},
       Type::Bool{}},
      {"or", Expr{Expr::LogicalOr{Expr{Expr::BooleanLiteral{true}, {}},
                                  Expr{Expr::BooleanLiteral{false}, {}}},
                  {}},
       Type::Bool{}},
  };
  for (const Case& c : cases) {
    // All rows share one check, so the trace puts the row's name into a failure message.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expr.as_type(), c.type);
  }
}

TEST(TypedExprTest, AsTypeOfStoredKinds) {
  // With no elements there is nothing to infer an element type from, so the type is passed in
  // beside the empty list. It prints without brackets, whereas the record without fields below
  // keeps an empty pair.
  Expr empty_array{Expr::ArrayLiteral{{}, Type::empty_array()}, {}};
  EXPECT_EQ(empty_array.as_type().to_string(), "Array");
  Expr empty_object{Expr::ObjectLiteral{{}, Type::record({})}, {}};
  EXPECT_EQ(empty_object.as_type().to_string(), "Record[]");
  Expr var{Expr::Var{VarName::create("items").value(), Type::array(Type::String{})}, {}};
  EXPECT_EQ(var.as_type().to_string(), "Array[String]");
}

TEST(TypedExprTest, CopiesAreDeepAndKeepAnnotations) {
  using IdExpr = TypedExpr<std::uint32_t>;
  IdExpr original{IdExpr::NumericAdd{IdExpr{IdExpr::IntLiteral{1}, 1},
                                     IdExpr{IdExpr::IntLiteral{2}, 2}, NumericType::Int},
                  3};
  IdExpr copy = original;
  // Overwrites the left operand through the copy, 1 becoming 7. If the two trees shared that
  // child, the original would read 7 below instead of 1.
  std::get<IdExpr::NumericAdd>(copy.node).left->node = IdExpr::IntLiteral{7};
  const auto& kept = std::get<IdExpr::NumericAdd>(original.node);
  EXPECT_EQ(std::get<IdExpr::IntLiteral>(kept.left->node).value, 1);
  EXPECT_EQ(kept.right->annotation, 2u);
  EXPECT_EQ(copy.annotation, 3u);
}

}  // namespace
}  // namespace typed_expr_test
}  // namespace xel
