#pragma once
// The syntax tree of one template module: its imports and component
// definitions, generic over the expression type (`xel::AnnotatedExpr` from
// the parser). Plain values: copies are deep; the tree owns the module's
// document, which its ranges point into.

#include <optional>
#include <utility>
#include <vector>

#include "document/document_cursor.hpp"
#include "kiv/ast_attribute.hpp"
#include "kiv/module_name.hpp"
#include "kiv/node.hpp"
#include "xel/expr.hpp"
#include "xel/parser.hpp"

namespace kiv {

/// A top-level `<import component="..." from="@/...">`.
struct Import {
  /// The `component` value (between the quotes): the imported name.
  document::DocumentRange component_name;
  /// The `from` value, "@/" included.
  document::DocumentRange from_path;
  /// The `from` value after "@/".
  ModuleName module_name;
};

/// A top-level element defining a component.
template <typename E = xel::AnnotatedExpr>
struct ComponentDefinition {
  /// The opening tag's name: the component's name.
  document::DocumentRange tag_name;
  /// The name inside the closing tag; absent without one.
  std::optional<document::DocumentRange> closing_tag_name;
  /// The `{...}` parameter list with the range between the braces; absent
  /// when missing or broken.
  std::optional<std::pair<std::vector<xel::Parameter>, document::DocumentRange>> params;
  /// The static `as` value: the tag of the element wrapping the output.
  std::optional<document::DocumentRange> as_attr;
  /// The opening tag's attributes but `entrypoint`, `as` and those whose
  /// expression failed to parse.
  ast::Attributes<E> attributes;
  /// The body, in source order.
  std::vector<Node<E>> children;
  /// From the opening "<" to the end of the closing tag (the opening tag
  /// alone without one).
  document::DocumentRange range;
  /// The opening tag carries a bare `entrypoint`.
  bool is_entrypoint = false;
  /// A `slot-default` occurs somewhere in the body.
  bool has_slot = false;
};

namespace ast {

using kiv::Import;
template <typename E = xel::AnnotatedExpr>
using ComponentDefinition = kiv::ComponentDefinition<E>;

/// One module: imports and definitions in source order (a name defined
/// twice occurs twice; the parser reports the second).
template <typename E = xel::AnnotatedExpr>
struct Ast {
  ModuleName name;
  std::vector<Import> imports;
  std::vector<ComponentDefinition<E>> component_definitions;
  /// The text every range of the tree points into; the tree keeps it alive.
  document::DocumentInfoPtr document;
};

}  // namespace ast
}  // namespace kiv
