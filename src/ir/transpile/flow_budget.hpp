#pragma once
// The room that tsc's flow analysis leaves one TypeScript function, and
// what each statement takes of it. tsc follows each write back through the
// function's flow and gives up (TS2563) past 2,000 steps, and it checks
// each read of a variable by walking back through every flow node to the
// function's start; the TypeScript printer divides what would pass either
// into parts, as these counts say:
//
//     FlowBudget flow;
//     FlowStepMemo memo;
//     if (held(statements, flow_costs(statements), 0, statements.size(), 0, max_blocks, memo).reach > flow.left) ...

#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ir/ast.hpp"
#include "ir/transpile/js.hpp"
#include "ir/transpile/printer.hpp"

namespace ir::transpile {

/// What the TypeScript function being printed has room for, of
/// `max_flow_steps`, and what tsc walks in it, of `max_flow_depth`.
struct FlowBudget {
  std::size_t left = JsTranspiler::max_flow_steps;
  /// The steps that the parts called in place here leave in this
  /// function's flow.
  std::size_t inlined = 0;
  /// The steps of blocks and branches in the flow of the function that
  /// is no part, its parts' included: every read in it walks back
  /// through them.
  std::size_t walked = 0;
  /// The parts and statements planned after what is printed in the
  /// current list and the lists around it in this function: at least
  /// one step each.
  std::size_t later = 0;
  /// The flow nodes of the function that is no part, its parts' included,
  /// of `max_flow_nodes`.
  std::size_t nodes = 0;
};

/// The budget as it was, put back when this goes: what follows a loop
/// does not walk back through its body, and a function moved out of deep
/// blocks starts afresh.
class FlowRestored {
 public:
  explicit FlowRestored(FlowBudget* flow) : flow_(flow), saved_(flow != nullptr ? *flow : FlowBudget{}) {}
  ~FlowRestored() {
    if (flow_ != nullptr) *flow_ = saved_;
  }
  FlowRestored(const FlowRestored&) = delete;
  FlowRestored& operator=(const FlowRestored&) = delete;
  const FlowBudget& saved() const { return saved_; }

 private:
  FlowBudget* flow_;
  FlowBudget saved_;
};

/// The steps of parts and statements planned after the part being
/// printed, counted in `FlowBudget::later` while this lives.
class PlannedLater {
 public:
  PlannedLater(FlowBudget* flow, std::size_t later) : flow_(flow), later_(later) {
    if (flow_ != nullptr) flow_->later += later_;
  }
  ~PlannedLater() {
    if (flow_ != nullptr) flow_->later -= later_;
  }
  PlannedLater(const PlannedLater&) = delete;
  PlannedLater& operator=(const PlannedLater&) = delete;

 private:
  FlowBudget* flow_;
  std::size_t later_;
};

/// The budget of an if's two branches: the else branch starts where the
/// body did; what follows, where the body ended, with the flow nodes of
/// the else branch added, as a read after the if walks back through both.
class BranchesJoined {
 public:
  explicit BranchesJoined(FlowBudget* flow) : flow_(flow), before_(flow != nullptr ? *flow : FlowBudget{}) {}
  /// Called once the body is printed, before the else branch is.
  void start_else() {
    if (flow_ == nullptr) return;
    body_end_ = std::exchange(*flow_, before_);
    joined_ = true;
  }
  ~BranchesJoined() {
    if (flow_ == nullptr || !joined_) return;
    const std::size_t else_nodes = flow_->nodes - before_.nodes;
    *flow_ = body_end_;
    flow_->nodes += else_nodes;
  }
  BranchesJoined(const BranchesJoined&) = delete;
  BranchesJoined& operator=(const BranchesJoined&) = delete;

 private:
  FlowBudget* flow_;
  FlowBudget before_;
  FlowBudget body_end_;
  bool joined_ = false;
};

/// The budget of a part while it is printed: all the room of a function
/// of its own, nothing inlined or planned after it, while the steps walked
/// and the flow nodes go on, as its flow is the enclosing function's to
/// tsc. `close` gives the enclosing function its budget back, less the
/// call's step, and says whether the part is called in place.
class PartBudget {
 public:
  explicit PartBudget(FlowBudget* flow);
  ~PartBudget() { close(); }
  PartBudget(const PartBudget&) = delete;
  PartBudget& operator=(const PartBudget&) = delete;

