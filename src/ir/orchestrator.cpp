#include "ir/orchestrator.hpp"

#include <atomic>
#include <cstdint>
#include <exception>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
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

/// The passes after constant propagation, in the order they run; each
/// keeps no state between calls.
constexpr IrEntrypoint (*PASSES_AFTER_FOLDING[])(IrEntrypoint) = {
    passes::unused_let_elimination::run,
    passes::dead_code_elimination::run,
    passes::write_expr_simplification::run,
};

/// What a page being inlined has grown to, and what it has charged to the
/// pages in flight: the charge runs ahead of the growth by a chunk.
struct Holding {
  PageSize grown;
  PageSize charged;
};

/// The pages being inlined and compiled at once, charged with their
/// inlined nodes and text bytes until compiled. Past the limit only the
/// first of them grows; the others wait for it, and give up once a page
/// before them has failed: pages too large to share memory go one at a
/// time, and a failing page is not joined by later ones as large.
class Flight {
 public:
  Flight(PageSize limit, const std::atomic<std::size_t>& first_failure)
      : limit_(limit), chunk_{limit.nodes / chunks_in_limit, limit.text_bytes / chunks_in_limit},
        first_failure_(first_failure) {}

  void start(std::size_t page) {
    std::lock_guard lock(mutex_);
    pages_.insert(page);
  }

  /// Charges `page` (holding `holding`) with more; false when it is to give
  /// up. The shared counts are charged a chunk ahead of the page's growth,
  /// so that the pages' threads meet there once a chunk instead of at every
  /// node; they never count less than the pages hold.
  bool grow(std::size_t page, Holding& holding, std::size_t nodes, std::size_t text_bytes) {
    holding.grown.nodes += nodes;
    holding.grown.text_bytes += text_bytes;
    if (holding.grown.nodes <= holding.charged.nodes && holding.grown.text_bytes <= holding.charged.text_bytes) {
      return true;
    }
    const PageSize charge{holding.grown.nodes + chunk_.nodes, holding.grown.text_bytes + chunk_.text_bytes};
    const std::size_t more_nodes = charge.nodes - holding.charged.nodes;
    const std::size_t more_text = charge.text_bytes - holding.charged.text_bytes;
    holding.charged = charge;
    const std::size_t all_nodes = nodes_.fetch_add(more_nodes) + more_nodes;
    const std::size_t all_text = text_bytes_.fetch_add(more_text) + more_text;
    if (all_nodes <= limit_.nodes && all_text <= limit_.text_bytes) return true;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      return page > first_failure_.load() || *pages_.begin() == page ||
             (nodes_.load() <= limit_.nodes && text_bytes_.load() <= limit_.text_bytes);
    });
    return page <= first_failure_.load();
  }

  /// Releases what `page` charged.
  void finish(std::size_t page, const Holding& holding) {
    {
      std::lock_guard lock(mutex_);
      nodes_.fetch_sub(holding.charged.nodes);
      text_bytes_.fetch_sub(holding.charged.text_bytes);
      pages_.erase(page);
    }
    changed_.notify_all();
  }

  /// Lets the waiting pages see a failure.
  void failed() {
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
  }

 private:
  /// A page charges a 64th of the limit ahead: the pages in flight may
  /// wait a few chunks before the limit, never pass it.
  static constexpr std::size_t chunks_in_limit = 64;

  const PageSize limit_;
  const PageSize chunk_;
  const std::atomic<std::size_t>& first_failure_;
  std::atomic<std::size_t> nodes_{0};
  std::atomic<std::size_t> text_bytes_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  // Under `mutex_`.
  std::set<std::size_t> pages_;
};

/// The refusal of a compile whose pages up to `page` outgrew the budget
/// together, `total` being their size.
base::CommandError over_budget(const std::vector<inliner::EntrypointSource>& sources, std::size_t page,
                               PageSize total, const CompileBudget& budget) {
  return base::CommandError(
      "The entrypoints up to '" + std::string(sources[page].definition->tag_name.as_str()) +
      "' are too large together once their components are inlined: " +
      past_limit({budget.nodes, budget.text_bytes, budget.operands}, total));
}

}  // namespace

