#pragma once
// Turns writes of string literals into plain writes, escaped at compile
// time.

#include <cstddef>
#include <utility>

#include "ir/ast.hpp"
#include "ir/inliner.hpp"

namespace ir::passes {

/// The last pass: every WriteExpr whose expression is a string literal
/// becomes a Write with the same id (the literal HTML-escaped when the
/// write escapes). Other literals stay; no writes are merged.
namespace write_expr_simplification {

/// The most bytes that escaping may add to the page's literal texts: an
/// entity takes up to six times its character, so a page of quotes would
/// grow six times. Past it the later writes stay as they are and are
/// escaped as the page renders.
inline constexpr std::size_t max_escaping_growth = max_page_text_bytes;

IrEntrypoint run(IrEntrypoint entrypoint, std::size_t max_growth);
inline IrEntrypoint run(IrEntrypoint entrypoint) { return run(std::move(entrypoint), max_escaping_growth); }

}  // namespace write_expr_simplification

}  // namespace ir::passes
