#include "ir/passes/constant_propagation.hpp"

#include <algorithm>
#include <optional>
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

/// The bytes of text the folding has made, within its bound.
class Made {
 public:
  explicit Made(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  /// Counts a text of `bytes` about to be made; false, and over from then
  /// on, when it would pass the bound.
  bool take(std::size_t bytes) {
    if (over_ || bytes > max_bytes_ - bytes_) {
      over_ = true;
      return false;
    }
    bytes_ += bytes;
    return true;
  }
  bool over() const { return over_; }
  std::size_t max_bytes() const { return max_bytes_; }

 private:
  std::size_t max_bytes_;
  std::size_t bytes_ = 0;
  bool over_ = false;
};

/// The constants of the page, or nothing once the folding has passed the
/// bound of `made`: every fact a rule derives is counted as it is made, and
/// a concatenation that would pass the bound is never joined, so that the
/// memory the analysis takes stays within a few times the bound.
std::optional<std::unordered_map<ExprId, Const>> solve(Facts facts, Made& made) {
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

  // Moves an operand's value to the operator that reads it (a copy of the
  // text: counted). Past the bound the texts are left empty, of the same
  // kind for the rules that read them, and the result is dropped.
  auto to_operator = [&](ExprId, const Const& c, ExprId op) {
    const auto* s = std::get_if<std::string>(&c.value);
    if (s != nullptr && !made.take(s->size())) return Fact{op, Const::string("")};
    return Fact{op, c};
  };
  while (!made.over() && iteration.changed()) {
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
              [&](ExprId s, const Const& l, const Const& r) {
                const std::string& left = string_operand(l);
                const std::string& right = string_operand(r);
                // Counted before the text is made.
                if (!made.take(left.size() + right.size())) return Fact{s, Const::string("")};
                return Fact{s, Const::string(left + right)};
              });
    join_into(const_value, let_binding, const_value, to_operator);
  }

  if (made.over()) return std::nullopt;

  std::unordered_map<ExprId, Const> constants;
  for (const Fact& fact : const_value.complete()) constants.insert_or_assign(fact.first, fact.second);
  return constants;
}

}  // namespace

base::Result<IrEntrypoint> run(IrEntrypoint entrypoint, std::size_t max_bytes) {
  Facts facts;
  for (const IrStatement& statement : entrypoint.body) {
    statement.traverse_with_scope(
        [&](const IrExpr& node, const Scope& scope) { collect(node, scope, facts); });
  }
  Made made(max_bytes);
  std::optional<std::unordered_map<ExprId, Const>> solved = solve(std::move(facts), made);
  if (!solved) {
    return base::CommandError("Entrypoint '" + entrypoint.name + "' is too large once its constants are folded: " +
                              past_limit(PageSize{0, made.max_bytes(), 0}, PageSize{0, made.max_bytes() + 1, 0}));
  }
  // Each node is replaced once: its text moves from the map to the page.
  std::unordered_map<ExprId, Const>& constants = *solved;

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
          node = IrExpr{IrExpr::StringLiteral{std::move(std::get<std::string>(found->second.value))},
                        node.annotation};
        }
      });
    });
  }
  return entrypoint;
}

}  // namespace ir::passes::constant_propagation