base::Result<IrEntrypoint> compile_entrypoint(ir::InlinedEntrypoint entrypoint,
                                              std::optional<std::string_view> tailwind_css,
                                              std::string_view mode) {
  entrypoint = transforms::doctype_injector::run(std::move(entrypoint));
  entrypoint = transforms::html_structure_injector::run(std::move(entrypoint));
  if (tailwind_css) entrypoint = transforms::tailwind_injector::run(std::move(entrypoint), *tailwind_css);
  IrEntrypoint ir = compiler::compile(std::move(entrypoint), mode);
  ir = passes::alpha_renaming::run(std::move(ir));
  auto folded = passes::constant_propagation::run(std::move(ir));
  if (!folded) return std::move(folded).error();
  ir = std::move(folded).value();
  for (const auto pass : PASSES_AFTER_FOLDING) ir = pass(std::move(ir));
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
    std::optional<std::string_view> only, const CompileBudget& budget,
    const std::function<void(std::size_t)>& starting, const std::function<void(std::size_t)>& finished) {
  // Pages are compiled on several threads, each as soon as it is inlined
  // and its inlined tree freed, so that one inlined page per thread is held
  // at a time. Each thread's heap keeps the room its pages' large
  // temporaries left, so a few threads give most of the speed for little
  // memory. The first page that fails, in page order, is reported, and no
  // page after it starts: a failed compile takes about the time and memory
  // of its first failing page.
  const std::vector<inliner::EntrypointSource> sources = inliner::entrypoint_sources(modules, only);
  struct Page {
    std::optional<base::Result<IrEntrypoint>> compiled;
    /// What compiling it threw: it counts where a loop in page order would
    /// have met it, after any earlier page's failure.
    std::exception_ptr thrown;
  };
  std::vector<Page> pages(sources.size());
  std::atomic<std::size_t> first_failure{SIZE_MAX};
  Flight flight(budget.in_flight, first_failure);
  auto fail = [&](std::size_t i) {
    std::size_t lowest = first_failure.load();
    while (i < lowest && !first_failure.compare_exchange_weak(lowest, i)) {
    }
    flight.failed();
  };
  // The pages' sizes are charged to the compile's budget in page order, as
  // the pages before each are known, so that the page reported over it is
  // the one a loop in page order stops at.
  struct Charges {
    std::mutex mutex;
    std::vector<std::optional<PageSize>> sizes;
    std::size_t charged = 0;
    PageSize total;
    std::size_t over = SIZE_MAX;
  } charges;
  charges.sizes.resize(sources.size());
  auto charge = [&](std::size_t i, PageSize size) {
    std::lock_guard lock(charges.mutex);
    charges.sizes[i] = size;
    for (; charges.over == SIZE_MAX && charges.charged < charges.sizes.size() && charges.sizes[charges.charged];
         ++charges.charged) {
      charges.total.nodes += charges.sizes[charges.charged]->nodes;
      charges.total.text_bytes += charges.sizes[charges.charged]->text_bytes;
      charges.total.operands += charges.sizes[charges.charged]->operands;
      if (charges.total.nodes > budget.nodes || charges.total.text_bytes > budget.text_bytes ||
          charges.total.operands > budget.operands) {
        charges.over = charges.charged;
        fail(charges.over);
      }
    }
  };
  base::parallel_for(sources.size(), 1, [&](std::size_t i) {
    if (i > first_failure.load()) return;
    if (starting) starting(i);
    flight.start(i);
    Holding holding;
    struct Landed {
      Flight& flight;
      std::size_t page;
      const Holding& holding;
      const std::function<void(std::size_t)>& finished;
      ~Landed() {
        flight.finish(page, holding);
        if (finished) finished(page);
      }
    } landed{flight, i, holding, finished};
    const std::function<bool(std::size_t, std::size_t)> share = [&](std::size_t nodes, std::size_t text_bytes) {
      return flight.grow(i, holding, nodes, text_bytes);
    };
    PageBudget page_budget = budget.page;
    page_budget.share = &share;
    try {
      PageSize size;
      auto inlined = inliner::try_inline_entrypoint(modules, sources[i], page_budget, &size);
      if (!inlined) {
        pages[i].compiled.emplace(std::move(inlined).error());
        fail(i);
        return;
      }
      charge(i, size);
      if (i >= first_failure.load()) return;
      pages[i].compiled.emplace(compile_entrypoint(std::move(inlined).value(), tailwind_css, mode));
      if (!*pages[i].compiled) fail(i);
    } catch (...) {
      pages[i].thrown = std::current_exception();
      fail(i);
    }
  }, page_threads);
  std::vector<IrEntrypoint> result;
  result.reserve(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    Page& page = pages[i];
    if (i == charges.over) return over_budget(sources, i, charges.total, budget);
    if (page.thrown) std::rethrow_exception(page.thrown);
    if (!page.compiled) base::broken_invariant("A page before the first failure was not compiled");
    if (!*page.compiled) return std::move(*page.compiled).error();
    result.push_back(std::move(*page.compiled).value());
  }
  return result;
}

}  // namespace ir::orchestrator
