#pragma once
// The one way from a project's typed modules to optimised IR: inline the
// entrypoints, then run each through the page transforms, the IR compiler
// and the passes.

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

/// One inlined page through the fixed chain: doctype, html structure, the
/// Tailwind style element (only when `tailwind_css` is given, even empty),
/// the IR compiler (binding `kiv_mode` to `mode`), then alpha renaming,
/// constant propagation, unused-let and dead-code elimination and
/// write-expression simplification.
IrEntrypoint compile_entrypoint(ir::InlinedEntrypoint entrypoint,
                                std::optional<std::string_view> tailwind_css,
                                std::string_view mode);

/// One optimised entrypoint per entrypoint component, in the inliner's
/// order (modules by name, definitions in source order), for checked
/// modules (the `compile` command): `kiv_mode` is "prod".
std::vector<IrEntrypoint> orchestrate(const TypedModules& modules,
                                      std::optional<std::string_view> tailwind_css);

/// As `orchestrate`, for modules that may still hold errors (the
/// development server's renders): an inliner failure comes back as an
/// error with its message. `kiv_mode` is bound to `mode`. With `only`, just
/// the first entrypoint of that name is built.
base::Result<std::vector<IrEntrypoint>> try_orchestrate(
    const TypedModules& modules, std::optional<std::string_view> tailwind_css, std::string_view mode,
    std::optional<std::string_view> only = std::nullopt);

}  // namespace ir::orchestrator
