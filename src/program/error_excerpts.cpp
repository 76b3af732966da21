#include "program/error_excerpts.hpp"

#include <algorithm>
#include <vector>

namespace program {

using namespace kiv;

namespace {

// The entries of `errors_by_module` that hold errors and that `covered`
// accepts, in module name order, so that a report is reproducible.
template <typename ErrorMap>
std::vector<const typename ErrorMap::value_type*> failing_modules(const ErrorMap& errors_by_module,
                                                                  const ModuleFilter& covered) {
  std::vector<const typename ErrorMap::value_type*> modules;
  for (const auto& entry : errors_by_module) {
    if (!entry.second.errors().empty() && (!covered || covered(entry.first))) modules.push_back(&entry);
  }
  std::sort(modules.begin(), modules.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  return modules;
}

template <typename ErrorMap>
bool write_module_errors(const ErrorMap& errors_by_module, const document::DocumentAnnotator::TextSink& sink,
                         const ModuleFilter& covered) {
  const auto modules = failing_modules(errors_by_module, covered);
  const document::DocumentAnnotator annotator;
  for (std::size_t i = 0; i < modules.size(); ++i) {
    if (i > 0) sink("\n");
    annotator.annotate_errors_to(sink, modules[i]->first.text() + ".kiv", modules[i]->second.errors());
  }
  return !modules.empty();
}

template <typename ErrorMap>
bool any_errors(const ErrorMap& errors_by_module, const ModuleFilter& covered) {
  return std::any_of(errors_by_module.begin(), errors_by_module.end(), [&](const auto& entry) {
    return !entry.second.errors().empty() && (!covered || covered(entry.first));
  });
}

}  // namespace

bool write_error_excerpts(const Program& program, const document::DocumentAnnotator::TextSink& sink,
                          const ModuleFilter& covered) {
  // Type errors of a module that does not parse are mostly echoes of the
  // parse errors, so they wait until every parse error is gone.
  if (write_module_errors(program.parse_errors(), sink, covered)) return true;
  return write_module_errors(program.type_errors(), sink, covered);
}

bool has_errors(const Program& program, const ModuleFilter& covered) {
  return any_errors(program.parse_errors(), covered) || any_errors(program.type_errors(), covered);
}

std::unordered_set<ModuleName> entrypoint_modules(const Program& program, std::string_view name) {
  std::unordered_set<ModuleName> modules;
  for (const ModuleName& module : program.module_names()) {
    const ast::Ast<>* tree = program.ast(module);
    if (tree == nullptr) continue;
    const bool defines = std::any_of(
        tree->component_definitions.begin(), tree->component_definitions.end(),
        [&](const auto& definition) { return definition.is_entrypoint && definition.tag_name.as_str() == name; });
    if (!defines) continue;
    // Iterative: an import chain may be as long as the project.
    std::vector<const ModuleName*> pending{&module};
    modules.insert(module);
    while (!pending.empty()) {
      const ast::Ast<>* current = program.ast(*pending.back());
      pending.pop_back();
      if (current == nullptr) continue;
      for (const Import& import : current->imports) {
        if (modules.insert(import.module_name).second) pending.push_back(&import.module_name);
      }
    }
    return modules;
  }
  return modules;
}

}  // namespace program
