#pragma once
// A readable text form of inlined pages, for golden files: one node per
// line, children indented by two spaces, attributes in map order.
//
//     div [data-kiv-id="m/card-box" class=(StringConcat ...)]
//       Let title = "Hi"
//         Text "Hi"

#include <string>
#include <vector>

#include "ir/inlined_ast.hpp"

namespace inlined_dump {

/// A node and its children, from indentation `depth`.
void node(std::string& out, const ir::InlinedNode& n, int depth);

/// The entrypoint's name and parameters, then its children.
std::string entrypoint(const ir::InlinedEntrypoint& e);

}  // namespace inlined_dump
