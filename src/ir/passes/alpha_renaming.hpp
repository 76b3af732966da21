#pragma once
// Gives every variable bound in an entrypoint a name no other binding of
// the entrypoint uses, so later passes and the code generators never meet
// two bindings of one name.

#include "ir/ast.hpp"

namespace ir::passes {

/// The first binding of a name keeps it (parameters are bound first);
/// later bindings of a name already handed out get the name, "_" and a
/// counter shared by all names, skipping every candidate that the
/// entrypoint already uses anywhere. References follow their binding.
namespace alpha_renaming {

IrEntrypoint run(IrEntrypoint entrypoint);

}  // namespace alpha_renaming

}  // namespace ir::passes
