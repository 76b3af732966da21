/*
 * Turns parsed syntax trees into compact text so that tests can compare a whole tree with one
 * string. dump_ast writes the imports, then one entry per definition, and passes a definition's
 * body to dump_nodes. dump_nodes calls dump_node for each node, and dump_node calls back for
 * children, so the parentheses nest as the tree does. Expressions are printed from the source text
 * they cover, not rebuilt from their parsed form.
 */
#include "kiv/ast_dump.hpp"

namespace kiv::testing {

std::string dump_attributes(const ast::Attributes<>& attributes) {
  std::string out;
  for (const auto& [key, attribute] : attributes) {
    out += " " + std::string(attribute.name.as_str());
    if (!attribute.value) continue;
    if (const auto* text = attribute.value->get_if<ast::AttributeValue<>::String>()) {
      out += "=\"" + std::string(text->range.as_str()) + "\"";
    } else {
      // A value that is not a String is taken to be an Expression and dereferenced at once, so a
      // further kind of value needs its own branch before this one.
      out += "={" +
             std::string(attribute.value->get_if<ast::AttributeValue<>::Expression>()
                             ->expression.annotation.as_str()) +
             "}";
    }
  }
  return out;
}

std::string dump_node(const Node<>& node) {
  using N = Node<>;
  auto children = [](std::span<const N> nodes) {
    // An empty child list adds nothing, not "()": `<p></p>` gives `p/` and `<p>x</p>` gives
    // `p/('x')`.
    return nodes.empty() ? std::string() : "(" + dump_nodes(nodes) + ")";
  };
  if (const auto* n = node.get_if<N::Text>()) return "'" + std::string(n->value().as_str()) + "'";
  if (const auto* n = node.get_if<N::TextExpression>()) {
    return "{" + std::string(n->expression.annotation.as_str()) + "}";
  }
  if (const auto* n = node.get_if<N::ComponentReference>()) {
    std::string out = "ref " + std::string(n->tag_name.as_str());
    if (n->closing_tag_name) out += "/";
    // The module is printed only when the reference was resolved, so a missing ` module=` in an
    // expected string asserts that it was not.
    if (n->definition_module) out += " module=" + n->definition_module->text();
    if (n->args) {
      out += " args=";
      for (const auto& arg : n->args->first) {
        out += arg.var_name.text() + ":" + std::string(arg.var_expr.annotation.as_str()) + ";";
      }
    }
    return out + dump_attributes(n->attributes) + children(n->children);
  }
  if (node.is<N::SlotDefinition>()) return "slot";
  if (const auto* n = node.get_if<N::If>()) {
    return "if{" + std::string(n->condition.annotation.as_str()) + "}" + children(n->children);
  }
  if (const auto* n = node.get_if<N::For>()) {
    // The variable appears twice, first as the parsed name and then as the text under its range,
    // so a wrong range shows up: `for{item@item in items}`.
    return "for{" + n->var_name.text() + "@" + std::string(n->var_name_range.as_str()) + " in " +
           std::string(n->array_expr.annotation.as_str()) + "}" + children(n->children);
  }
  if (node.is<N::Doctype>()) return "doctype";
  if (const auto* n = node.get_if<N::Html>()) {
    return std::string(n->tag_name.as_str()) + (n->closing_tag_name ? "/" : "") +
           dump_attributes(n->attributes) + children(n->children);
  }
  // Placeholder is what remains once the other kinds have returned; a new node kind must be
  // handled above this unchecked dereference.
  return "placeholder" + children(node.get_if<N::Placeholder>()->children);
}

std::string dump_nodes(std::span<const Node<>> nodes) {
  std::string out;
  for (const auto& node : nodes) out += (out.empty() ? "" : " ") + dump_node(node);
  return out;
}

std::string dump_ast(const ast::Ast<>& ast) {
  std::string out;
  for (const Import& import : ast.imports) {
    out += "import " + std::string(import.component_name.as_str()) + " from " +
           import.module_name.text() + "\n";
  }
  for (const auto& def : ast.component_definitions) {
    out += "def " + std::string(def.tag_name.as_str());
    if (def.closing_tag_name) out += "/";
    if (def.params) {
      out += " params=";
      for (const auto& param : def.params->first) {
        out += param.var_name.text() + ":" + param.var_type.to_string() + ";";
      }
    }
    // Flags are printed in this fixed order, whatever their order in the source, and the expected
    // strings in the parser tests depend on it.
    if (def.is_entrypoint) out += " entrypoint";
    if (def.as_attr) out += " as=" + std::string(def.as_attr->as_str());
    if (def.has_slot) out += " has-slot";
    out += dump_attributes(def.attributes);
    if (!def.children.empty()) out += " (" + dump_nodes(def.children) + ")";
    out += "\n";
  }
  return out;
}

}  // namespace kiv::testing
