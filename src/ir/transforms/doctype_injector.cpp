#include "ir/transforms/doctype_injector.hpp"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "base/common.hpp"

namespace ir::transforms {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_blank_text(const ir::InlinedNode& node) {
  const auto* text = node.get_if<ir::InlinedNode::Text>();
  if (!text) return false;
  std::string_view value = text->range.as_str();
  for (std::size_t offset = 0; offset < value.size();) {
    base::DecodedChar c = base::decode_utf8(value, offset);
    if (!is_white_space(c.code_point)) return false;
    offset += c.length;
  }
  return true;
}

ir::InlinedEntrypoint doctype_injector::run(ir::InlinedEntrypoint entrypoint) {
  for (const ir::InlinedNode& child : entrypoint.children) {
    if (is_blank_text(child)) continue;
    if (child.is<ir::InlinedNode::Doctype>()) return entrypoint;
    break;
  }
  // A new list with the doctype first, rather than an insert at the front:
  // the same moves, and GCC 12 at -O3 sees no uninitialised variant in it.
  std::vector<ir::InlinedNode> children;
  children.reserve(entrypoint.children.size() + 1);
  children.emplace_back(ir::InlinedNode::Doctype{ir::standalone_range("<!DOCTYPE html>")});
  std::move(entrypoint.children.begin(), entrypoint.children.end(), std::back_inserter(children));
  entrypoint.children = std::move(children);
  return entrypoint;
}

}  // namespace ir::transforms