  /// Whether the part, called in place, leaves the enclosing function's
  /// flow within what tsc follows: then it keeps what the part walked and
  /// the part's nodes; otherwise the part moves into a function of its
  /// own, one node there. Closes once; later calls give the same answer.
  bool close();

 private:
  FlowBudget* flow_;
  FlowBudget outer_;
  bool closed_ = false;
  bool in_place_ = true;
};

/// The branch steps of each statement's expression counted so far: a
/// component's argument stands in every list around its use, each
/// counting what it holds, so a chain of components passing on large
/// arguments would count each again at every level.
struct FlowStepMemo {
  std::unordered_map<const IrExpr*, std::size_t> steps;
  /// What each statement reads from outside itself, for the parts moved
  /// into functions of their own, each of which takes what it reads.
  StatementReads reads;
};

/// What each of `statements` counts towards a function's statements in a
/// row, `max_flow_statements`: itself and those of its bodies, a body at
/// most that (a longer one is printed in parts, each counting once).
std::vector<std::size_t> flow_costs(const std::vector<IrStatement>& statements);

/// What a list of `total` costs above the limit is divided by: at most
/// about `max_flow_statements` parts; a part above the limit is divided
/// again inside its function.
std::size_t spread_capacity(std::size_t total);

/// Calls `step` with the first and the end of each part of `bounds`.
template <typename Step>
void for_each_part(const std::vector<std::size_t>& bounds, Step step) {
  for (std::size_t k = 0; k + 1 < bounds.size(); ++k) step(bounds[k], bounds[k + 1]);
}

/// Sets apart in `apart` sub-trees of `expr`, to be computed in functions
/// of their own, until no node holds more than `limit` branch steps below
/// and at it; returns what `expr` holds then. A node over the limit sets
/// apart its largest children first, each within the limit already, so
/// that what stays is at most its own steps.
std::size_t divide(const IrExpr& expr, std::size_t limit, std::unordered_set<const IrExpr*>& apart);

/// Whether the expression of a statement whose own steps besides it are
/// `base` is divided: when the statement would fill a function alone.
bool divided(const IrExpr& expr, std::size_t base);

/// The steps of `statement` itself, without its bodies: one for a write
/// (tsc follows `output +=` back one step each), a condition and a join
/// for a block, and the branches of its expression.
std::size_t own_steps(const IrStatement& statement, FlowStepMemo& memo);

/// The steps of `statement` itself that every read walks back through,
/// not only those of `output`: its branches, a condition and a join for an
/// If, the loop's own step for a For.
std::size_t walked_steps(const IrStatement& statement, FlowStepMemo& memo);

/// What printing takes of a function's steps back: the most that some
/// write on the way reaches (`reach`), and what stays on the way of the
/// statements after (`stays`). tsc walks back through an If's body, not
/// its else branch, and past a loop without walking its body.
struct Steps {
  std::size_t reach = 0;
  std::size_t stays = 0;
};

/// The steps of `statement` printed whole where `depth` blocks are open: a
/// part function's call takes one, as a block nested past `max_depth`
/// moved into a function of its own does.
Steps held(const IrStatement& statement, std::size_t depth, std::size_t max_depth, FlowStepMemo& memo);

/// The same for the statements `begin` to `end`, divided as a list of
/// their `costs` is when the function has room for them.
Steps held(const std::vector<IrStatement>& statements, const std::vector<std::size_t>& costs, std::size_t begin,
           std::size_t end, std::size_t depth, std::size_t max_depth, FlowStepMemo& memo);

/// For each part of `bounds` in `statements`, where `depth` blocks are
/// open, what those after it take of the walk back from the function's
/// last write: a part's call one step, a statement what it holds.
std::vector<std::size_t> planned_after(const std::vector<IrStatement>& statements,
                                       const std::vector<std::size_t>& bounds, std::size_t depth,
                                       FlowStepMemo& memo);

}  // namespace ir::transpile
