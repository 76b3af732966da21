#include "ir/transpile/printer.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

#include "base/error.hpp"
#include "xel/token.hpp"

namespace ir::transpile {

void unreachable() { common::broken_invariant("internal error: entered unreachable code"); }

std::string int_text(std::int64_t value) { return std::to_string(value); }

std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  // Literals print as xel shows them: shortest round-trip digits, positional.
  return xel::token::format_float(value);
}

bool escape_used(const std::vector<IrEntrypoint>& entrypoints) {
  for (const IrEntrypoint& entrypoint : entrypoints) {
    for (const IrStatement& statement : entrypoint.body) {
      bool found = false;
      statement.traverse([&](const IrStatement& s) {
        if (const auto* write = s.get_if<IrStatement::WriteExpr>()) found = found || write->escape;
      });
      if (found) return true;
    }
  }
  return false;
}

Doc join_lines(std::vector<Doc> docs) { return layout::join(std::move(docs), layout::hardline()); }

}  // namespace ir::transpile
