// The editor queries of `Program`: hover, go to definition and rename, at
// editor positions. Each is a linear scan of the latest trees; nothing is
// indexed. The position is converted to a byte offset once per query, so the
// scan compares offsets and a long line costs no more than a short one.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "program/program.hpp"

namespace program {

using namespace kiv;

namespace {

using document::DocumentPosition;
using document::DocumentRange;
using document::PositionMatcher;

/// What lies under a position: a definition's name or an element's name.
struct TagHit {
  /// The definition hit, or null for a node hit.
  const ComponentDefinition<>* definition = nullptr;
  /// The node hit (a component reference or an HTML element), or null.
  const Node<>* node = nullptr;
  /// The name range under the position (opening or closing tag name).
  DocumentRange name;
};

/// The definition tag or node tag of `module` under `position`.
std::optional<TagHit> tag_at(const ast::Ast<>& module, PositionMatcher& position) {
  // Names of all definitions are tried before any body is searched, so a position on a
  // definition's own name never reaches the node search below.
  for (const ComponentDefinition<>& definition : module.component_definitions) {
    // The dereference after this test relies on `contains` being false for an absent closing name;
    // the optional is not checked separately.
    if (position.contains(definition.closing_tag_name)) {
      return TagHit{&definition, nullptr, *definition.closing_tag_name};
    }
    if (position.contains(definition.tag_name)) {
      return TagHit{&definition, nullptr, definition.tag_name};
    }
  }
  for (const ComponentDefinition<>& definition : module.component_definitions) {
    // The first definition whose range holds the position decides the result: each path below
    // returns, so no later definition is tried.
    if (!position.contains(definition.range)) continue;
    // Recursion here is bounded by the token tree's nesting limit
    // (`token_tree::max_nesting`), as for every walk over nodes.
    const Node<>* found = nullptr;
    // The children are searched in order until one yields a node. A position inside the definition
    // but in none of its children gives nothing.
    for (const Node<>& child : definition.children) {
      found = child.find_node_at_position(position);
      if (found != nullptr) break;
    }
    if (found == nullptr) return std::nullopt;
    // Pointers to the two name ranges let component references and HTML elements share the tests
    // below. A node of another kind has no tag name to offer and ends the query.
    const DocumentRange* tag_name = nullptr;
    const std::optional<DocumentRange>* closing_tag_name = nullptr;
    if (const auto* reference = found->get_if<Node<>::ComponentReference>()) {
      tag_name = &reference->tag_name;
      closing_tag_name = &reference->closing_tag_name;
    } else if (const auto* html = found->get_if<Node<>::Html>()) {
      tag_name = &html->tag_name;
      closing_tag_name = &html->closing_tag_name;
    } else {
      return std::nullopt;
    }
    // The node found may hold the position anywhere in its range, so the names are tested again:
    // in `<div class="a">` a position on `div` is a hit, one on `class` is not.
    if (position.contains(*tag_name)) return TagHit{nullptr, found, *tag_name};
    if (position.contains(*closing_tag_name)) return TagHit{nullptr, found, **closing_tag_name};
    return std::nullopt;
  }
  return std::nullopt;
}

/// The first definition named `name` in `module`.
const ComponentDefinition<>* find_definition(const ast::Ast<>& module, std::string_view name) {
  // With duplicate names the earliest definition wins, and every query that looks a component up
  // by name gets that same one.
  for (const ComponentDefinition<>& definition : module.component_definitions) {
    if (definition.tag_name.as_str() == name) return &definition;
  }
  return nullptr;
}

/// A component as a rename reaches it: its name and the module that
/// defines it.
struct RenamedComponent {
  // Both members are borrowed: the name views text reached through the tree, and the pointer leads
  // to the caller's module name or to the one inside the reference node. Neither may outlive its
  // source.
  std::string_view name;
  const ModuleName* defining_module;
};

/// The component whose every use a rename at `hit` in `module_name`
/// rewrites; nothing for an HTML element or an unresolved reference.
std::optional<RenamedComponent> renamed_component(const TagHit& hit, const ModuleName& module_name) {
  // A definition lives in the module being queried, so the caller's `module_name` is the defining
  // one. A reference instead carries the module it was resolved to.
  if (hit.definition != nullptr) return RenamedComponent{hit.definition->tag_name.as_str(), &module_name};
  const auto* reference = hit.node->get_if<Node<>::ComponentReference>();
  if (reference == nullptr || !reference->definition_module) return std::nullopt;
  return RenamedComponent{reference->tag_name.as_str(), &*reference->definition_module};
}

/// What `name` already is in `module`, if anything: defined there, or
/// imported.
std::optional<RenameClash::Kind> name_taken_in(const ast::Ast<>& module, std::string_view name) {
  // Definitions are checked before imports, so a name that is both is reported as `Defined`.
  if (find_definition(module, name) != nullptr) return RenameClash::Kind::Defined;
  for (const Import& import : module.imports) {
    if (import.component_name.as_str() == name) return RenameClash::Kind::Imported;
  }
  return std::nullopt;
}

}  // namespace

// Returns the first annotation whose range holds the position, so where ranges overlap, the order
// given by `type_annotations` decides. An annotation named `user` of type `String` reads "`user`:
// `String`".
std::optional<HoverInfo> Program::get_hover_info(const ModuleName& module_name,
                                                 const DocumentPosition& position) const {
  PositionMatcher matcher(position);
  for (const TypeAnnotation& annotation : type_annotations(module_name)) {
    if (matcher.contains(annotation.range)) {
      return HoverInfo{"`" + std::string(annotation.name()) + "`: `" + annotation.type.to_string() + "`",
                       annotation.range};
    }
  }
  return std::nullopt;
}

std::optional<DefinitionLocation> Program::get_definition_location(
    const ModuleName& module_name, const DocumentPosition& position) const {
  auto module = asts_.find(module_name);
  if (module == asts_.end()) return std::nullopt;

  PositionMatcher matcher(position);
  // Imported names are tried before tags. Once the position is on one, the answer is final: if the
  // imported module has no tree, or no definition of that name, the result is empty and the tag
  // search is not tried.
  for (const Import& import : module->second->imports) {
    if (!matcher.contains(import.component_name)) continue;
    auto imported = asts_.find(import.module_name);
    if (imported == asts_.end()) return std::nullopt;
    const ComponentDefinition<>* definition =
        find_definition(*imported->second, import.component_name.as_str());
    if (definition == nullptr) return std::nullopt;
    return DefinitionLocation{import.module_name, definition->tag_name};
  }

  std::optional<TagHit> hit = tag_at(*module->second, matcher);
  if (!hit) return std::nullopt;
  // The target is the opening name even when the position is on the closing one.
  if (hit->definition != nullptr) return DefinitionLocation{module_name, hit->definition->tag_name};
  // An HTML element has no definition elsewhere, so it leads to its own opening tag name; from a
  // closing tag this jumps to the matching opening tag.
  if (const auto* html = hit->node->get_if<Node<>::Html>()) {
    return DefinitionLocation{module_name, html->tag_name};
  }
  // The dereference needs no check: `tag_at` returns only definitions, HTML elements and component
  // references, and the first two have been handled above.
  const auto& reference = *hit->node->get_if<Node<>::ComponentReference>();
  if (!reference.definition_module) return std::nullopt;
  auto defining = asts_.find(*reference.definition_module);
  if (defining == asts_.end()) return std::nullopt;
  const ComponentDefinition<>* definition =
      find_definition(*defining->second, reference.tag_name.as_str());
  if (definition == nullptr) return std::nullopt;
  return DefinitionLocation{*reference.definition_module, definition->tag_name};
}

// Describes the symbol under the position without looking at other modules. A component reference
// counts as a component here whether or not it was resolved, while `get_rename_locations` has
// nothing to return for an unresolved one.
std::optional<RenameableSymbol> Program::get_renameable_symbol(
    const ModuleName& module_name, const DocumentPosition& position) const {
  auto module = asts_.find(module_name);
  if (module == asts_.end()) return std::nullopt;
  PositionMatcher matcher(position);
  std::optional<TagHit> hit = tag_at(*module->second, matcher);
  if (!hit) return std::nullopt;
  // The range is that of the name actually under the position, so it is the closing name when the
  // position is there.
  RenameableSymbol symbol{document::StringSpan(hit->name), hit->name};
  const DocumentRange* element = nullptr;
  const std::optional<DocumentRange>* closing_tag_name = nullptr;
  if (hit->definition != nullptr) {
    symbol.is_component = true;
    element = &hit->definition->range;
    closing_tag_name = &hit->definition->closing_tag_name;
  } else if (const auto* html = hit->node->get_if<Node<>::Html>()) {
    element = &html->range;
    closing_tag_name = &html->closing_tag_name;
  } else {
    const auto& reference = *hit->node->get_if<Node<>::ComponentReference>();
    symbol.is_component = true;
    element = &reference.range;
    closing_tag_name = &reference.closing_tag_name;
  }
  // Each branch above has set both pointers. As an example, `<br/>` has no closing tag and ends in
  // `/>`, so it is self-closing; `<br>` is neither closed nor self-closing, and `<p></p>` has a
  // closing tag, which settles the question without looking at the text.
  symbol.has_closing_tag = closing_tag_name->has_value();
  // Without a closing tag the element's range is its opening tag alone.
  symbol.self_closing = !symbol.has_closing_tag && element->as_str().ends_with("/>");
  return symbol;
}

// Lists every name range a rename has to rewrite. For an HTML element these are the one or two
// names of that element alone; for a component they may lie in any known module.
std::optional<std::vector<RenameLocation>> Program::get_rename_locations(
    const ModuleName& module_name, const DocumentPosition& position) const {
  auto module = asts_.find(module_name);
  if (module == asts_.end()) return std::nullopt;
  PositionMatcher matcher(position);
  std::optional<TagHit> hit = tag_at(*module->second, matcher);
  if (!hit) return std::nullopt;
  if (hit->definition != nullptr) {
    return collect_component_rename_locations(hit->definition->tag_name.as_str(), module_name);
  }
  if (const auto* html = hit->node->get_if<Node<>::Html>()) {
    std::vector<RenameLocation> locations{{module_name, html->tag_name}};
    if (html->closing_tag_name) locations.push_back({module_name, *html->closing_tag_name});
    return locations;
  }
  // Only component references get this far, so the result is empty just when the reference was not
  // resolved to a module.
  std::optional<RenamedComponent> component = renamed_component(*hit, module_name);
  if (!component) return std::nullopt;
  return collect_component_rename_locations(component->name, *component->defining_module);
}

// Looks for a reason not to use `new_name`, in three stages: the name is taken in a module the
// rename edits, another module has an entrypoint of that name, or another entrypoint exports
// alike. The first clash found is returned. Of `locations` only the module names are used; the
// caller supplies the ranges the rename would edit.
std::optional<RenameClash> Program::get_rename_clash(const ModuleName& module_name,
                                                     const DocumentPosition& position,
                                                     std::string_view new_name,
                                                     const std::vector<RenameLocation>& locations,
                                                     const ExportName& export_name) const {
  auto module = asts_.find(module_name);
  if (module == asts_.end()) return std::nullopt;
  PositionMatcher matcher(position);
  std::optional<TagHit> hit = tag_at(*module->second, matcher);
  if (!hit) return std::nullopt;
  std::optional<RenamedComponent> component = renamed_component(*hit, module_name);
  // An unchanged name has to stop here, since the component's own definition would otherwise be
  // found below and reported as a clash.
  if (!component || component->name == new_name) return std::nullopt;

  // The defining module first, then each module the edits reach, once.
  std::vector<const ModuleName*> edited{component->defining_module};
  for (const RenameLocation& location : locations) {
    // Module names are compared by value, because equal names sit at different addresses in
    // `locations`. The stored pointers stay valid because `locations` is not modified.
    if (std::none_of(edited.begin(), edited.end(),
                     [&](const ModuleName* seen) { return *seen == location.module_name; })) {
      edited.push_back(&location.module_name);
    }
  }
  for (const ModuleName* name : edited) {
    auto tree = asts_.find(*name);
    if (tree == asts_.end()) continue;
    if (auto taken = name_taken_in(*tree->second, new_name)) return RenameClash{*taken, *name};
  }

  auto defining = asts_.find(*component->defining_module);
  if (defining == asts_.end()) return std::nullopt;
  const ComponentDefinition<>* renamed = find_definition(*defining->second, component->name);
  // Names of components that are not entrypoints only have to be unique where they are defined or
  // imported, which the loop above has settled.
  if (renamed == nullptr || !renamed->is_entrypoint) return std::nullopt;
  for (const auto& [name, tree] : asts_) {
    // The defining module can be skipped, since `name_taken_in` has already found no definition of
    // the new name there.
    if (name == *component->defining_module) continue;
    for (const ComponentDefinition<>& other : tree->component_definitions) {
      if (other.is_entrypoint && other.tag_name.as_str() == new_name) {
        return RenameClash{RenameClash::Kind::Entrypoint, name};
      }
    }
  }
  // An empty `export_name` function turns the last stage off.
  if (!export_name) return std::nullopt;
  // Names that differ can still export alike (home--page and home-page as
  // homePage), and the generated module cannot hold both.
  std::string exported = export_name(new_name);
  // Unlike the scan above, this one includes the defining module, because two different names in
  // one module can export alike. The renamed definition is left out by address, as its old name is
  // about to go. With `home-page` present, renaming `home` to `home--page` is a clash that carries
  // `home-page` and `homePage`.
  for (const auto& [name, tree] : asts_) {
    for (const ComponentDefinition<>& other : tree->component_definitions) {
      if (!other.is_entrypoint || &other == renamed) continue;
      if (export_name(other.tag_name.as_str()) == exported) {
        return RenameClash{RenameClash::Kind::Exported, name, std::string(other.tag_name.as_str()),
                           std::move(exported)};
      }
    }
  }
  return std::nullopt;
}

// Puts the definition's names first, then goes module by module through the import names and the
// references. If the definition is not found, the imports and references are still collected.
std::vector<RenameLocation> Program::collect_component_rename_locations(
    std::string_view component_name, const ModuleName& module_name) const {
  std::vector<RenameLocation> locations;
  auto add_names = [&locations](const ModuleName& where, const DocumentRange& tag_name,
                                const std::optional<DocumentRange>& closing_tag_name) {
    locations.push_back({where, tag_name});
    if (closing_tag_name) locations.push_back({where, *closing_tag_name});
  };

  auto defining = asts_.find(module_name);
  if (defining != asts_.end()) {
    if (const ComponentDefinition<>* definition =
            find_definition(*defining->second, component_name)) {
      add_names(module_name, definition->tag_name, definition->closing_tag_name);
    }
  }

  for (const auto& [name, module] : asts_) {
    for (const Import& import : module->imports) {
      // Module and name must both match, so a component of the same name from another module is
      // left alone.
      if (import.module_name == module_name && import.component_name.as_str() == component_name) {
        locations.push_back({name, import.component_name});
      }
    }
    for (const ComponentDefinition<>& definition : module->component_definitions) {
      for (const Node<>& child : definition.children) {
        for (const Node<>& node : child.iter_depth_first()) {
          const auto* reference = node.get_if<Node<>::ComponentReference>();
          // Comparing the optional with `module_name` is false when it is empty, which leaves
          // unresolved references out without a separate check.
          if (reference != nullptr && reference->definition_module == module_name &&
              reference->tag_name.as_str() == component_name) {
            add_names(name, reference->tag_name, reference->closing_tag_name);
          }
        }
      }
    }
  }
  return locations;
}

// The pointer is borrowed from the program's own entry and is null for an unknown module.
const ast::Ast<>* Program::ast(const ModuleName& module_name) const {
  auto entry = asts_.find(module_name);
  return entry == asts_.end() ? nullptr : entry->second.get();
}

const std::string* Program::text(const ModuleName& module_name) const {
  auto entry = asts_.find(module_name);
  // Null stands both for an unknown module and for a tree without a document.
  if (entry == asts_.end() || !entry->second->document) return nullptr;
  return &entry->second->document->text();
}

std::vector<ModuleName> Program::module_names() const {
  std::vector<ModuleName> names;
  names.reserve(asts_.size());
  for (const auto& [name, tree] : asts_) names.push_back(name);
  return names;
}

}  // namespace program
