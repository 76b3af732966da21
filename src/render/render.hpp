#pragma once
// Rendering one entrypoint of a checked project to HTML: the front end's
// typed trees run through the IR pipeline and the evaluator. It needs both
// stages, so it lives above them; the servers call it.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "ir/render_limits.hpp"

namespace program {
class Program;
}  // namespace program

namespace render {

/// Builds the entrypoint named `entrypoint_name` of `program` from its typed
/// trees (no other), with the Tailwind style element when `tailwind_css` is
/// given, and renders it with `arguments`. Fails with "Entrypoint '<name>'
/// not found", or with the render's own error (also for trees that cannot be
/// inlined, as modules with errors can hold), or past one of `limits`.
/// Reads `program` only, so several renders may run at once.
base::Result<std::string> evaluate_ir_entrypoint(
    const program::Program& program, std::string_view entrypoint_name,
    const std::unordered_map<std::string, nlohmann::json>& arguments, std::string_view mode,
    std::optional<std::string_view> tailwind_css, const ir::evaluator::RenderLimits& limits = {});

}  // namespace render
