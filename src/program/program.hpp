#pragma once
// The model of a whole project after parsing and type checking: every
// module's parse errors and syntax tree, the import graph and the type
// checker's results, updated one module at a time.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "document/diagnostic.hpp"
#include "document/document_cursor.hpp"
#include "base/error.hpp"
#include "base/error_collector.hpp"
#include "kiv/ast.hpp"
#include "kiv/module_name.hpp"
#include "kiv/parse_error.hpp"
#include "program/toposorter.hpp"
#include "kiv/type_checker.hpp"

namespace program {

// The front end's names that this layer speaks in.
using kiv::ModuleName;
using kiv::ModuleTypeInformationMap;
using kiv::TypeAnnotation;
using kiv::TypeChecker;
using kiv::TypedModule;
using kiv::TypeError;
namespace ast = kiv::ast;
namespace parse_error = kiv::parse_error;

/// One error as the editor and the excerpts show it: its kind, range and
/// display text.
using Diagnostic = document::Diagnostic;

/// The hover text and the range of the annotated name it describes.
struct HoverInfo {
  std::string message;
  document::DocumentRange range;
};

/// Where a symbol is defined: the module and the definition's tag name.
struct DefinitionLocation {
  ModuleName module_name;
  document::DocumentRange range;
};

/// The tag name under the cursor; both fields come from the same range.
/// The rest says what the tag is, which bounds the names it may take.
struct RenameableSymbol {
  document::StringSpan name;
  document::DocumentRange range;
  /// A component's definition or reference, not a plain HTML element.
  bool is_component = false;
  /// The element has a closing tag (which a void element cannot have).
  bool has_closing_tag = false;
  /// The element has no closing tag and its opening tag ends with "/>".
  bool self_closing = false;
};

/// The first errors of a module, as many as asked for, and how many it has.
struct ErrorDiagnostics {
  std::vector<Diagnostic> first;
  std::size_t total = 0;
};

/// One tag name or import component name to replace by the new name.
struct RenameLocation {
  ModuleName module_name;
  document::DocumentRange range;
};

/// What a component's new name would clash with, so that the project would
/// no longer check.
struct RenameClash {
  enum class Kind {
    /// The module defines a component of that name.
    Defined,
    /// The module imports a component of that name.
    Imported,
    /// The module defines an entrypoint of that name, and so is the
    /// renamed component.
    Entrypoint,
    /// The module defines an entrypoint of another name that the generated
    /// code exports under the name the renamed entrypoint would take.
    Exported,
  };
  Kind kind;
  ModuleName module_name;
  /// For `Exported`: the other entrypoint and the name both would export.
  std::string entrypoint = {};
  std::string exported_name = {};
};

/// The name under which the generated code exports an entrypoint.
using ExportName = std::function<std::string(std::string_view entrypoint_name)>;

/// All modules of a project, parsed and checked. Updates need exclusive
/// access; every const operation may run on several threads at once.
class Program {
 public:
  /// The empty program: no modules.
  Program() = default;
  /// Parses and checks every module. Modules are updated in a fixed order
  /// (by name, each after the modules it imports), so the same modules
  /// always give the same results.
  explicit Program(std::unordered_map<ModuleName, std::string> modules);

  /// Re-parses one module and re-checks it and every module that depends
  /// on it. Returns the re-checked modules in the order they were checked.
  std::vector<ModuleName> update_module(ModuleName module_name, std::string source);
  /// Forgets a module whose file is gone and re-checks its importers, which
  /// then find it undefined; returns them in the order they were checked.
  std::vector<ModuleName> remove_module(const ModuleName& module_name);
  /// Updates the `changed` modules and forgets the `removed` ones as one
  /// update: the changed ones parse on every core, and every module that
  /// depends on any of them is checked once, after the modules it imports.
  /// Leaves the state that updating and removing them one by one would;
  /// returns the re-checked modules that remain, in the order checked.
  std::vector<ModuleName> update_modules(std::unordered_map<ModuleName, std::string> changed,
                                         const std::vector<ModuleName>& removed = {});

  /// The module's parse errors when it has any, else its type errors; empty
  /// for an unknown module.
  std::vector<Diagnostic> get_error_diagnostics(const ModuleName& module_name) const;
  /// The same errors, only the first `limit` of them made into diagnostics.
  ErrorDiagnostics get_error_diagnostics(const ModuleName& module_name, std::size_t limit) const;

