#include "render/render.hpp"

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ir/evaluator.hpp"
#include "ir/orchestrator.hpp"
#include "program/program.hpp"

namespace render {

base::Result<std::string> evaluate_ir_entrypoint(
    const program::Program& program, std::string_view entrypoint_name,
    const std::unordered_map<std::string, nlohmann::json>& arguments, std::string_view mode,
    std::optional<std::string_view> tailwind_css, const ir::evaluator::RenderLimits& limits) {
  // Only the named entrypoint is built, reading the program's trees without
  // changing them, so other readers may render at the same time.
  base::Result<std::vector<ir::IrEntrypoint>> entrypoints =
      ir::orchestrator::try_orchestrate(program.typed_asts(), tailwind_css, mode, entrypoint_name);
  if (!entrypoints) return std::move(entrypoints).error();
  for (const ir::IrEntrypoint& entrypoint : *entrypoints) {
    if (entrypoint.name == entrypoint_name) {
      return ir::evaluator::evaluate_entrypoint(entrypoint, arguments, mode, limits);
    }
  }
  return base::CommandError("Entrypoint '" + std::string(entrypoint_name) + "' not found");
}

}  // namespace render
