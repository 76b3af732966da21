#include "ir/passes/constant_propagation.hpp"

#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "ir/datalog.hpp"

namespace ir::passes::constant_propagation {

namespace {

using Fact = std::pair<ExprId, Const>;
using IdPair = std::pair<ExprId, ExprId>;

/// The static relations, as collected pairs.
struct Facts {
  std::vector<Fact> literals;
  std::vector<IdPair> negation_operand;
  std::vector<IdPair> eq_left_operand;
  std::vector<IdPair> eq_right_operand;
  std::vector<IdPair> concat_left_operand;
  std::vector<IdPair> concat_right_operand;
  std::vector<IdPair> let_binding;
};

void collect(const IrExpr& node, const Scope& scope, Facts& facts) {
  const ExprId id = node.annotation;
  if (const auto* k = node.get_if<IrExpr::StringLiteral>()) {
    facts.literals.emplace_back(id, Const::string(k->value));
  } else if (const auto* k = node.get_if<IrExpr::BooleanLiteral>()) {
    facts.literals.emplace_back(id, Const::boolean(k->value));
  } else if (const auto* k = node.get_if<IrExpr::Negation>()) {
    facts.negation_operand.emplace_back(k->operand->annotation, id);
  } else if (const auto* k = node.get_if<IrExpr::Equals>()) {
    facts.eq_left_operand.emplace_back(k->left->annotation, id);
    facts.eq_right_operand.emplace_back(k->right->annotation, id);
  } else if (const auto* k = node.get_if<IrExpr::StringConcat>()) {
    facts.concat_left_operand.emplace_back(k->left->annotation, id);
    facts.concat_right_operand.emplace_back(k->right->annotation, id);
  } else if (const auto* k = node.get_if<IrExpr::Var>()) {
    auto binding = scope.find(k->name.text());
    if (binding != scope.end()) {
      if (const auto* let = binding->second->get_if<IrStatement::Let>()) {
        facts.let_binding.emplace_back(let->value.annotation, id);
      }
    }
  }
}

const std::string& string_operand(const Const& c) {
  const auto* s = std::get_if<std::string>(&c.value);
  if (!s) {
    base::broken_invariant(
        "internal error: entered unreachable code: StringConcat can only have string operands");
  }
  return *s;
}

std::unordered_map<ExprId, Const> solve(Facts facts) {
  Iteration iteration;
  auto const_value = iteration.variable<Fact>("const_value");
  auto eq_left_value = iteration.variable<Fact>("eq_left_value");
  auto eq_right_value = iteration.variable<Fact>("eq_right_value");
  auto concat_left_value = iteration.variable<Fact>("concat_left_value");
  auto concat_right_value = iteration.variable<Fact>("concat_right_value");
  const_value.insert(Relation<Fact>(std::move(facts.literals)));

  const Relation<IdPair> negation_operand(std::move(facts.negation_operand));
  const Relation<IdPair> eq_left_operand(std::move(facts.eq_left_operand));
  const Relation<IdPair> eq_right_operand(std::move(facts.eq_right_operand));
  const Relation<IdPair> concat_left_operand(std::move(facts.concat_left_operand));
  const Relation<IdPair> concat_right_operand(std::move(facts.concat_right_operand));
  const Relation<IdPair> let_binding(std::move(facts.let_binding));

  // Moves an operand's value to the operator that reads it.
  auto to_operator = [](ExprId, const Const& c, ExprId op) { return Fact{op, c}; };
  while (iteration.changed()) {
    join_into(const_value, negation_operand, const_value, [](ExprId, const Const& c, ExprId n) {
      const bool* b = std::get_if<bool>(&c.value);
      if (!b) base::broken_invariant("internal error: entered unreachable code");
      return Fact{n, Const::boolean(!*b)};
    });
    join_into(const_value, eq_left_operand, eq_left_value, to_operator);
    join_into(const_value, eq_right_operand, eq_right_value, to_operator);
    join_into(eq_left_value, eq_right_value, const_value,
              [](ExprId e, const Const& l, const Const& r) { return Fact{e, Const::boolean(l == r)}; });
    join_into(const_value, concat_left_operand, concat_left_value, to_operator);
    join_into(const_value, concat_right_operand, concat_right_value, to_operator);
    join_into(concat_left_value, concat_right_value, const_value,
              [](ExprId s, const Const& l, const Const& r) {
                return Fact{s, Const::string(string_operand(l) + string_operand(r))};
              });
    join_into(const_value, let_binding, const_value, to_operator);
  }

  std::unordered_map<ExprId, Const> constants;
  for (const Fact& fact : const_value.complete()) constants.insert_or_assign(fact.first, fact.second);
  return constants;
}

}  // namespace

IrEntrypoint run(IrEntrypoint entrypoint) {
  Facts facts;
  for (const IrStatement& statement : entrypoint.body) {
    statement.traverse_with_scope(
        [&](const IrExpr& node, const Scope& scope) { collect(node, scope, facts); });
  }
  const std::unordered_map<ExprId, Const> constants = solve(std::move(facts));

  for (IrStatement& statement : entrypoint.body) {
    statement.traverse_mut([&](IrStatement& s) {
      IrExpr* expr = s.expr();
      if (!expr) return;
      traverse_expr_mut(*expr, [&](IrExpr& node) {
        auto found = constants.find(node.annotation);
        if (found == constants.end()) return;
        if (const bool* b = std::get_if<bool>(&found->second.value)) {
          node = IrExpr{IrExpr::BooleanLiteral{*b}, node.annotation};
        } else {
          node = IrExpr{IrExpr::StringLiteral{std::get<std::string>(found->second.value)},
                        node.annotation};
        }
      });
    });
  }
  return entrypoint;
}

}  // namespace ir::passes::constant_propagation
