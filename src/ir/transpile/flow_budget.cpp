/*
 * Estimates how many steps tsc's flow analysis takes through the printed functions, so that long
 * lists can be split into parts and branching expressions taken apart. flow_costs counts
 * statements to place the parts; own_steps, walked_steps and held count steps, with lists divided
 * by those costs. They share a FlowStepMemo keyed by expression address, so the tree must not move
 * while one is in use. PartBudget opens a budget for one part and settles it with the surrounding
 * one on close.
 */
#include "ir/transpile/flow_budget.hpp"

#include <algorithm>
#include <utility>

#include "ir/transpile/statement_parts.hpp"

namespace ir::transpile {

namespace {

/// What `statement` counts towards a function's statements in a row:
/// itself and those of its bodies, a body at most `limit` (a longer one is
/// printed in parts, each counting once).
std::size_t flow_cost(const IrStatement& statement, std::size_t limit);

std::size_t flow_cost(const std::vector<IrStatement>& body, std::size_t limit) {
  std::size_t total = 0;
  for (const IrStatement& statement : body) {
    total += flow_cost(statement, limit);
    if (total >= limit) return limit;
  }
  return total;
}

// An If with two plain writes in its body and one in its else costs 1 + 2 + 1 = 4. The limit caps
// each body, not the statement, so an If can cost up to 1 + 2 * limit.
std::size_t flow_cost(const IrStatement& statement, std::size_t limit) {
  std::size_t cost = 1;
  if (const auto* s = statement.get_if<IrStatement::If>()) {
    cost += flow_cost(s->body, limit);
    if (s->else_body) cost += flow_cost(*s->else_body, limit);
  } else if (const auto* s = statement.get_if<IrStatement::For>()) {
    cost += flow_cost(s->body, limit);
  } else if (const auto* s = statement.get_if<IrStatement::Let>()) {
    cost += flow_cost(s->body, limit);
  }
  return cost;
}

/// The steps that tsc's flow analysis takes back over the branches that
/// `expr` makes: a condition and a join for each && and ||, more for the
/// conditional, ?? and ?. of an environment lookup.
std::size_t node_steps(const IrExpr& e) {
  if (std::holds_alternative<IrExpr::LogicalAnd>(e.node) || std::holds_alternative<IrExpr::LogicalOr>(e.node)) {
    return 2;
  }
  if (std::holds_alternative<IrExpr::EnvLookup>(e.node)) return 6;
  return 0;
}

std::size_t branch_steps(const IrExpr& expr) {
  std::size_t steps = 0;
  traverse_expr(expr, [&](const IrExpr& e) { steps += node_steps(e); });
  return steps;
}

}  // namespace

std::vector<std::size_t> flow_costs(const std::vector<IrStatement>& statements) {
  std::vector<std::size_t> costs;
  costs.reserve(statements.size());
  for (const IrStatement& statement : statements) {
    costs.push_back(flow_cost(statement, JsTranspiler::max_flow_statements));
  }
  return costs;
}

// Grows the capacity with the total, so that total / capacity never passes half the limit. If the
// limit were 100, a total of 250 would give 100 (2 * 3 is less), and a total of 10000 would give 2
// * 100 = 200.
std::size_t spread_capacity(std::size_t total) {
  constexpr std::size_t limit = JsTranspiler::max_flow_statements;
  return std::max(limit, 2 * ((total + limit - 1) / limit));
}

// Works from the leaves up: each child is divided first and reports what it still holds, then the
// heaviest children go into `apart` until the rest fits. With a limit of 10, own steps of 2 and
// children of 7 and 5 make 14; taking out the 7 leaves 7. `apart` points into the tree.
std::size_t divide(const IrExpr& expr, std::size_t limit, std::unordered_set<const IrExpr*>& apart) {
  std::size_t steps = node_steps(expr);
  std::vector<std::pair<std::size_t, const IrExpr*>> children;
  for_each_child(expr, [&](const IrExpr& child) {
    const std::size_t held = divide(child, limit, apart);
    steps += held;
    if (held > 0) children.emplace_back(held, &child);
  });
  if (steps <= limit) return steps;
  // Stable, so that children with equal steps are taken apart in their own order and the choice is
  // the same on every run.
  std::stable_sort(children.begin(), children.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [held, child] : children) {
    if (steps <= limit) break;
    apart.insert(child);
    steps -= held;
  }
  return steps;
}

bool divided(const IrExpr& expr, std::size_t base) {
  return base + branch_steps(expr) >= JsTranspiler::max_flow_steps;
}

namespace {

/// The branch steps that `expr` holds where the statement stands, once
/// divided as `divided` says.
std::size_t expression_steps(const IrExpr& expr, std::size_t base, FlowStepMemo& memo) {
  // The key leaves out `base`: the first call fixes the answer, so own_steps and walked_steps must
  // pass the same base for the same kind of statement.
  auto [at, added] = memo.steps.try_emplace(&expr, 0);
  if (!added) return at->second;
  std::unordered_set<const IrExpr*> apart;
  at->second = divided(expr, base) ? divide(expr, JsTranspiler::max_expression_steps, apart) : branch_steps(expr);
  return at->second;
}

}  // namespace

std::size_t own_steps(const IrStatement& statement, FlowStepMemo& memo) {
  if (const auto* s = statement.get_if<IrStatement::WriteExpr>()) return 1 + expression_steps(s->expr, 1, memo);
  if (const auto* s = statement.get_if<IrStatement::If>()) return 2 + expression_steps(s->condition, 2, memo);
  if (const auto* s = statement.get_if<IrStatement::For>()) return 2 + expression_steps(s->array, 2, memo);
  if (const auto* s = statement.get_if<IrStatement::Let>()) return 1 + expression_steps(s->value, 1, memo);
  return 1;
}

// One step less than own_steps for each kind of statement except If, which counts the same in
// both.
std::size_t walked_steps(const IrStatement& statement, FlowStepMemo& memo) {
  if (const auto* s = statement.get_if<IrStatement::WriteExpr>()) return expression_steps(s->expr, 1, memo);
  if (const auto* s = statement.get_if<IrStatement::If>()) return 2 + expression_steps(s->condition, 2, memo);
  if (const auto* s = statement.get_if<IrStatement::For>()) return 1 + expression_steps(s->array, 2, memo);
  if (const auto* s = statement.get_if<IrStatement::Let>()) return expression_steps(s->value, 1, memo);
  return 0;
}

Steps held(const IrStatement& statement, std::size_t depth, std::size_t max_depth, FlowStepMemo& memo) {
  auto body = [&](const std::vector<IrStatement>& list, std::size_t at) {
    return held(list, flow_costs(list), 0, list.size(), at, max_depth, memo);
  };
  const std::size_t own = own_steps(statement, memo);
  if (const auto* s = statement.get_if<IrStatement::If>()) {
    if (depth >= max_depth) return Steps{1, 1};
    const Steps then = body(s->body, depth + 1);
    const Steps otherwise = s->else_body ? body(*s->else_body, depth + 1) : Steps{};
    // With own steps of 2, branches that reach 5 and 9, and a first branch that stays 4, this
    // gives a reach of 11 and a stay of 6.
    return {own + std::max(then.reach, otherwise.reach), own + then.stays};
  }
  if (const auto* s = statement.get_if<IrStatement::For>()) {
    if (depth >= max_depth) return Steps{1, 1};
    // The body lengthens the reach only; statements after the loop start from its own steps.
    return {own + body(s->body, depth + 1).reach, own};
  }
  if (const auto* s = statement.get_if<IrStatement::Let>()) {
    // Same depth as the Let itself: only If and For use up `max_depth`.
    const Steps then = body(s->body, depth);
    return {own + then.reach, own + then.stays};
  }
  return {own, own};
}

Steps held(const std::vector<IrStatement>& statements, const std::vector<std::size_t>& costs, std::size_t begin,
           std::size_t end, std::size_t depth, std::size_t max_depth, FlowStepMemo& memo) {
  Steps steps;
  auto add = [&](Steps next) {
    // Reach is updated before stays, as `next` starts where the earlier statements end: {5, 2}
    // then {4, 1} gives a reach of max(5, 2 + 4) = 6 and a stay of 3.
    steps.reach = std::max(steps.reach, steps.stays + next.reach);
    steps.stays += next.stays;
  };
  const std::size_t total = held_total(costs, begin, end);
  if (total <= JsTranspiler::max_flow_statements || end - begin <= 1) {
    for (std::size_t i = begin; i < end; ++i) add(held(statements[i], depth, max_depth, memo));
    return steps;
  }
  // A part of one statement counts in full, a longer one as a single step; planned_after counts by
  // the same rule.
  for_each_part(part_starts(costs, begin, end, spread_capacity(total)), [&](std::size_t from, std::size_t to) {
    add(to - from == 1 ? held(statements[from], depth, max_depth, memo) : Steps{1, 1});
  });
  return steps;
}

// Saves the surrounding budget and resets only three fields: `walked` and `nodes` run on from the
// outer values, which lets close compare them with the maxima and take them over directly. A null
// `flow` turns the accounting off.
PartBudget::PartBudget(FlowBudget* flow) : flow_(flow), outer_(flow != nullptr ? *flow : FlowBudget{}) {
  if (flow_ == nullptr) return;
  flow_->left = JsTranspiler::max_flow_steps;
  flow_->inlined = 0;
  flow_->later = 0;
}

bool PartBudget::close() {
  if (flow_ == nullptr || closed_) return in_place_;
  closed_ = true;
  const FlowBudget inner = std::exchange(*flow_, outer_);
  // The part costs the surrounding flow one step, stopping at zero because the count is unsigned.
  flow_->left = outer_.left > 0 ? outer_.left - 1 : 0;
  // What the part leaves in the flow around it, where that has room for it.
  const std::size_t inlined = inner.walked - outer_.walked;
  // The walk back from the function's last write passes the parts and
  // statements planned after this one too.
  const std::size_t output_walk =
      JsTranspiler::max_flow_steps - flow_->left + flow_->later + outer_.inlined + inlined;
  if (output_walk > JsTranspiler::max_flow_depth || inner.walked > JsTranspiler::max_flow_depth ||
      inner.nodes > JsTranspiler::max_flow_nodes) {
    // Without room, the outer counts stay as they were before the part, plus one node for it.
    flow_->nodes += 1;
    in_place_ = false;
    return in_place_;
  }
  flow_->inlined += inlined;
  flow_->walked = inner.walked;
  flow_->nodes = inner.nodes;
  return in_place_;
}

// Filled from the back, each entry being the steps of the parts behind it: for a long part, a
// single statement that stays 4 and another long part, the result is 5, 1, 0. `bounds` holds one
// entry more than there are parts and must not be empty.
std::vector<std::size_t> planned_after(const std::vector<IrStatement>& statements,
                                       const std::vector<std::size_t>& bounds, std::size_t depth,
                                       FlowStepMemo& memo) {
  std::vector<std::size_t> after(bounds.size() - 1, 0);
  if (after.empty()) return after;
  for (std::size_t k = after.size() - 1; k > 0; --k) {
    const bool single = bounds[k + 1] - bounds[k] == 1;
    after[k - 1] =
        after[k] + (single ? held(statements[bounds[k]], depth, JsTranspiler::max_blocks, memo).stays : 1);
  }
  return after;
}

}  // namespace ir::transpile
