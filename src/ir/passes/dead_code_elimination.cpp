#include "ir/passes/dead_code_elimination.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "ir/passes/unused_let_elimination.hpp"

namespace ir::passes::dead_code_elimination {

namespace {

/// Whether `statement` is an If on a literal, which gives way to a branch.
bool decided(const IrStatement& statement) {
  const auto* branch = statement.get_if<IrStatement::If>();
  return branch != nullptr && branch->condition.get_if<IrExpr::BooleanLiteral>() != nullptr;
}

std::vector<IrStatement> transform_statements(std::vector<IrStatement> list) {
  // Most lists hold no decided If: they stay as they are, without spare
  // room (see unused-let elimination).
  if (std::none_of(list.begin(), list.end(), decided)) {
    list.shrink_to_fit();
    return list;
  }
  std::vector<IrStatement> result;
  result.reserve(list.size());
  for (IrStatement& statement : list) {
    auto* branch = statement.get_if<IrStatement::If>();
    const auto* literal = branch ? branch->condition.get_if<IrExpr::BooleanLiteral>() : nullptr;
    if (!literal) {
      result.push_back(std::move(statement));
      continue;
    }
    std::vector<IrStatement> taken;
    if (literal->value) {
      taken = std::move(branch->body);
    } else if (branch->else_body) {
      taken = std::move(*branch->else_body);
    }
    for (IrStatement& inner : taken) result.push_back(std::move(inner));
  }
  return result;
}

}  // namespace

IrEntrypoint run(IrEntrypoint entrypoint) {
  transform_every_list(entrypoint, transform_statements);
  return entrypoint;
}

}  // namespace ir::passes::dead_code_elimination
