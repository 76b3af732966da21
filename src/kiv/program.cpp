/*
 * Keeps a set of modules parsed and type-checked as their sources change. An update stores the
 * module's new syntax tree first, then runs the type checker over each group that the topological
 * sorter returns, because the groups are filled from the stored trees. Diagnostics and rendering
 * only read what the updates left behind.
 */
#include "kiv/program.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "ir/evaluator.hpp"
#include "ir/orchestrator.hpp"
#include "kiv/parser.hpp"
#include "kiv/tokenizer.hpp"

namespace kiv {

Program::Program(std::unordered_map<ModuleName, std::string> modules) {
  std::vector<ModuleName> names;
  names.reserve(modules.size());
  for (const auto& [name, source] : modules) names.push_back(name);
  // A hash map has no fixed order, so the names are sorted to add the modules in the same order on
  // every run.
  std::sort(names.begin(), names.end());
  for (ModuleName& name : names) {
    // The source is taken out before the name is moved, since the name is the lookup key.
    std::string source = std::move(modules.at(name));
    update_module(std::move(name), std::move(source));
  }
}

std::vector<ModuleName> Program::update_module(ModuleName module_name, std::string source) {
  ParseErrors& errors = parse_errors_[module_name];
  errors.clear();
  ast::Ast<> tree = parser::parse(module_name, tokenizer::Tokenizer(std::move(source)), errors);

  TopoSorter<ModuleName>::Set imports;
  for (const Import& import : tree.imports) imports.insert(import.module_name);
  asts_.insert_or_assign(module_name, std::move(tree));

  std::vector<ModuleName> checked;
  for (const std::vector<ModuleName>& component :
       topo_sorter_.update_node(std::move(module_name), std::move(imports))) {
    std::vector<const ast::Ast<>*> group;
    group.reserve(component.size());
    for (const ModuleName& name : component) {
      // A name without a stored tree is left out of the checked group but still appears in the
      // returned list.
      auto tree_entry = asts_.find(name);
      if (tree_entry != asts_.end()) group.push_back(&tree_entry->second);
    }
    type_checker_.typecheck(group);
    checked.insert(checked.end(), component.begin(), component.end());
  }
  return checked;
}

std::vector<Diagnostic> Program::get_error_diagnostics(const ModuleName& module_name) const {
  std::vector<Diagnostic> diagnostics;
  auto parse = parse_errors_.find(module_name);
  // Parse errors hide type errors: while a module has any, only those are returned. An entry with
  // no errors counts as parsed, because every update creates one.
  if (parse != parse_errors_.end() && !parse->second.empty()) {
    for (const parse_error::ParseError& error : parse->second.errors()) {
      diagnostics.push_back(Diagnostic{error.message(), error.range()});
    }
    return diagnostics;
  }
  auto type = type_checker_.type_errors().find(module_name);
  if (type == type_checker_.type_errors().end()) return diagnostics;
  for (const TypeError& error : type->second.errors()) {
    diagnostics.push_back(Diagnostic{error.message(), error.range()});
  }
  return diagnostics;
}

common::Result<std::string> Program::evaluate_ir_entrypoint(
    std::string_view entrypoint_name, std::unordered_map<std::string, nlohmann::json> arguments,
    std::string_view mode, std::optional<std::string_view> tailwind_css) const {
  // Every entrypoint is built, from a copy: the program stays untouched and
  // other readers may render at the same time.
  common::Result<std::vector<ir::IrEntrypoint>> entrypoints =
      ir::orchestrator::try_orchestrate(type_checker_.typed_asts(), tailwind_css, mode);
  // A failed build is reported before the name is looked up, so an unknown name gets this error
  // too.
  if (!entrypoints) return std::move(entrypoints).error();
  for (const ir::IrEntrypoint& entrypoint : *entrypoints) {
    if (entrypoint.name == entrypoint_name) {
      return ir::evaluator::evaluate_entrypoint(entrypoint, std::move(arguments), mode);
    }
  }
  return common::CommandError("Entrypoint '" + std::string(entrypoint_name) + "' not found");
}

}  // namespace kiv
