#pragma once
// Constant Int arithmetic as Go sees it: Go computes a constant
// expression exactly and refuses one that leaves int64, while the
// template's Int arithmetic wraps; and go vet compares constants by value.

#include <cstdint>
#include <optional>

#include "ir/ast.hpp"
#include "ir/transpile/printer.hpp"

namespace ir::transpile {

/// A constant Int expression's value in two's complement, and whether
/// some step of it left int64 on the way.
struct FoldedInt {
  std::int64_t value = 0;
  bool overflowed = false;
};

/// The value of `expr` when it is an Int literal or Int arithmetic of
/// such; nothing for any other expression.
std::optional<FoldedInt> fold_int(const IrExpr& expr);

/// The value of `left` `op` `right` (an Int sum, difference or product)
/// when both operands fold.
std::optional<FoldedInt> fold_int(const IrExpr& left, Operator op, const IrExpr& right);

}  // namespace ir::transpile
