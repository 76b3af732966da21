#pragma once
// The template type checker: checks the modules of one import group, in
// dependency order, and keeps per module what importers may use of it, its
// type errors, its hover annotations and, beside the parsed tree, the typed
// form of each of its expressions.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error_collector.hpp"
#include "kiv/ast.hpp"
#include "base/environment.hpp"
#include "kiv/module_name.hpp"
#include "kiv/node.hpp"
#include "kiv/type_error.hpp"
#include "xel/parser.hpp"
#include "xel/type.hpp"
#include "xel/type_checker.hpp"
#include "xel/typed_expr.hpp"

namespace kiv {

/// The built-in variable every component body may read: the render mode.
inline constexpr std::string_view kiv_mode_variable = "kiv_mode";

/// The typed form of an expression.
using TypedExpr = xel::TypedExpr<>;

/// The template type checker records the expression checker's annotations
/// and its own in one list.
using TypeAnnotation = xel::type_checker::TypeAnnotation;

/// One module after type checking: its parsed tree, shared with the
/// `Program`, and side tables keyed by that tree's nodes holding what the
/// checker found. No second tree is built while checking: the typed form of
/// an expression is made from the tables when a later stage first asks for
/// it, so that a check whose results only the editor reads makes none.
struct TypedModule {
  explicit TypedModule(std::shared_ptr<const ast::Ast<>> tree_ = nullptr) : tree(std::move(tree_)) {}

  /// The tree the tables are keyed by; they stay valid while it lives.
  std::shared_ptr<const ast::Ast<>> tree;
  /// The names bound and read in the module, in the order the checker met
  /// them: what the editor's hover shows. Each variable an expression reads
  /// has one, in walk order, which gives its type to the typed form.
  std::vector<TypeAnnotation> annotations;
  /// Each expression of the tree that typed and fits where it stands (text
  /// expressions, conditions, iterable loop arrays, attribute values and
  /// the arguments that name a parameter of theirs and fit it), in walk
  /// order, with where its variables' annotations begin in `annotations`.
  std::vector<std::pair<const xel::AnnotatedExpr*, std::uint32_t>> typed_expressions;
  /// The nodes the checker could not type (an undefined component, a
  /// condition, loop array or text expression in error), with all they
  /// hold: later stages leave them out.
  std::unordered_set<const Node<>*> untyped;

  /// The typed form of `expression` (an expression of the tree); null where
  /// it did not type or does not fit. The first call makes every typed
  /// expression of the module; calls may come from several threads.
  const TypedExpr* expression(const xel::AnnotatedExpr& expression) const;
  /// Whether `node` (a node of the tree) was typed.
  bool is_typed(const Node<>& node) const { return !untyped.contains(&node); }

 private:
  /// The typed forms, in the order of `typed_expressions`, and their
  /// expressions by address; made on first use and shared by copies.
  struct Built {
    std::once_flag once;
    std::vector<TypedExpr> expressions;
    std::vector<std::pair<const xel::AnnotatedExpr*, std::uint32_t>> by_address;
  };
  std::shared_ptr<Built> built_ = std::make_shared<Built>();
};

/// What importers and references need of one component.
struct ComponentTypeInformation {
  /// The declared parameters (never an empty list), in the defining
  /// module's tree, which its `TypedModule` keeps alive; null without
  /// `{...}`.
  const std::vector<xel::Parameter>* parameters = nullptr;
  /// The body holds a `slot-default` at some depth.
  bool has_slot = false;
  /// The definition carries `entrypoint`.
  bool is_entrypoint = false;
};

/// Components by tag name as written; a tag name's view finds its
/// component without a copy.
using ComponentTable = std::unordered_map<std::string, ComponentTypeInformation, base::TextHash, std::equal_to<>>;

/// The components one module defines, by tag name as written.
struct ModuleTypeInformation {
  ComponentTable components;
};

/// Per-module type information, by module name. Ordered, so that the
/// duplicate-entrypoint search names the same module on every run.
using ModuleTypeInformationMap = std::map<ModuleName, ModuleTypeInformation>;

/// The four per-module results of type checking. Modules outside the group
/// given to `typecheck` keep their results.
class TypeChecker {
 public:
  TypeChecker() = default;

  /// Checks one strongly connected group of parsed modules, in the given
  /// order (a group of several is an import cycle). Replaces, for each
  /// module of the group, its errors, annotations, typed expressions and
  /// type information.
  void typecheck(const std::vector<std::shared_ptr<const ast::Ast<>>>& group);
  /// Checks the groups as `typecheck` would, one after the other in the
  /// order given, with the same results; groups that depend on none of the
  /// others still to check are checked at once, on every core.
  void typecheck_all(const std::vector<std::vector<std::shared_ptr<const ast::Ast<>>>>& groups);

