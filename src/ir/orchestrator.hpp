#pragma once
// The one way from a project's typed modules to optimised IR: inline the
// entrypoints, then run each through the page transforms, the IR compiler
// and the passes.

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "ir/ast.hpp"
#include "ir/inliner.hpp"
#include "ir/inlined_ast.hpp"

namespace ir::orchestrator {

/// The render mode that compiled entrypoints bind `kiv_mode` to.
inline constexpr std::string_view production_mode = "prod";

/// The most nodes and text bytes the inlined pages of one compile may hold
/// together: every page's code is held until the whole output is written,
/// so a compile of many large pages is refused before it exhausts memory.
inline constexpr std::size_t max_compile_nodes = 4 * max_page_nodes;
inline constexpr std::size_t max_compile_text_bytes = 4 * max_page_text_bytes;
inline constexpr std::size_t max_compile_operands = 4 * max_page_operands;

/// The most inlined nodes and text bytes the pages compiled at once may
/// hold before only the first of them may grow: a few small pages go
/// together, large ones about one at a time. (Their operands are bounded
/// by the page's budget alone.)
inline constexpr std::size_t max_nodes_in_flight = max_page_nodes / 4;
inline constexpr std::size_t max_text_bytes_in_flight = max_page_text_bytes / 4;

/// The size one compile may reach: each page within `page`, all of them
/// together within `nodes`, `text_bytes` and `operands`, and the nodes and
/// text of the pages compiled at once within `in_flight` but for the first
/// of them.
struct CompileBudget {
  PageBudget page{};
  std::size_t nodes = max_compile_nodes;
  std::size_t text_bytes = max_compile_text_bytes;
  PageSize in_flight{max_nodes_in_flight, max_text_bytes_in_flight};
  std::size_t operands = max_compile_operands;
};

/// One inlined page through the fixed chain: doctype, html structure, the
/// Tailwind style element (only when `tailwind_css` is given, even empty),
/// the IR compiler (binding `kiv_mode` to `mode`), then alpha renaming,
/// constant propagation, unused-let and dead-code elimination and
/// write-expression simplification. Fails only where constant propagation
/// refuses a page whose folding passes its bound.
base::Result<IrEntrypoint> compile_entrypoint(ir::InlinedEntrypoint entrypoint,
                                              std::optional<std::string_view> tailwind_css,
                                              std::string_view mode);

/// One optimised entrypoint per entrypoint component, in the inliner's
/// order (modules by name, definitions in source order), for checked
/// modules (the `compile` command): `kiv_mode` is "prod".
std::vector<IrEntrypoint> orchestrate(const TypedModules& modules,
                                      std::optional<std::string_view> tailwind_css);

/// As `orchestrate`, for modules that may still hold errors (the
/// development server's renders): an inliner failure comes back as an
/// error with its message, as is a project over `budget`. `kiv_mode` is
/// bound to `mode`. With `only`, just the first entrypoint of that name is
/// built. Once a page has failed, no later page is started; `starting`,
/// when given, is told the index of each page as it starts, and
/// `finished` each page's once its outcome (a failure too) is recorded.
base::Result<std::vector<IrEntrypoint>> try_orchestrate(
    const TypedModules& modules, std::optional<std::string_view> tailwind_css, std::string_view mode,
    std::optional<std::string_view> only = std::nullopt, const CompileBudget& budget = {},
    const std::function<void(std::size_t)>& starting = {}, const std::function<void(std::size_t)>& finished = {});

}  // namespace ir::orchestrator
