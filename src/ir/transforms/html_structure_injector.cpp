/*
 * Either completes the html elements the page already has, or moves everything from the first node
 * that is neither a doctype nor blank text into a new html element. Both ways end in
 * complete_document, which looks for a head and a body at any depth below the element.
 */
#include "ir/transforms/html_structure_injector.hpp"

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>

#include "ir/transforms/doctype_injector.hpp"

namespace ir::transforms {

namespace {

using ir::InlinedNode;

/// Whether an element `tag` occurs anywhere in `nodes`, at any depth.
bool has_element(std::span<const InlinedNode> nodes, std::string_view tag) {
  for (const InlinedNode& node : nodes) {
    if (node.is_element(tag)) return true;
    const std::vector<InlinedNode>* children = node.children();
    if (children && has_element(*children, tag)) return true;
  }
  return false;
}

/// A head when `children` hold none, then the children themselves when
/// they hold a body, else one body around them.
std::vector<InlinedNode> complete_document(std::vector<InlinedNode> children) {
  std::vector<InlinedNode> result;
  if (!has_element(children, "head")) result.push_back(create_html_element("head", {}));
  if (has_element(children, "body")) {
    for (InlinedNode& child : children) result.push_back(std::move(child));
  } else {
    result.push_back(create_html_element("body", std::move(children)));
  }
  return result;
}

/// Whether `node` is an html element or bindings around one.
bool is_html_root(const InlinedNode& node) {
  if (node.is_element("html")) return true;
  const auto* let = node.get_if<InlinedNode::Let>();
  // Bindings are looked through to any depth, but html below any other kind of node does not
  // count, and such a page is wrapped.
  return let != nullptr && std::any_of(let->children.begin(), let->children.end(), is_html_root);
}

void complete(InlinedNode& node) {
  if (node.is_element("html")) {
    auto& html = *node.get_if<InlinedNode::Html>();
    html.children = complete_document(std::move(html.children));
    // The walk ends here, so an html element nested in this one is left as it is.
    return;
  }
  if (std::vector<InlinedNode>* children = node.children()) {
    for (InlinedNode& child : *children) complete(child);
  }
}

}  // namespace

InlinedNode create_html_element(std::string tag, std::vector<InlinedNode> children) {
  return InlinedNode::Html{ir::standalone_range(tag), {}, std::move(children)};
}

ir::InlinedEntrypoint html_structure_injector::run(ir::InlinedEntrypoint entrypoint) {
  auto& children = entrypoint.children;
  if (std::any_of(children.begin(), children.end(), is_html_root)) {
    for (InlinedNode& child : children) complete(child);
    return entrypoint;
  }
  // Doctype, blank, p, blank becomes doctype, blank, html, with the p and the last blank in its
  // body. When nothing else follows the doctypes and blanks, `rest` is empty and the new html
  // holds an empty head and body.
  auto rest_begin = std::find_if(children.begin(), children.end(), [](const InlinedNode& node) {
    return !node.is<InlinedNode::Doctype>() && !is_blank_text(node);
  });
  std::vector<InlinedNode> rest(std::make_move_iterator(rest_begin),
                                std::make_move_iterator(children.end()));
  children.erase(rest_begin, children.end());
  children.push_back(create_html_element("html", complete_document(std::move(rest))));
  return entrypoint;
}

}  // namespace ir::transforms
