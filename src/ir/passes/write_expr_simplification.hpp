#pragma once
// Turns writes of string literals into plain writes, escaped at compile
// time.

#include "ir/ast.hpp"

namespace ir::passes {

/// The last pass: every WriteExpr whose expression is a string literal
/// becomes a Write with the same id (the literal HTML-escaped when the
/// write escapes). Other literals stay; no writes are merged.
namespace write_expr_simplification {

IrEntrypoint run(IrEntrypoint entrypoint);

}  // namespace write_expr_simplification

}  // namespace ir::passes
