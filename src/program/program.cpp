#include "program/program.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/parallel.hpp"
#include "kiv/parser.hpp"
#include "kiv/tokenizer.hpp"

namespace program {

using namespace kiv;

namespace {

/// Fewer modules than this per thread parse faster on the caller's alone:
/// a thread costs about what parsing a few small modules does.
constexpr std::size_t modules_per_parse_thread = 16;

struct Parsed {
  ast::Ast<> tree;
  ParseErrors errors;
};

Parsed parse_module(const ModuleName& name, std::string source) {
  Parsed parsed{ast::Ast<>{name, {}, {}, nullptr}, {}};
  parsed.tree = parser::parse(name, tokenizer::Tokenizer(std::move(source)), parsed.errors);
  return parsed;
}

/// Appends `name` after the given modules it imports (depth first, imports
/// in written order), so that each module is updated before its importers.
void append_imported_first(const ModuleName& name, const std::map<ModuleName, Parsed>& parsed,
                           std::unordered_set<ModuleName>& visited,
                           std::vector<ModuleName>& order) {
  // Explicit stack: an import chain can be as long as the project.
  std::vector<std::pair<const ModuleName*, size_t>> stack;
  if (!visited.insert(name).second) return;
  stack.emplace_back(&parsed.find(name)->first, 0);
  while (!stack.empty()) {
    auto& [current, next_import] = stack.back();
    const std::vector<Import>& imports = parsed.at(*current).tree.imports;
    if (next_import < imports.size()) {
      const ModuleName& imported = imports[next_import++].module_name;
      auto entry = parsed.find(imported);
      if (entry != parsed.end() && visited.insert(imported).second) {
        stack.emplace_back(&entry->first, 0);
      }
      continue;
    }
    order.push_back(*current);
    stack.pop_back();
  }
}

}  // namespace

Program::Program(std::unordered_map<ModuleName, std::string> modules) {
  // Updating imported modules before their importers checks each module
  // outside a cycle once; any order gives the same final state.
  // Modules parse apart from each other, so they parse on every core.
  std::vector<std::pair<ModuleName, std::string>> sources;
  sources.reserve(modules.size());
  for (auto& [name, source] : modules) sources.emplace_back(name, std::move(source));
  modules.clear();
  std::vector<std::optional<Parsed>> results(sources.size());
  base::parallel_for(sources.size(), modules_per_parse_thread, [&](std::size_t i) {
    results[i].emplace(parse_module(sources[i].first, std::move(sources[i].second)));
  });
  std::map<ModuleName, Parsed> parsed;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    parsed.emplace(std::move(sources[i].first), std::move(*results[i]));
  }
  results.clear();
  std::vector<ModuleName> order;
  order.reserve(parsed.size());
  std::unordered_set<ModuleName> visited;
  for (const auto& [name, module] : parsed) append_imported_first(name, parsed, visited, order);
  // The checks that installing each module in turn asks for, made in one
  // go: the modules that import none of those still to check go together.
  std::vector<ModuleName> checked;
  std::vector<std::vector<std::shared_ptr<const ast::Ast<>>>> groups;
  for (ModuleName& name : order) {
    Parsed& module = parsed.at(name);
    install(std::move(name), std::make_shared<const ast::Ast<>>(std::move(module.tree)),
            std::move(module.errors), groups, checked);
  }
  parsed.clear();
  type_checker_.typecheck_all(groups);
  // Checked in import order, each module once: which of two entrypoints of
  // one name reports the other follows that order, as it always has.
  (void)type_checker_.take_stale_entrypoint_holders();
}

std::vector<ModuleName> Program::update_module(ModuleName module_name, std::string source) {
  std::unordered_map<ModuleName, std::string> changed;
  changed.emplace(std::move(module_name), std::move(source));
  return update_modules(std::move(changed));
}

std::vector<ModuleName> Program::remove_module(const ModuleName& module_name) {
  return update_modules({}, {module_name});
}

