/*
 * Checks the order in which walks over IR statements and expressions visit their nodes, and what
 * the mutable walks do after the step has changed the node it was given. Trees are built with
 * hand-picked ids, so a walk can be recorded as a list of ids and compared with the expected
 * order.
 */
#include "ir/ast.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ir/ir_builders.hpp"
#include "ir/ir_dump.hpp"

namespace ast_test {
namespace {

using namespace ir_builders;

// Ids are appended in call order, so the result is the visiting order, with `s` itself at the
// front.
std::vector<ir::StatementId> visited_ids(const IrStatement& s) {
  std::vector<ir::StatementId> ids;
  s.traverse([&](const IrStatement& each) { ids.push_back(each.id()); });
  return ids;
}

// The ids are numbered in the expected order: from the For (2) the walk goes down through the Let
// (3) to its Write (4) before it turns to the else list, 5 and 6.
TEST(IrStatementTraverse, PreOrderThroughEveryList) {
  IrStatement s = if_(0, boolean(true, 0),
                      {write(1, "a"), for_(2, "x", var("xs", 1), {let(3, "y", var("x", 2), {write(4, "b")})})},
                      Stmts{write(5, "c"), write_expr(6, var("z", 3))});
  EXPECT_EQ(visited_ids(s), (std::vector<ir::StatementId>{0, 1, 2, 3, 4, 5, 6}));
}

TEST(IrStatementTraverse, IfWithoutOrWithEmptyElseVisitsTheSame) {
  IrStatement without = if_(0, boolean(true, 0), {write(1, "a")});
  IrStatement with_empty = if_(0, boolean(true, 0), {write(1, "a")}, Stmts{});
  EXPECT_EQ(visited_ids(without), (std::vector<ir::StatementId>{0, 1}));
  EXPECT_EQ(visited_ids(with_empty), visited_ids(without));
}

// The step sees the Let before the walk reads its body, so the Write 1 swapped out there is not
// visited, while 7 and 8 are.
TEST(IrStatementTraverseMut, DescendsIntoListsAsTheStepLeftThem) {
  IrStatement s = let(0, "x", str("a", 0), {write(1, "old")});
  std::vector<ir::StatementId> ids;
  s.traverse_mut([&](IrStatement& each) {
    ids.push_back(each.id());
    if (auto* l = each.get_if<IrStatement::Let>()) l->body = {write(7, "new"), write(8, "new")};
  });
  EXPECT_EQ(ids, (std::vector<ir::StatementId>{0, 7, 8}));

  // A statement replaced by a Write is not descended into.
  IrStatement f = for_(0, "x", var("xs", 0), {write(1, "inner")});
  ids.clear();
  f.traverse_mut([&](IrStatement& each) {
    ids.push_back(each.id());
    if (each.is<IrStatement::For>()) each = write(9, "replaced");
  });
  EXPECT_EQ(ids, (std::vector<ir::StatementId>{0}));
  EXPECT_EQ(ir_dump::body({f}), "Write#9 \"replaced\"\n");
}

TEST(TypedExprTraverse, PreOrderLeftBeforeRight) {
  IrExpr e = logical_and(negate(eq(var("a", 3), str("b", 4), 2), 1),
                         eq(json(IrExpr{IrExpr::ObjectLiteral{{{prop("k"), get(var("o", 8), "f", 7)}},
                                                             xel::Type::record({})},
                                        6},
                                 5),
                            env(array({str("x", 11), integer(1, 12)}, 10), 9), 13),
                         0);
  std::vector<ir::ExprId> ids;
  ir::traverse_expr(e, [&](const IrExpr& node) { ids.push_back(node.annotation); });
  // 13 is the right-hand Equals, so it comes after the whole left side (1 to 4) and before its own
  // operands, 5 to 8 and 9 to 12.
  EXPECT_EQ(ids, (std::vector<ir::ExprId>{0, 1, 2, 3, 4, 13, 5, 6, 7, 8, 9, 10, 11, 12}));
}

// The replacement keeps id 1, and operands 2 and 3 go away with the old Equals, so neither may
// appear in the list.
TEST(TypedExprTraverseMut, ReplacedNodeIsNotEnteredFurther) {
  IrExpr e = negate(eq(str("a", 2), str("a", 3), 1), 0);
  std::vector<ir::ExprId> ids;
  ir::traverse_expr_mut(e, [&](IrExpr& node) {
    ids.push_back(node.annotation);
    if (node.is<IrExpr::Equals>()) node = boolean(true, node.annotation);
  });
  EXPECT_EQ(ids, (std::vector<ir::ExprId>{0, 1}));
  EXPECT_EQ(ir_dump::expr(e), "(Not#0 true#1)");
}

// Records, for each variable node, the id of the statement its name is
// bound by in the scope (or "free").
std::vector<std::string> scoped_uses(const IrStatement& s) {
  std::vector<std::string> uses;
  s.traverse_with_scope([&](const IrExpr& node, const ir::Scope& scope) {
    if (const auto* v = node.get_if<IrExpr::Var>()) {
      auto it = scope.find(v->name.text());
      uses.push_back(v->name.text() + "@" +
                     (it == scope.end() ? std::string("free") : std::to_string(it->second->id())));
    }
  });
  return uses;
}

TEST(IrStatementTraverseWithScope, BindingsShadowAndRestore) {
  // For x (1) { Let x (2) { use x } use x }, then a use after the loop.
  IrStatement s = if_(0, var("c", 0, xel::Type::Bool{}),
                      {for_(1, "x", var("x", 1),
                            {let(2, "x", var("x", 2), {write_expr(3, var("x", 3))}),
                             write_expr(4, var("x", 4))}),
                       write_expr(5, var("x", 5))});
  // A For's list and a Let's value are read outside the binding they introduce: `x` is free in the
  // list and belongs to the For (1) in the value. After the Let the For's `x` is back, and after
  // the loop it is free again.
  EXPECT_EQ(scoped_uses(s), (std::vector<std::string>{"c@free", "x@free", "x@1", "x@2", "x@1",
                                                      "x@free"}));
}

TEST(IrStatementTraverseWithScope, NoStepForExpressionlessStatements) {
  int calls = 0;
  IrStatement s = if_(0, boolean(true, 0), {write(1, "a")}, Stmts{write(2, "b")});
  s.traverse_with_scope([&](const IrExpr&, const ir::Scope&) { ++calls; });
  EXPECT_EQ(calls, 1);
  IrEntrypoint empty = entrypoint({});
  for (const IrStatement& each : empty.body) each.traverse([&](const IrStatement&) { ++calls; });
  EXPECT_EQ(calls, 1);
}

TEST(IrStatement, IdAndExpressionOfEveryKind) {
  const Stmts all = {write(10, "a"), write_expr(11, str("b", 1)), if_(12, boolean(true, 2), {}),
                     for_(13, "x", var("xs", 3), {}), let(14, "y", str("c", 4), {})};
  std::vector<int> exprs;
  for (const IrStatement& s : all) {
    // Ids run from 10, so this holds while the list above names the kinds in `index()` order:
    // Write 0, WriteExpr 1, If 2, For 3, Let 4. A Write has no expression, which is recorded as
    // -1.
    EXPECT_EQ(s.id(), 10 + s.index());
    exprs.push_back(s.expr() ? static_cast<int>(s.expr()->annotation) : -1);
  }
  EXPECT_EQ(exprs, (std::vector<int>{-1, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace ast_test
