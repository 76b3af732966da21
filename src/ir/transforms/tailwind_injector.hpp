#pragma once
// Puts the compiled Tailwind CSS into a style element at the end of every
// head of the page.

#include <string_view>

#include "ir/inlined_ast.hpp"

namespace ir::transforms {

/// Run only when CSS text is given (an empty text included).
namespace tailwind_injector {

/// Appends one style element to every head element that is not inside
/// another head; the heads' own children are not searched. The style
/// element holds `css` unchanged as its one text child.
ir::InlinedEntrypoint run(ir::InlinedEntrypoint entrypoint, std::string_view css);

}  // namespace tailwind_injector

}  // namespace ir::transforms
