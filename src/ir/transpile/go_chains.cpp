// The && and || chains of the Go generator, folded where go vet would
// refuse them.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ir/transpile/go.hpp"
#include "ir/transpile/go_int_fold.hpp"

namespace ir::transpile {

namespace {

using layout::text;

/// The value of a literal operand of a comparison, as a key ("" for any
/// other operand): Go takes it for a constant.
std::string constant_key(const IrExpr& expr) {
  if (const auto* k = std::get_if<IrExpr::StringLiteral>(&expr.node)) return "s" + k->value;
  if (const auto* k = std::get_if<IrExpr::BooleanLiteral>(&expr.node)) return k->value ? "b1" : "b0";
  // 0.0 and -0.0 compare equal.
  if (const auto* k = std::get_if<IrExpr::FloatLiteral>(&expr.node)) return "f" + float_text(k->value + 0.0);
  if (auto folded = fold_int(expr)) return "i" + std::to_string(folded->value);
  return "";
}

/// A variable or a property path as a key ("" for any other operand).
std::string path_key(const IrExpr& expr) {
  if (const auto* k = std::get_if<IrExpr::Var>(&expr.node)) return "v" + k->name.text();
  if (const auto* k = std::get_if<IrExpr::PropertyAccess>(&expr.node)) {
    std::string object = path_key(*k->object);
    return object.empty() ? "" : object + "." + k->property.text();
  }
  return "";
}

}  // namespace

struct GoTranspiler::ChainOperand {
  const IrExpr* expr;
  Doc doc;
  /// The printed text, which go vet compares.
  std::string text;
  bool kept = true;
};

Doc GoTranspiler::logical_chain(Operator op, const IrExpr& left, const IrExpr& right) const {
  // go vet refuses `x || x`, and `x != 1 || x != 2` (`x == 1 && x == 2`),
  // through any parentheses: in a chain of one operator an operand printed
  // as an earlier one is left out, and a pair of those comparisons, one
  // always true (false), makes the chain that constant. Operands read no
  // state and fail nowhere, so neither changes what the chain gives.
  std::vector<ChainOperand> operands;
  std::vector<const IrExpr*> pending{&right, &left};
  while (!pending.empty()) {
    const IrExpr* e = pending.back();
    pending.pop_back();
    if (std::holds_alternative<IrExpr::LogicalAnd>(e->node) || std::holds_alternative<IrExpr::LogicalOr>(e->node)) {
      if (operator_of(*e) == op) {
        std::visit(
            [&](const auto& kind) {
              if constexpr (requires { kind.left, kind.right; }) {
                pending.push_back(&*kind.right);
                pending.push_back(&*kind.left);
              }
            },
            e->node);
        continue;
      }
    }
    Doc doc = transpile_operand(*e);
    std::string text = layout::render(doc, output_width);
    operands.push_back({e, std::move(doc), std::move(text)});
  }
  std::set<std::string> printed;
  // The comparison of each compared operand, as its constant.
  std::map<std::string, std::string> compared;
  const Operator always = op == Operator::Or ? Operator::NotEquals : Operator::Equals;
  for (ChainOperand& operand : operands) {
    if (!printed.insert(operand.text).second) {
      operand.kept = false;
      continue;
    }
    const bool comparison = op == Operator::Or ? std::holds_alternative<IrExpr::NotEquals>(operand.expr->node)
                                               : std::holds_alternative<IrExpr::Equals>(operand.expr->node);
    if (!comparison || operator_of(*operand.expr) != always) continue;
    std::string compared_key;
    std::string constant;
    std::visit(
        [&](const auto& kind) {
          if constexpr (requires { kind.left, kind.right; }) {
            // As go vet reads it: the left side, unless only it is constant.
            const bool right_constant = !constant_key(*kind.right).empty();
            const IrExpr& x = right_constant ? *kind.left : *kind.right;
            const IrExpr& c = right_constant ? *kind.right : *kind.left;
            constant = constant_key(c);
            compared_key = constant_key(x).empty() ? path_key(x) : "c" + constant_key(x);
          }
        },
        operand.expr->node);
    if (constant.empty() || compared_key.empty()) continue;
    const auto [earlier, first] = compared.emplace(compared_key, constant);
    if (first) continue;
    if (earlier->second != constant) return transpile_boolean_literal(op == Operator::Or);
    operand.kept = false;  // the same comparison written another way
  }
  std::size_t next = 0;
  return *print_chain(op, left, right, operands, next);
}

std::optional<Doc> GoTranspiler::print_chain(Operator op, const IrExpr& left, const IrExpr& right,
                                             std::vector<ChainOperand>& operands, std::size_t& next) const {
  auto side = [&](const IrExpr& e) -> std::optional<Doc> {
    if ((std::holds_alternative<IrExpr::LogicalAnd>(e.node) || std::holds_alternative<IrExpr::LogicalOr>(e.node)) &&
        operator_of(e) == op) {
      std::optional<Doc> doc;
      std::visit(
          [&](const auto& kind) {
            if constexpr (requires { kind.left, kind.right; }) {
              doc = print_chain(op, *kind.left, *kind.right, operands, next);
            }
          },
          e.node);
      return doc;
    }
    ChainOperand& operand = operands[next++];
    return operand.kept ? std::optional<Doc>(std::move(operand.doc)) : std::nullopt;
  };
  std::optional<Doc> l = side(left);
  std::optional<Doc> r = side(right);
  if (!l || !r) return l ? l : r;
  return concat(std::vector<Doc>{text("("), std::move(*l), spelled(token(op)), std::move(*r), text(")")});
}

}  // namespace ir::transpile
