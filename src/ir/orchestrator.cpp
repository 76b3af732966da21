#include "ir/orchestrator.hpp"

#include <utility>

#include "ir/compiler.hpp"
#include "ir/passes/alpha_renaming.hpp"
#include "ir/passes/constant_propagation.hpp"
#include "ir/passes/dead_code_elimination.hpp"
#include "ir/passes/unused_let_elimination.hpp"
#include "ir/passes/write_expr_simplification.hpp"
#include "ir/transforms/doctype_injector.hpp"
#include "ir/transforms/html_structure_injector.hpp"
#include "ir/transforms/tailwind_injector.hpp"

namespace ir::orchestrator {

static_assert(Pass<passes::AlphaRenamingPass> && Pass<passes::ConstantPropagationPass> &&
              Pass<passes::UnusedLetEliminationPass> && Pass<passes::DeadCodeEliminationPass> &&
              Pass<passes::WriteExprSimplificationPass>);

IrEntrypoint compile_entrypoint(kiv::InlinedEntrypoint entrypoint,
                                std::optional<std::string_view> tailwind_css,
                                std::string_view mode) {
  entrypoint = transforms::DoctypeInjector::run(std::move(entrypoint));
  entrypoint = transforms::HtmlStructureInjector::run(std::move(entrypoint));
  if (tailwind_css) entrypoint = transforms::TailwindInjector::run(std::move(entrypoint), *tailwind_css);
  IrEntrypoint ir = Compiler::compile(std::move(entrypoint), mode);
  ir = passes::AlphaRenamingPass::run(std::move(ir));
  ir = passes::ConstantPropagationPass::run(std::move(ir));
  ir = passes::UnusedLetEliminationPass::run(std::move(ir));
  ir = passes::DeadCodeEliminationPass::run(std::move(ir));
  ir = passes::WriteExprSimplificationPass::run(std::move(ir));
  return ir;
}

namespace {

std::vector<IrEntrypoint> compile_all(std::vector<kiv::InlinedEntrypoint> inlined,
                                      std::optional<std::string_view> tailwind_css,
                                      std::string_view mode) {
  std::vector<IrEntrypoint> result;
  result.reserve(inlined.size());
  for (kiv::InlinedEntrypoint& entrypoint : inlined) {
    result.push_back(compile_entrypoint(std::move(entrypoint), tailwind_css, mode));
  }
  return result;
}

}  // namespace

std::vector<IrEntrypoint> orchestrate(const TypedModules& modules,
                                      std::optional<std::string_view> tailwind_css) {
  return compile_all(Inliner::inline_entrypoints(modules), tailwind_css,
                     production_mode);
}

common::Result<std::vector<IrEntrypoint>> try_orchestrate(
    const TypedModules& modules, std::optional<std::string_view> tailwind_css, std::string_view mode,
    std::optional<std::string_view> only) {
  auto inlined = Inliner::try_inline_entrypoints(modules, only);
  if (!inlined) return std::move(inlined).error();
  return compile_all(std::move(inlined).value(), tailwind_css, mode);
}

}  // namespace ir::orchestrator
