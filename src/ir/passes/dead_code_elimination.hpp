#pragma once
// Resolves every If whose condition is a boolean literal.

#include "ir/ast.hpp"

namespace ir::passes {

/// An If on true becomes its body's statements, an If on false its else
/// body's (or nothing). The inserted statements are not resolved again by
/// the same step, so a constant If that reaches a list only that way stays.
namespace dead_code_elimination {

IrEntrypoint run(IrEntrypoint entrypoint);

}  // namespace dead_code_elimination

}  // namespace ir::passes