std::vector<ModuleName> Program::update_modules(std::unordered_map<ModuleName, std::string> changed,
                                                const std::vector<ModuleName>& removed) {
  std::vector<std::pair<ModuleName, std::string>> sources;
  sources.reserve(changed.size() + removed.size());
  for (auto& [name, source] : changed) sources.emplace_back(name, std::move(source));
  // An empty text defines nothing, so importers see what they see of a
  // module that was never there; then its own results go.
  std::vector<ModuleName> gone;
  for (const ModuleName& name : removed) {
    if (!asts_.contains(name) || changed.contains(name)) continue;
    if (std::find(gone.begin(), gone.end(), name) != gone.end()) continue;
    gone.push_back(name);
    sources.emplace_back(name, std::string());
  }
  changed.clear();
  std::vector<std::optional<Parsed>> results(sources.size());
  base::parallel_for(sources.size(), modules_per_parse_thread, [&](std::size_t i) {
    results[i].emplace(parse_module(sources[i].first, std::move(sources[i].second)));
  });
  std::vector<std::pair<ModuleName, TopoSorter<ModuleName>::Set>> nodes;
  nodes.reserve(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    Parsed& parsed = *results[i];
    ModuleName& name = sources[i].first;
    parse_errors_.insert_or_assign(name, std::move(parsed.errors));
    TopoSorter<ModuleName>::Set imports;
    for (const Import& import : parsed.tree.imports) imports.insert(import.module_name);
    asts_.insert_or_assign(name, std::make_shared<const ast::Ast<>>(std::move(parsed.tree)));
    nodes.emplace_back(std::move(name), std::move(imports));
  }
  results.clear();
  std::vector<ModuleName> checked;
  std::vector<std::vector<std::shared_ptr<const ast::Ast<>>>> groups;
  for (const std::vector<ModuleName>& component : topo_sorter_.update_nodes(std::move(nodes))) {
    add_group(component, groups, checked);
  }
  type_checker_.typecheck_all(groups);
  // A module elsewhere that defines an entrypoint of a name this update
  // took or gave up is checked again too: its importers' groups never reach
  // it, and its duplicate report must not outlive the duplicate.
  for (const ModuleName& holder : type_checker_.take_stale_entrypoint_holders()) {
    if (std::find(checked.begin(), checked.end(), holder) != checked.end()) continue;
    auto tree_entry = asts_.find(holder);
    if (tree_entry == asts_.end()) continue;
    type_checker_.typecheck({tree_entry->second});
    checked.push_back(holder);
  }
  for (const ModuleName& name : gone) {
    asts_.erase(name);
    parse_errors_.erase(name);
    topo_sorter_.forget_node(name);
    type_checker_.forget_module(name);
  }
  if (!gone.empty()) {
    const std::unordered_set<ModuleName> forgotten(gone.begin(), gone.end());
    std::erase_if(checked, [&](const ModuleName& name) { return forgotten.contains(name); });
  }
  return checked;
}

void Program::add_group(const std::vector<ModuleName>& component,
                        std::vector<std::vector<std::shared_ptr<const ast::Ast<>>>>& groups,
                        std::vector<ModuleName>& checked) const {
  std::vector<std::shared_ptr<const ast::Ast<>>>& group = groups.emplace_back();
  for (const ModuleName& name : component) {
    auto tree_entry = asts_.find(name);
    if (tree_entry != asts_.end()) group.push_back(tree_entry->second);
  }
  if (group.empty()) groups.pop_back();
  checked.insert(checked.end(), component.begin(), component.end());
}

void Program::install(ModuleName module_name, std::shared_ptr<const ast::Ast<>> tree, ParseErrors errors,
                      std::vector<std::vector<std::shared_ptr<const ast::Ast<>>>>& groups,
                      std::vector<ModuleName>& checked) {
  parse_errors_.insert_or_assign(module_name, std::move(errors));
  TopoSorter<ModuleName>::Set imports;
  for (const Import& import : tree->imports) imports.insert(import.module_name);
  asts_.insert_or_assign(module_name, std::move(tree));

  for (const std::vector<ModuleName>& component :
       topo_sorter_.update_node(std::move(module_name), std::move(imports))) {
    add_group(component, groups, checked);
  }
}

const std::vector<TypeAnnotation>& Program::type_annotations(const ModuleName& module_name) const {
  static const std::vector<TypeAnnotation> none;
  auto typed = typed_asts().find(module_name);
  return typed == typed_asts().end() ? none : typed->second.annotations;
}

std::vector<Diagnostic> Program::get_error_diagnostics(const ModuleName& module_name) const {
  return get_error_diagnostics(module_name, std::numeric_limits<std::size_t>::max()).first;
}

ErrorDiagnostics Program::get_error_diagnostics(const ModuleName& module_name, std::size_t limit) const {
  ErrorDiagnostics diagnostics;
  auto first = [&](const auto& errors) {
    diagnostics.total = errors.size();
    diagnostics.first.reserve(std::min(limit, errors.size()));
    for (std::size_t i = 0; i < errors.size() && i < limit; ++i) diagnostics.first.push_back(errors[i].diagnostic());
  };
  auto parse = parse_errors_.find(module_name);
  if (parse != parse_errors_.end() && !parse->second.empty()) {
    first(parse->second.errors());
    return diagnostics;
  }
  auto type = type_checker_.type_errors().find(module_name);
  if (type != type_checker_.type_errors().end()) first(type->second.errors());
  return diagnostics;
}

}  // namespace program
