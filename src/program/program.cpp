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

/// Parses the modules on every core; each keeps its place.
std::vector<std::pair<ModuleName, Parsed>> parse_all(std::vector<std::pair<ModuleName, std::string>> sources) {
  std::vector<std::optional<Parsed>> results(sources.size());
  base::parallel_for(sources.size(), modules_per_parse_thread, [&](std::size_t i) {
    results[i].emplace(parse_module(sources[i].first, std::move(sources[i].second)));
  });
  std::vector<std::pair<ModuleName, Parsed>> parsed;
  parsed.reserve(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    parsed.emplace_back(std::move(sources[i].first), std::move(*results[i]));
  }
  return parsed;
}

/// The places in `parsed`, by name but each after those of the modules
/// among them it imports (depth first, imports in written order), so that
/// each module is updated before its importers.
std::vector<std::size_t> imported_first(const std::vector<std::pair<ModuleName, Parsed>>& parsed) {
  std::map<std::string_view, std::size_t> by_name;
  for (std::size_t i = 0; i < parsed.size(); ++i) by_name.emplace(parsed[i].first.text(), i);
  std::vector<std::size_t> order;
  order.reserve(parsed.size());
  std::vector<bool> visited(parsed.size(), false);
  // Explicit stack: an import chain can be as long as the project.
  std::vector<std::pair<std::size_t, std::size_t>> stack;
  for (const auto& [name, first] : by_name) {
    if (visited[first]) continue;
    visited[first] = true;
    stack.emplace_back(first, 0);
    while (!stack.empty()) {
      auto& [current, next_import] = stack.back();
      const std::vector<Import>& imports = parsed[current].second.tree.imports;
      if (next_import < imports.size()) {
        auto entry = by_name.find(imports[next_import++].module_name.text());
        if (entry != by_name.end() && !visited[entry->second]) {
          visited[entry->second] = true;
          stack.emplace_back(entry->second, 0);
        }
        continue;
      }
      order.push_back(current);
      stack.pop_back();
    }
  }
  return order;
}

}  // namespace

Program::Program(std::unordered_map<ModuleName, std::string> modules) {
  // Checked in import order, each module once: which of two entrypoints of
  // one name reports the other follows that order, as it always has, so
  // the first of them is not checked again.
  (void)update(std::move(modules), {}, StaleHolders::Keep);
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
  return update(std::move(changed), removed, StaleHolders::CheckAgain);
}

std::vector<ModuleName> Program::update(std::unordered_map<ModuleName, std::string> changed,
                                        const std::vector<ModuleName>& removed, StaleHolders stale) {
  std::vector<std::pair<ModuleName, std::string>> sources;
  sources.reserve(changed.size() + removed.size());
  for (auto& [name, source] : changed) sources.emplace_back(name, std::move(source));
  // An empty text defines nothing, so importers see what they see of a
  // module that was never there; then its own results go.
  std::unordered_set<ModuleName> gone;
  for (const ModuleName& name : removed) {
    if (!asts_.contains(name) || changed.contains(name) || !gone.insert(name).second) continue;
    sources.emplace_back(name, std::string());
  }
  changed.clear();
  std::vector<std::pair<ModuleName, Parsed>> parsed = parse_all(std::move(sources));
  // Given to the search for components importers first, the modules come
  // back, where no cycle joins them, in the reverse of that order: imported
  // modules first, by name. The same modules then always check in the same
  // order, each outside a cycle once.
  const std::vector<std::size_t> order = imported_first(parsed);
  std::vector<std::pair<ModuleName, TopoSorter<ModuleName>::Set>> nodes;
  nodes.reserve(parsed.size());
  for (auto at = order.rbegin(); at != order.rend(); ++at) {
    auto& [name, module] = parsed[*at];
    parse_errors_.insert_or_assign(name, std::move(module.errors));
    TopoSorter<ModuleName>::Set imports;
    for (const Import& import : module.tree.imports) imports.insert(import.module_name);
    asts_.insert_or_assign(name, std::make_shared<const ast::Ast<>>(std::move(module.tree)));
    nodes.emplace_back(std::move(name), std::move(imports));
  }
  parsed.clear();
  std::vector<ModuleName> checked;
  std::vector<std::vector<std::shared_ptr<const ast::Ast<>>>> groups;
  for (const std::vector<ModuleName>& component : topo_sorter_.update_nodes(std::move(nodes))) {
    add_group(component, groups, checked);
  }
  type_checker_.typecheck_all(groups);
  groups.clear();
  std::vector<ModuleName> stale_holders = type_checker_.take_stale_entrypoint_holders();
  if (stale == StaleHolders::CheckAgain && !stale_holders.empty()) {
    // A module elsewhere that defines an entrypoint of a name this update
    // took or gave up is checked again too: its importers' groups never
    // reach it, and its duplicate report must not outlive the duplicate.
    std::unordered_set<ModuleName> seen(checked.begin(), checked.end());
    for (ModuleName& holder : stale_holders) {
      auto tree_entry = asts_.find(holder);
      if (tree_entry == asts_.end() || !seen.insert(holder).second) continue;
      type_checker_.typecheck({tree_entry->second});
      checked.push_back(std::move(holder));
    }
  }
  for (const ModuleName& name : gone) {
    asts_.erase(name);
    parse_errors_.erase(name);
    topo_sorter_.forget_node(name);
    type_checker_.forget_module(name);
  }
  if (!gone.empty()) std::erase_if(checked, [&](const ModuleName& name) { return gone.contains(name); });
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
