#pragma once
// A one-line text form of parsed syntax trees, for the front end's tests.

#include <span>
#include <string>
#include <vector>

#include "kiv/ast.hpp"

namespace kiv::testing {

/// Attributes as ` name`, ` name="value"` or ` name={expression}`.
std::string dump_attributes(const ast::Attributes<>& attributes);

/// A node: text quoted, expressions by their source text, elements as
/// `name[attributes](children)` with "/" when the closing tag is set.
std::string dump_node(const Node<>& node);

/// Nodes separated by spaces.
std::string dump_nodes(std::span<const Node<>> nodes);

/// Imports and definitions, one per line.
std::string dump_ast(const ast::Ast<>& ast);

}  // namespace kiv::testing
