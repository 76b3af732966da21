#pragma once
// Turns every entrypoint component of a checked project into one
// self-contained page: each component use becomes a wrapper element (with
// "data-kiv-id") around a copy of the component's body, its parameters
// bound to the use's arguments by Let nodes, and the children given at the
// use standing in for the component's `slot-default`.

#include <span>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "kiv/ast.hpp"
#include "ir/inlined_ast.hpp"
#include "kiv/module_name.hpp"
#include "kiv/node.hpp"
#include "xel/typed_expr.hpp"

namespace ir {

/// The typed modules of a project, as the type checker keeps them.
using TypedModules = std::unordered_map<kiv::ModuleName, kiv::ast::Ast<xel::TypedExpr<>>>;

using TypedNode = kiv::Node<xel::TypedExpr<>>;

/// Thrown by the inliner's steps when a tree breaks one of its
/// preconditions (possible only in modules with errors, which the
/// development server still renders); the message is the fixed text of
/// the situation, such as "Component definition should exist".
class InlinerFailure : public std::runtime_error {
 public:
  explicit InlinerFailure(const std::string& message) : std::runtime_error(message) {}
};

/// Stateless; every operation is a function of the type.
class Inliner {
 public:
  /// One inlined page per entrypoint definition, modules visited in
  /// `ModuleName` order and definitions in source order. For checked
  /// modules only: a failure is a broken invariant.
  static std::vector<kiv::InlinedEntrypoint> inline_entrypoints(TypedModules modules);

  /// As `inline_entrypoints`, for modules that may hold errors: a failure
  /// comes back as an error carrying the inliner's message.
  static common::Result<std::vector<kiv::InlinedEntrypoint>> try_inline_entrypoints(
      TypedModules modules);

  /// `inline_node` of each node, concatenated. `slot_content` (may be null)
  /// is what a `slot-default` among the nodes stands for.
  static std::vector<kiv::InlinedNode> inline_nodes(std::span<const TypedNode> nodes,
                                                     const std::vector<TypedNode>* slot_content,
                                                     const TypedModules& modules);

  /// One template node as none, one or several inlined nodes. Throws
  /// `InlinerFailure` at a placeholder ("explicit panic").
  static std::vector<kiv::InlinedNode> inline_node(const TypedNode& node,
                                                    const std::vector<TypedNode>* slot_content,
                                                    const TypedModules& modules);

  /// The wrapper element of one component use. Throws `InlinerFailure`
  /// when the definition cannot be found or an argument is missing.
  static kiv::InlinedNode inline_component_reference(
      const TypedNode::ComponentReference& reference, const TypedModules& modules);

  /// A copy of an attribute, detached from the syntax tree.
  static kiv::InlinedAttribute convert_attribute(
      const kiv::ast::Attribute<xel::TypedExpr<>>& attribute);
};

}  // namespace ir
