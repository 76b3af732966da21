#pragma once
// Makes every page a complete document: an html element holding a head and
// a body.

#include <string>
#include <vector>

#include "ir/inlined_ast.hpp"

namespace ir::transforms {

/// Elements are recognised by their exact, case-sensitive tag name.
namespace html_structure_injector {

/// With a top-level html element, completes each top-level node in place
/// (an html element gets a head when it has none and its children wrapped
/// in a body when they hold none). Otherwise the leading doctypes and
/// blank texts stay in front of one new html element holding the rest,
/// completed the same way. Bindings are looked through: a component whose
/// `as` is html binds its parameters around its wrapper, and that wrapper
/// is still the page's top-level html element.
ir::InlinedEntrypoint run(ir::InlinedEntrypoint entrypoint);

}  // namespace html_structure_injector

/// An element `tag` without attributes, its tag name in a new document.
ir::InlinedNode create_html_element(std::string tag, std::vector<ir::InlinedNode> children);

}  // namespace ir::transforms
