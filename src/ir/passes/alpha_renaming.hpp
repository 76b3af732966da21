#pragma once
// Gives every variable bound in an entrypoint a name no other binding of
// the entrypoint uses, so later passes and the code generators never meet
// two bindings of one name.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ir/ast.hpp"

namespace ir::passes {

/// The first binding of a name keeps it (parameters are bound first);
/// later bindings of a name already handed out get the name, "_" and a
/// counter shared by all names, skipping every candidate that the
/// entrypoint already uses anywhere. References follow their binding.
class AlphaRenamingPass {
 public:
  static IrEntrypoint run(IrEntrypoint entrypoint);

  /// The state of one run.
  struct State {
    /// Innermost last: the name as written in its binding to its unique name.
    std::vector<std::unordered_map<std::string, xel::VarName>> scopes;
    /// Every unique name handed out in this run.
    std::unordered_set<std::string> used_names;
    /// Every name written in the entrypoint (parameters, bindings and
    /// references); fresh names avoid them.
    std::unordered_set<std::string> written_names;
    std::uint64_t counter = 0;
  };

  static IrStatement rename_statement(State& state, IrStatement statement);
  static IrExpr rename_expr(State& state, IrExpr expression);
  /// Records a binding of `var` in the innermost scope and returns its
  /// unique name.
  static xel::VarName bind_var(State& state, const xel::VarName& var);
};

}  // namespace ir::passes
