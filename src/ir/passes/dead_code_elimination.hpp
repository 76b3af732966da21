#pragma once
// Resolves every If whose condition is a boolean literal.

#include <vector>

#include "ir/ast.hpp"

namespace ir::passes {

/// An If on true becomes its body's statements, an If on false its else
/// body's (or nothing). The inserted statements are not resolved again by
/// the same step, so a constant If that reaches a list only that way stays.
class DeadCodeEliminationPass {
 public:
  static IrEntrypoint run(IrEntrypoint entrypoint);

  static std::vector<IrStatement> transform_statements(std::vector<IrStatement> list);
};

}  // namespace ir::passes
