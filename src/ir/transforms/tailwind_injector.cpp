/*
 * Searches the page depth first and appends a newly made style element to each head it meets, so
 * the heads must be in place before it runs; a page without one comes back unchanged.
 */
#include "ir/transforms/tailwind_injector.hpp"

#include <string>

#include "ir/transforms/doctype_injector.hpp"
#include "ir/transforms/html_structure_injector.hpp"

namespace ir::transforms {

namespace {

/// A style element holding `css` as its one text child, unchanged.
ir::InlinedNode create_style_element(std::string_view css) {
  std::vector<ir::InlinedNode> text;
  document::DocumentInfoPtr document = document::DocumentInfo::create(std::string(css));
  // The range has to be taken while `document` still holds the text, as the next step moves it
  // into the node.
  const document::DocumentRange range = document::DocumentRange::whole(document);
  text.push_back(ir::InlinedNode::Text{range, std::move(document)});
  return create_html_element("style", std::move(text));
}

void inject(ir::InlinedNode& node, std::string_view css) {
  if (node.is_element("head")) {
    node.get_if<ir::InlinedNode::Html>()->children.push_back(create_style_element(css));
    return;
  }
  if (std::vector<ir::InlinedNode>* children = node.children()) {
    for (ir::InlinedNode& child : *children) inject(child, css);
  }
}

}  // namespace

ir::InlinedEntrypoint tailwind_injector::run(ir::InlinedEntrypoint entrypoint, std::string_view css) {
  for (ir::InlinedNode& child : entrypoint.children) inject(child, css);
  return entrypoint;
}

}  // namespace ir::transforms
