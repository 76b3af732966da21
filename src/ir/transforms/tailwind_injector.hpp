#pragma once
// Puts the compiled Tailwind CSS into a style element at the end of every
// head of the page.

#include <string_view>

#include "ir/inlined_ast.hpp"

namespace ir::transforms {

/// Stateless page transform, run only when CSS text is given (an empty
/// text included).
class TailwindInjector {
 public:
  /// Appends one style element to every head element that is not inside
  /// another head; the heads' own children are not searched.
  static kiv::InlinedEntrypoint run(kiv::InlinedEntrypoint entrypoint, std::string_view css);

  /// A style element holding `css` as its one text child, unchanged.
  static kiv::InlinedNode create_style_element(std::string_view css);
};

}  // namespace ir::transforms
