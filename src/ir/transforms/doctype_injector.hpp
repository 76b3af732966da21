#pragma once
// Puts a doctype in front of every page that does not start with one.

#include "ir/inlined_ast.hpp"

namespace ir::transforms {

namespace doctype_injector {

/// Unchanged when the first top-level node that is not blank text is a
/// doctype; otherwise "<!DOCTYPE html>" is inserted at index 0.
ir::InlinedEntrypoint run(ir::InlinedEntrypoint entrypoint);

}  // namespace doctype_injector

/// Whether `node` is text made only of Unicode White_Space characters
/// (the empty text included).
bool is_blank_text(const ir::InlinedNode& node);

}  // namespace ir::transforms
