#include "ir/orchestrator.hpp"

#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "base/parallel.hpp"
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

namespace {

/// At most this many pages are compiled at once.
constexpr std::size_t page_threads = 4;

/// The passes in the order they run; each keeps no state between calls.
constexpr IrEntrypoint (*PASSES[])(IrEntrypoint) = {
    passes::alpha_renaming::run,         passes::constant_propagation::run,
    passes::unused_let_elimination::run, passes::dead_code_elimination::run,
    passes::write_expr_simplification::run,
};

}  // namespace

IrEntrypoint compile_entrypoint(ir::InlinedEntrypoint entrypoint,
                                std::optional<std::string_view> tailwind_css,
                                std::string_view mode) {
  entrypoint = transforms::doctype_injector::run(std::move(entrypoint));
  entrypoint = transforms::html_structure_injector::run(std::move(entrypoint));
  if (tailwind_css) entrypoint = transforms::tailwind_injector::run(std::move(entrypoint), *tailwind_css);
  IrEntrypoint ir = compiler::compile(std::move(entrypoint), mode);
  for (const auto pass : PASSES) ir = pass(std::move(ir));
  return ir;
}

std::vector<IrEntrypoint> orchestrate(const TypedModules& modules,
                                      std::optional<std::string_view> tailwind_css) {
  auto compiled = try_orchestrate(modules, tailwind_css, production_mode);
  if (!compiled) base::broken_invariant(compiled.error().message());
  return std::move(compiled).value();
}

base::Result<std::vector<IrEntrypoint>> try_orchestrate(
    const TypedModules& modules, std::optional<std::string_view> tailwind_css, std::string_view mode,
    std::optional<std::string_view> only) {
  // Pages are compiled on several threads, each as soon as it is inlined
  // and its inlined tree freed, so that one inlined page per thread is held
  // at a time. Each thread's heap keeps the room its pages' large
  // temporaries left, so a few threads give most of the speed for little
  // memory. The first page that fails, in page order, is reported.
  const std::vector<inliner::EntrypointSource> sources = inliner::entrypoint_sources(modules, only);
  struct Page {
    std::optional<base::Result<IrEntrypoint>> compiled;
    /// What compiling it threw: it counts where a loop in page order would
    /// have met it, after any earlier page's failure.
    std::exception_ptr thrown;
  };
  std::vector<Page> pages(sources.size());
  base::parallel_for(sources.size(), 1, [&](std::size_t i) {
    try {
      auto inlined = inliner::try_inline_entrypoint(modules, sources[i]);
      if (!inlined) {
        pages[i].compiled.emplace(std::move(inlined).error());
      } else {
        pages[i].compiled.emplace(compile_entrypoint(std::move(inlined).value(), tailwind_css, mode));
      }
    } catch (...) {
      pages[i].thrown = std::current_exception();
    }
  }, page_threads);
  std::vector<IrEntrypoint> result;
  result.reserve(pages.size());
  for (Page& page : pages) {
    if (page.thrown) std::rethrow_exception(page.thrown);
    if (!*page.compiled) return std::move(*page.compiled).error();
    result.push_back(std::move(*page.compiled).value());
  }
  return result;
}

}  // namespace ir::orchestrator
