#pragma once
// Turns every entrypoint component of a checked project into one
// self-contained page: each component use becomes a wrapper element (with
// "data-kiv-id") around a copy of the component's body, its parameters
// bound to the use's arguments by Let nodes, and the children given at the
// use standing in for the component's `slot-default`.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "kiv/ast.hpp"
#include "ir/inlined_ast.hpp"
#include "kiv/module_name.hpp"
#include "kiv/node.hpp"
#include "kiv/type_checker.hpp"
#include "xel/typed_expr.hpp"

namespace ir {

/// The typed modules of a project, as the type checker keeps them.
using TypedModules = std::unordered_map<kiv::ModuleName, kiv::TypedModule>;

/// A node of a checked tree; its module's tables say whether and how it typed.
using TypedNode = kiv::Node<>;

/// The inliner's refusal of a page that holds a node the parser could not
/// build (only modules with errors, which the development server still
/// renders, have one).
inline constexpr std::string_view PLACEHOLDER_MESSAGE = "The page holds a node that failed to parse";

/// The deepest an inlined page may nest (elements, conditionals, loops and
/// bindings): every later stage walks the page recursively, so a page that
/// components make deeper is refused rather than overflow the stack. Each
/// module alone nests at most `kiv::max_nesting` levels.
inline constexpr std::size_t max_page_depth = 512;

/// The most nodes (elements, texts, conditionals, loops, bindings and
/// attributes) and text bytes one inlined page may hold: components that use
/// each other several times each grow a page exponentially, and such a page
/// is refused before it exhausts memory.
inline constexpr std::size_t max_page_nodes = 4'000'000;
inline constexpr std::size_t max_page_text_bytes = 64ull * 1024 * 1024;

/// The most operands and operators (each variable, literal, field read and
/// operator) the expressions of one inlined page may hold: each use of a
/// component copies its arguments, and every later stage holds each of
/// them again, so a page of very long expressions is refused before it
/// exhausts memory.
inline constexpr std::size_t max_page_operands = 4'000'000;

/// The size one inlined page may reach.
struct PageBudget {
  std::size_t nodes = max_page_nodes;
  std::size_t text_bytes = max_page_text_bytes;
  std::size_t operands = max_page_operands;
  /// When given, told of each growth (nodes, text bytes) of the page, so
  /// that pages inlined at once share memory; false gives the page up with
  /// `GIVEN_UP_MESSAGE`.
  const std::function<bool(std::size_t, std::size_t)>* share = nullptr;
};

/// The failure of a page whose budget's `share` gave it up.
inline constexpr std::string_view GIVEN_UP_MESSAGE = "The page was given up";

/// The size an inlined page reached, as its budget counts it.
struct PageSize {
  std::size_t nodes = 0;
  std::size_t text_bytes = 0;
  std::size_t operands = 0;
};

/// What of `size` passes `limit`, as the refusals say it: "more than 10
/// nodes", "more than 10 bytes of text" or "more than 10 operands and
/// operators", in that order.
std::string past_limit(const PageSize& limit, const PageSize& size);

/// Inlining is hygienic: every expression keeps the bindings it was
/// checked with. A binding that the page would otherwise hold twice gets a
/// fresh name, an argument and a use's attributes read the caller's names,
/// a definition's own attributes read its parameters, and slot content
/// reads the names of the template that wrote it.
namespace inliner {

/// One inlined page per entrypoint definition, modules visited in
/// `ModuleName` order and definitions in source order. For checked
/// modules only: a failure is a broken invariant. Reads `modules` only;
/// the pages share nothing with them that a later update could change.
std::vector<ir::InlinedEntrypoint> inline_entrypoints(const TypedModules& modules);

/// As `inline_entrypoints`, for modules that may hold errors or pages too
/// deep or cyclic to inline: a failure comes back as an error carrying
/// the inliner's message. With `only`, just the first entrypoint of that
/// name is inlined (nothing when there is none). Every step fails with the
/// fixed text of the situation (such as "Component definition should
/// exist"), as a value: at a placeholder (`PLACEHOLDER_MESSAGE`), where the
/// page grows deeper than `max_page_depth` or outgrows its budget, where a
/// definition cannot be found, an argument is missing or a component
/// includes itself.
base::Result<std::vector<ir::InlinedEntrypoint>> try_inline_entrypoints(
    const TypedModules& modules, std::optional<std::string_view> only = std::nullopt, PageBudget budget = {});

/// As `try_inline_entrypoints`, giving each page to `take` as soon as it is
/// inlined, so that one inlined page is held at a time. Stops at the first
/// failure; the pages before it have been given.
base::Result<void> try_inline_each(const TypedModules& modules,
                                   const std::function<void(ir::InlinedEntrypoint)>& take,
                                   std::optional<std::string_view> only = std::nullopt, PageBudget budget = {});

/// One entrypoint definition to inline: its module and the definition in
/// that module's tree.
struct EntrypointSource {
  const kiv::ModuleName* module;
  const kiv::ast::ComponentDefinition<>* definition;
};

/// The entrypoint definitions `try_inline_each` inlines, in its order.
std::vector<EntrypointSource> entrypoint_sources(const TypedModules& modules,
                                                 std::optional<std::string_view> only = std::nullopt);

/// The page of one entrypoint definition, or the failure
/// `try_inline_entrypoints` reports for it. Reads `modules` only, so that
/// pages may be inlined on several threads at once. A page that inlines
/// tells its size through `size`, when given.
base::Result<ir::InlinedEntrypoint> try_inline_entrypoint(const TypedModules& modules, const EntrypointSource& source,
                                                          PageBudget budget = {}, PageSize* size = nullptr);

}  // namespace inliner

}  // namespace ir