  /// The hover text of the first annotation under `position`.
  std::optional<HoverInfo> get_hover_info(const ModuleName& module_name,
                                          const document::DocumentPosition& position) const;
  /// The definition of the import, definition tag, component reference or
  /// HTML element under `position`.
  std::optional<DefinitionLocation> get_definition_location(
      const ModuleName& module_name, const document::DocumentPosition& position) const;
  /// The tag name under `position` that a rename would rewrite.
  std::optional<RenameableSymbol> get_renameable_symbol(
      const ModuleName& module_name, const document::DocumentPosition& position) const;
  /// Every place a rename at `position` rewrites; nothing when the position
  /// is on no renameable tag.
  std::optional<std::vector<RenameLocation>> get_rename_locations(
      const ModuleName& module_name, const document::DocumentPosition& position) const;
  /// What renaming the component under `position` to `new_name` clashes
  /// with, given the rename's `locations`: a component of that name that its
  /// defining module or a module the rename edits defines or imports, or,
  /// for an entrypoint, an entrypoint of that name in another module or,
  /// given `export_name`, another entrypoint anywhere exported under the
  /// same name. Nothing for an HTML element, the old name, or a name free
  /// everywhere.
  std::optional<RenameClash> get_rename_clash(const ModuleName& module_name,
                                              const document::DocumentPosition& position,
                                              std::string_view new_name,
                                              const std::vector<RenameLocation>& locations,
                                              const ExportName& export_name = nullptr) const;
  /// The first definition of `component_name` in `module_name`, then every
  /// import and reference of it in all modules.
  std::vector<RenameLocation> collect_component_rename_locations(
      std::string_view component_name, const ModuleName& module_name) const;

  /// The parse errors of every module, empty collectors included.
  const std::map<ModuleName, base::ErrorCollector<parse_error::ParseError>>& parse_errors()
      const {
    return parse_errors_;
  }
  /// The type errors of every checked module.
  const std::unordered_map<ModuleName, base::ErrorCollector<TypeError>>& type_errors() const {
    return type_checker_.type_errors();
  }
  /// Every checked module's tree with the type checker's results: what the
  /// inliner reads.
  const std::unordered_map<ModuleName, TypedModule>& typed_asts() const {
    return type_checker_.typed_asts();
  }
  /// The names bound and read in `module_name`, in the order the checker
  /// met them; empty for a module not checked.
  const std::vector<TypeAnnotation>& type_annotations(const ModuleName& module_name) const;
  /// What each module declares for its importers.
  const ModuleTypeInformationMap& module_type_information() const {
    return type_checker_.module_type_information();
  }
  /// The syntax tree of `module_name`; null for a module the program does
  /// not hold (one only named in an import).
  const ast::Ast<>* ast(const ModuleName& module_name) const;
  /// Every module the program holds, in name order.
  std::vector<ModuleName> module_names() const;
  /// The latest text of `module_name`, held by its tree's document; null
  /// for a module the program does not hold.
  const std::string* text(const ModuleName& module_name) const;
  /// The import graph of the modules.
  const TopoSorter<ModuleName>& module_graph() const { return topo_sorter_; }
  /// The type checker, whose per-module state outlives no module.
  const TypeChecker& type_checker() const { return type_checker_; }

 private:
  /// What an update does with the modules, outside it, whose duplicate-
  /// entrypoint reports it made stale.
  enum class StaleHolders { Keep, CheckAgain };
  /// Parses the `changed` modules on every core, forgets the `removed` ones
  /// and checks every module that depends on any of them once, imported
  /// modules first; returns the checked modules that remain, in order.
  std::vector<ModuleName> update(std::unordered_map<ModuleName, std::string> changed,
                                 const std::vector<ModuleName>& removed, StaleHolders stale);
  /// Appends the group of `component`'s trees to `groups` (none for a
  /// component of modules only named in imports), its modules to `checked`.
  void add_group(const std::vector<ModuleName>& component,
                 std::vector<std::vector<std::shared_ptr<const ast::Ast<>>>>& groups,
                 std::vector<ModuleName>& checked) const;

  TopoSorter<ModuleName> topo_sorter_;
  std::map<ModuleName, base::ErrorCollector<parse_error::ParseError>> parse_errors_;
  /// One tree per module, shared with the type checker's results.
  std::map<ModuleName, std::shared_ptr<const ast::Ast<>>> asts_;
  TypeChecker type_checker_;
};

}  // namespace program
