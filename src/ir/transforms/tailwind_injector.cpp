#include "ir/transforms/tailwind_injector.hpp"

#include <string>

#include "ir/transforms/doctype_injector.hpp"
#include "ir/transforms/html_structure_injector.hpp"

namespace ir::transforms {

namespace {

/// A style element holding `css` as its one text child, unchanged.
kiv::InlinedNode create_style_element(std::string_view css) {
  std::vector<kiv::InlinedNode> text;
  document::DocumentInfoPtr document = document::DocumentInfo::create(std::string(css));
  const document::DocumentRange range = document::DocumentRange::whole(document);
  text.push_back(kiv::InlinedNode::Text{range, std::move(document)});
  return create_html_element("style", std::move(text));
}

void inject(kiv::InlinedNode& node, std::string_view css) {
  if (node.is_element("head")) {
    node.get_if<kiv::InlinedNode::Html>()->children.push_back(create_style_element(css));
    return;
  }
  if (std::vector<kiv::InlinedNode>* children = node.children()) {
    for (kiv::InlinedNode& child : *children) inject(child, css);
  }
}

}  // namespace

kiv::InlinedEntrypoint tailwind_injector::run(kiv::InlinedEntrypoint entrypoint, std::string_view css) {
  for (kiv::InlinedNode& child : entrypoint.children) inject(child, css);
  return entrypoint;
}

}  // namespace ir::transforms
