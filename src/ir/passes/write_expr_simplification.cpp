#include "ir/passes/write_expr_simplification.hpp"

#include <string>
#include <utility>

#include "base/common.hpp"

namespace ir::passes::write_expr_simplification {

IrEntrypoint run(IrEntrypoint entrypoint) {
  for (IrStatement& statement : entrypoint.body) {
    statement.traverse_mut([](IrStatement& s) {
      const auto* write = s.get_if<IrStatement::WriteExpr>();
      if (!write) return;
      const auto* literal = write->expr.get_if<IrExpr::StringLiteral>();
      if (!literal) return;
      std::string content = write->escape ? base::escape_html(literal->value) : literal->value;
      s = IrStatement::Write{write->id, std::move(content)};
    });
  }
  return entrypoint;
}

}  // namespace ir::passes::write_expr_simplification