  const ModuleTypeInformationMap& module_type_information() const { return module_type_information_; }
  const std::unordered_map<ModuleName, base::ErrorCollector<TypeError>>& type_errors() const {
    return type_errors_;
  }
  /// The modules, outside import cycles, whose last check saw other modules
  /// defining entrypoints of their names than define them now: a check of
  /// an importer's group cannot reach them, so their duplicate-entrypoint
  /// reports would outlive their cause. Forgets the changes it answers for.
  std::vector<ModuleName> take_stale_entrypoint_holders();

  /// Drops the results of a module that defines nothing any more (checked
  /// last with an empty tree), as if it had never been checked.
  void forget_module(const ModuleName& module);

  /// For each module checked, the version of what it offers importers.
  const std::unordered_map<ModuleName, std::uint64_t>& interface_versions() const { return interface_versions_; }

  /// The typed modules, in the form the IR stage takes them.
  const std::unordered_map<ModuleName, TypedModule>& typed_asts() const { return typed_asts_; }

 private:
  /// What one module's check found, not yet recorded.
  struct ModuleCheck {
    std::shared_ptr<const ast::Ast<>> tree;
    bool alone = false;
    std::vector<std::uint64_t> import_versions;
    /// Its last results stand: nothing else is filled.
    bool unchanged = false;
    base::ErrorCollector<TypeError> errors;
    TypedModule typed;
    /// The components it defines.
    ModuleTypeInformation information;
  };
  /// Checks one module of `group` against the results recorded so far,
  /// changing nothing: checks of modules that do not depend on each other
  /// may run at once. `cycle`, for a group of several, holds what its
  /// modules define now, read before the recorded results.
  ModuleCheck check_module(const std::shared_ptr<const ast::Ast<>>& tree,
                           const std::vector<std::shared_ptr<const ast::Ast<>>>& group,
                           const ModuleTypeInformationMap* cycle) const;
  /// Records a check's results for the module's importers and later
  /// stages, and hands back in `check` the results they replace.
  void commit(ModuleCheck& check);
  /// The groups of `typecheck_all` by step: each step's may be checked at
  /// once, after all earlier steps' were recorded.
  std::vector<std::vector<std::size_t>> check_steps(
      const std::vector<std::vector<std::shared_ptr<const ast::Ast<>>>>& groups) const;
  /// Appends the entrypoint names whose defining modules the module's check
  /// reads or changes: those it defines, and those it did when last checked.
  void add_entrypoint_names(const ast::Ast<>& module, std::vector<std::string_view>& names) const;
  /// Whether checking `module` again can only give what its last check
  /// gave: the same tree, outside an import cycle then and now, every
  /// imported module offering what it offered then, and the same modules
  /// defining entrypoints of the names it defines entrypoints of.
  bool unchanged_since_last_check(const ast::Ast<>& module, bool alone,
                                  const std::vector<std::uint64_t>& import_versions) const;
  /// The interface version of each module the module imports, in order
  /// (0 for a module not checked yet).
  std::vector<std::uint64_t> import_versions(const ast::Ast<>& module) const;
  /// The version of each entrypoint name the module defines, in order.
  std::vector<std::pair<std::string, std::uint64_t>> entrypoint_versions(const ast::Ast<>& module) const;

  ModuleTypeInformationMap module_type_information_;
  /// For each component name, the modules recording an entrypoint of that
  /// name: the duplicate-entrypoint search without a scan of all modules.
  std::unordered_map<std::string, std::set<ModuleName>> entrypoint_modules_;
  std::unordered_map<ModuleName, base::ErrorCollector<TypeError>> type_errors_;
  std::unordered_map<ModuleName, TypedModule> typed_asts_;
  /// What a module's last check read from outside its own tree. An editor
  /// re-checks every importer of a module on each keystroke; most edits
  /// leave what the module offers its importers as it was, and then the
  /// importers' results stand as they are.
  struct CheckedWith {
    std::vector<std::uint64_t> import_versions;
    /// Each entrypoint name the module defines, with its version.
    std::vector<std::pair<std::string, std::uint64_t>> entrypoint_versions;
    bool alone = false;
  };
  std::unordered_map<ModuleName, CheckedWith> checked_with_;
  /// Changes whenever what a module offers importers (its components, their
  /// parameters' names and types, slots and entrypoint marks) changes.
  std::unordered_map<ModuleName, std::uint64_t> interface_versions_;
  std::uint64_t next_interface_version_ = 1;
  /// For each entrypoint name, changes whenever the modules defining an
  /// entrypoint of that name change.
  std::unordered_map<std::string, std::uint64_t> entrypoint_name_versions_;
  /// The entrypoint names whose defining modules changed since the last
  /// `take_stale_entrypoint_holders`.
  std::set<std::string> changed_entrypoint_names_;
};

}  // namespace kiv
