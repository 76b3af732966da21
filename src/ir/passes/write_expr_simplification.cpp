/*
 * Walks every statement tree once and turns writes of literal strings into plain writes, with one
 * running total of escaping growth shared by the whole entrypoint.
 */
#include "ir/passes/write_expr_simplification.hpp"

#include <string>
#include <utility>

#include "base/common.hpp"

namespace ir::passes::write_expr_simplification {

IrEntrypoint run(IrEntrypoint entrypoint, std::size_t max_growth) {
  std::size_t grown = 0;
  for (IrStatement& statement : entrypoint.body) {
    statement.traverse_mut([&](IrStatement& s) {
      const auto* write = s.get_if<IrStatement::WriteExpr>();
      if (!write) return;
      const auto* literal = write->expr.get_if<IrExpr::StringLiteral>();
      if (!literal) return;
      if (write->escape) {
        // Counted before the escaped text is made.
        const std::size_t growth = base::escaped_html_size(literal->value) - literal->value.size();
        // `grown` never exceeds `max_growth`, so the subtraction cannot wrap; a refused write adds
        // nothing, and a later, shorter one may still fit.
        if (growth > max_growth - grown) return;
        grown += growth;
      }
      std::string content = write->escape ? base::escape_html(literal->value) : literal->value;
      s = IrStatement::Write{write->id, std::move(content)};
    });
  }
  return entrypoint;
}

}  // namespace ir::passes::write_expr_simplification
