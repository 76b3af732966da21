#include "ir/passes/unused_let_elimination.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

namespace ir::passes::unused_let_elimination {

namespace {

/// `list` with every Let of `unused_let_ids` replaced by its own body,
/// transformed in turn.
std::vector<IrStatement> transform_statements(
    std::vector<IrStatement> list, const std::unordered_set<StatementId>& unused_let_ids) {
  auto unused = [&](const IrStatement& statement) {
    const auto* let = statement.get_if<IrStatement::Let>();
    return let != nullptr && unused_let_ids.count(let->id) > 0;
  };
  // Most lists hold no unused Let: they stay as they are, without the
  // spare room they grew with, as every page is kept until all are printed.
  if (std::none_of(list.begin(), list.end(), unused)) {
    list.shrink_to_fit();
    return list;
  }
  std::vector<IrStatement> result;
  result.reserve(list.size());
  for (IrStatement& statement : list) {
    if (unused(statement)) {
      auto* let = statement.get_if<IrStatement::Let>();
      for (IrStatement& inner : transform_statements(std::move(let->body), unused_let_ids)) {
        result.push_back(std::move(inner));
      }
    } else {
      result.push_back(std::move(statement));
    }
  }
  return result;
}

}  // namespace

IrEntrypoint run(IrEntrypoint entrypoint) {
  std::unordered_set<StatementId> let_ids;
  std::unordered_set<StatementId> used_let_ids;
  for (const IrStatement& statement : entrypoint.body) {
    statement.traverse([&](const IrStatement& s) {
      if (s.is<IrStatement::Let>()) let_ids.insert(s.id());
    });
    statement.traverse_with_scope([&](const IrExpr& node, const Scope& scope) {
      const auto* var = node.get_if<IrExpr::Var>();
      if (!var) return;
      auto binding = scope.find(var->name.text());
      if (binding != scope.end() && binding->second->is<IrStatement::Let>()) {
        used_let_ids.insert(binding->second->id());
      }
    });
  }
  std::unordered_set<StatementId> unused_let_ids;
  for (StatementId id : let_ids) {
    if (used_let_ids.count(id) == 0) unused_let_ids.insert(id);
  }
  transform_every_list(entrypoint, [&](std::vector<IrStatement> list) {
    return transform_statements(std::move(list), unused_let_ids);
  });
  return entrypoint;
}

}  // namespace ir::passes::unused_let_elimination
