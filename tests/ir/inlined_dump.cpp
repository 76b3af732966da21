/*
 * Turns inlined pages into indented text that tests compare as strings. entrypoint writes the
 * header line and hands the page's children to nodes, which calls node for each in order; node
 * writes its own line and passes its children back to nodes one level deeper, so the text follows
 * the tree depth first. node and nodes append to the caller's string, while entrypoint builds and
 * returns its own.
 */
#include "ir/inlined_dump.hpp"

#include <cstddef>

#include "ir/ir_dump.hpp"

namespace inlined_dump {

namespace {

void nodes(std::string& out, const std::vector<ir::InlinedNode>& list, int depth) {
  for (const ir::InlinedNode& n : list) node(out, n, depth);
}

}  // namespace

void node(std::string& out, const ir::InlinedNode& n, int depth) {
  using ir::InlinedNode;
  // depth must not be negative: the cast would turn it into a huge length.
  out += std::string(static_cast<std::size_t>(depth) * 2, ' ');
  // Each branch ends its own line, so a new kind of node needs a branch here that does the same.
  if (const auto* k = n.get_if<InlinedNode::Text>()) {
    out += "Text " + ir_dump::quote_text(k->range.as_str()) + "\n";
  } else if (const auto* k = n.get_if<InlinedNode::TextExpression>()) {
    out += "Expr " + ir_dump::expr(k->expression) + "\n";
  } else if (const auto* k = n.get_if<InlinedNode::If>()) {
    out += "If " + ir_dump::expr(k->condition) + "\n";
  } else if (const auto* k = n.get_if<InlinedNode::For>()) {
    out += "For " + k->var.text() + " in " + ir_dump::expr(k->array) + "\n";
  } else if (const auto* k = n.get_if<InlinedNode::Doctype>()) {
    out += "Doctype " + ir_dump::quote_text(k->range.as_str()) + "\n";
  } else if (const auto* k = n.get_if<InlinedNode::Let>()) {
    out += "Let " + k->var.text() + " = " + ir_dump::expr(k->value) + "\n";
  } else if (const auto* k = n.get_if<InlinedNode::Html>()) {
    out += std::string(k->tag_name.as_str());
    if (!k->attributes.empty()) {
      out += " [";
      bool first = true;
      for (const auto& [key, attribute] : k->attributes) {
        if (!first) out += " ";
        first = false;
        out += key;
        // The key orders the attributes; the name is added only where it differs from the key.
        if (attribute.name != key) out += "(name " + attribute.name + ")";
        // An attribute written without a value prints as its key alone, with no equals sign.
        if (!attribute.value) continue;
        if (const auto* text = attribute.value->get_if<ir::InlinedAttributeValue::String>()) {
          out += "=" + ir_dump::quote_text(text->value);
        } else {
          // A value that is not a String must be an Expression, as the pointer is used unchecked.
          out += "=" + ir_dump::expr(
                           attribute.value->get_if<ir::InlinedAttributeValue::Expression>()->expression);
        }
      }
      out += "]";
    }
    out += "\n";
  }
  // A null result means this kind of node has no children.
  if (const auto* children = n.children()) nodes(out, *children, depth + 1);
}

std::string entrypoint(const ir::InlinedEntrypoint& e) {
  std::string out = "entrypoint " + std::string(e.tag_name.as_str()) + "(";
  for (std::size_t i = 0; i < e.parameters.size(); ++i) {
    if (i > 0) out += ", ";
    out += e.parameters[i].var_name.text() + ": " + e.parameters[i].var_type.to_string();
  }
  out += ")\n";
  nodes(out, e.children, 1);
  return out;
}

}  // namespace inlined_dump
