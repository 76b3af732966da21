#include "ir/inliner.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "ir/ast.hpp"

namespace ir {

document::DocumentRange standalone_range(std::string_view text) {
  // A handful of fixed texts; the servers render from several threads.
  static std::mutex mutex;
  static std::map<std::string, document::DocumentInfoPtr, std::less<>> made;
  std::lock_guard lock(mutex);
  auto found = made.find(text);
  if (found == made.end()) {
    found = made.emplace(std::string(text), document::DocumentInfo::create(std::string(text))).first;
  }
  return document::DocumentRange::whole(found->second);
}

}  // namespace ir

namespace ir::inliner {

namespace {

using ir::InlinedAttribute;
using ir::InlinedAttributeValue;
using ir::InlinedNode;
using Expr = xel::TypedExpr<>;
using TypedAttributes = kiv::ast::Attributes<>;
using TypedDefinition = kiv::ast::ComponentDefinition<>;

/// The names in scope where an expression was written, to the names the
/// page binds them to.
using Names = std::map<std::string, xel::VarName, std::less<>>;

/// One component being expanded, and the use it was reached from: the
/// chain that finds a component including itself.
struct Use {
  const kiv::ModuleName* module;
  const TypedDefinition* definition;
  const Use* caller;
  /// The module's tables: what the definition's nodes typed to.
  const kiv::TypedModule* typed;

  std::string qualified_name() const {
    return module->text() + "/" + std::string(definition->tag_name.as_str());
  }
};

Expr string_literal(std::string value) { return Expr{Expr::StringLiteral{std::move(value)}, {}}; }

/// The state of inlining one entrypoint.
struct Page {
  const TypedModules& modules;
  std::string entrypoint_name;
  /// Every name the page binds so far (the entrypoint's parameters
  /// included): a new binding never shadows one, so nothing is captured.
  std::unordered_set<std::string> bound;
  std::uint64_t counter = 0;
  std::size_t depth = 0;
  const Names* names = nullptr;
  const Use* use = nullptr;
  /// The page's size so far, against the budget.
  PageBudget budget{};
  std::size_t nodes = 0;
  std::size_t text_bytes = 0;
  /// The bytes of the literal texts copied into the page's expressions
  /// since the last `grow`, which counts them as text.
  std::size_t literal_bytes = 0;
  /// Operands and operators of the expressions copied into the page.
  std::size_t operands = 0;
  /// How often each component has been used on the page, to name the one
  /// whose uses multiply when the page outgrows the budget.
  std::unordered_map<const TypedDefinition*, std::pair<const kiv::ModuleName*, std::size_t>> uses;
};

/// The children given at a use, with the names and the chain of uses of
/// the template that wrote them.
struct Slot {
  std::span<const TypedNode> nodes;
  const Names* names;
  const Use* use;
};

/// `inline_node` of each node the checker typed, concatenated; the nodes
/// belong to the module of the page's current use. `slot_content` (may be
/// null) is what a `slot-default` among the nodes stands for.
base::Result<std::vector<InlinedNode>> inline_nodes(Page& page, std::span<const TypedNode> nodes,
                                                      const Slot* slot_content);

/// The same, appended to `out`.
base::Result<void> inline_nodes_into(Page& page, std::span<const TypedNode> nodes, const Slot* slot_content,
                                     std::vector<InlinedNode>& out);

/// One template node as none, one or several inlined nodes, appended to
/// `out`.
base::Result<void> inline_node(Page& page, const TypedNode& node, const Slot* slot_content,
                               std::vector<InlinedNode>& out);

/// One component use: its parameter bindings around the wrapper element.
base::Result<InlinedNode> inline_component_reference(Page& page, const TypedNode::ComponentReference& reference);

/// A copy of an attribute of `module`'s tree, detached from it (its
/// expression unrenamed; an expression that did not type leaves the
/// attribute bare).
InlinedAttribute convert_attribute(const kiv::TypedModule& module, const kiv::ast::Attribute<>& attribute);

/// A name for a new binding of `var` that the page does not bind yet.
xel::VarName bind(Page& page, const xel::VarName& var) {
  if (page.bound.insert(var.text()).second) return var;
  std::string candidate;
  do {
    candidate = var.text() + "_" + std::to_string(++page.counter);
  } while (page.bound.contains(candidate));
  page.bound.insert(candidate);
  auto fresh = xel::VarName::create(candidate);
  if (!fresh) base::broken_invariant("a name followed by _ and digits is a valid name");
  return std::move(fresh).value();
}

/// The typed form of an expression of a node the checker kept, which it
/// always recorded.
const Expr& typed(const kiv::TypedModule& module, const xel::AnnotatedExpr& expression) {
  const Expr* found = module.expression(expression);
  if (found == nullptr) base::broken_invariant("a typed node's expression is typed");
  return *found;
}

/// Gives the variables of `expression`, copied into the page, the page's
/// names for them, counting its operands and operators.
void rename_in_place(Page& page, const Names& names, Expr& expression) {
  traverse_expr_mut(expression, [&](Expr& node) {
    ++page.operands;
    // Each use copies its arguments' literals: a text of a megabyte passed
    // at a use that doubles at every level would multiply unseen.
    if (const auto* literal = node.get_if<Expr::StringLiteral>()) page.literal_bytes += literal->value.size();
    if (auto* var = node.get_if<Expr::Var>()) {
      auto found = names.find(var->name.text());
      if (found != names.end()) var->name = found->second;
    }
  });
}

/// A copy of `expression` whose variables are the page's names for them.
Expr rename(Page& page, const Names& names, const Expr& expression) {
  Expr copy = expression;
  rename_in_place(page, names, copy);
  return copy;
}

/// One more level of nesting in the page, for the lifetime of the value;
/// `refused` says whether the page has grown too deep.
class Deeper {
 public:
  explicit Deeper(Page& page, std::size_t levels = 1) : page_(page), levels_(levels) {
    page_.depth += levels_;
  }
  std::optional<base::CommandError> refused() const {
    if (page_.depth <= max_page_depth) return std::nullopt;
    return base::CommandError("Entrypoint '" + page_.entrypoint_name + "' nests more than " +
                                std::to_string(max_page_depth) +
                                " levels deep once its components are inlined");
  }
  Deeper(const Deeper&) = delete;
  Deeper& operator=(const Deeper&) = delete;
  ~Deeper() { page_.depth -= levels_; }

 private:
  Page& page_;
  std::size_t levels_;
};

/// Counts `nodes` more nodes and `text_bytes` more bytes of text on the page,
/// with the literal texts copied since the last call; the refusal of a
/// page over the budget, if it now is.
std::optional<base::CommandError> grow(Page& page, std::size_t nodes, std::size_t text_bytes = 0) {
  text_bytes += std::exchange(page.literal_bytes, 0);
  page.nodes += nodes;
  page.text_bytes += text_bytes;
  if (page.budget.share != nullptr && !(*page.budget.share)(nodes, text_bytes)) {
    return base::CommandError(std::string(GIVEN_UP_MESSAGE));
  }
  if (page.nodes <= page.budget.nodes && page.text_bytes <= page.budget.text_bytes &&
      page.operands <= page.budget.operands) {
    return std::nullopt;
  }
  const std::pair<const TypedDefinition* const, std::pair<const kiv::ModuleName*, std::size_t>>* most = nullptr;
  for (const auto& entry : page.uses) {
    if (most == nullptr || entry.second.second > most->second.second ||
        (entry.second.second == most->second.second &&
         Use{entry.second.first, entry.first, nullptr, nullptr}.qualified_name() <
             Use{most->second.first, most->first, nullptr, nullptr}.qualified_name())) {
      most = &entry;
    }
  }
  std::string message = "Entrypoint '" + page.entrypoint_name + "' is too large once its components are inlined: " +
                        past_limit({page.budget.nodes, page.budget.text_bytes, page.budget.operands},
                                   {page.nodes, page.text_bytes, page.operands});
  if (most != nullptr) {
    message += "; component '" + Use{most->second.first, most->first, nullptr, nullptr}.qualified_name() + "' is used " +
               std::to_string(most->second.second) + " times";
  }
  return base::CommandError(message);
}

/// Makes `names` and `use` the page's scope for the lifetime of the value.
class InScope {
 public:
  InScope(Page& page, const Names* names, const Use* use)
      : page_(page), names_(page.names), use_(page.use) {
    page_.names = names;
    page_.use = use;
  }
  InScope(const InScope&) = delete;
  InScope& operator=(const InScope&) = delete;
  ~InScope() {
    page_.names = names_;
    page_.use = use_;
  }

 private:
  Page& page_;
  const Names* names_;
  const Use* use_;
};

/// An attribute's value as an expression in `names`, for joining "class"
/// values: a static text as a literal, no value as the empty literal.
Expr attribute_expression(Page& page, const kiv::TypedModule& module, const Names& names,
                          const kiv::ast::Attribute<>& attribute) {
  if (!attribute.value) return string_literal("");
  if (const auto* text = attribute.value->get_if<kiv::ast::AttributeValue<>::String>()) {
    return string_literal(std::string(text->range.as_str()));
  }
  const Expr* value =
      module.expression(attribute.value->get_if<kiv::ast::AttributeValue<>::Expression>()->expression);
  return value == nullptr ? string_literal("") : rename(page, names, *value);
}

/// `convert_attribute` with the expression read in `names`.
InlinedAttribute attribute_in(Page& page, const kiv::TypedModule& module, const Names& names,
                              const kiv::ast::Attribute<>& attribute) {
  InlinedAttribute result = convert_attribute(module, attribute);
  if (result.value) {
    if (auto* value = result.value->get_if<InlinedAttributeValue::Expression>()) {
      rename_in_place(page, names, value->expression);
    }
  }
  return result;
}

/// Enters every attribute of `attributes` into `out`, each replacing an
/// entry of the same name.
void enter_attributes(Page& page, ir::InlinedAttributes& out, const kiv::TypedModule& module, const Names& names,
                      const TypedAttributes& attributes) {
  for (const auto& [key, attribute] : attributes) {
    out.insert_or_assign(std::string(key.as_str()), attribute_in(page, module, names, attribute));
  }
}

/// The referenced definition and its module's tables.
base::Result<std::pair<const TypedDefinition*, const kiv::TypedModule*>> find_definition(
    const TypedNode::ComponentReference& reference, const TypedModules& modules) {
  if (!reference.definition_module) {
    return base::CommandError("Component reference should have module");
  }
  auto module = modules.find(*reference.definition_module);
  if (module == modules.end()) return base::CommandError("Component module should exist");
  const auto& definitions = module->second.tree->component_definitions;
  auto definition = std::find_if(definitions.begin(), definitions.end(), [&](const auto& d) {
    return d.tag_name.as_str() == reference.tag_name.as_str();
  });
  if (definition == definitions.end()) return base::CommandError("Component definition should exist");
  return std::pair{&*definition, &module->second};
}

/// The documents of the entrypoint's module and of every module whose
/// components the page uses, each once.
std::vector<document::DocumentInfoPtr> page_documents(const TypedModules& modules,
                                                      const kiv::ModuleName& entrypoint_module,
                                                      const Page& page) {
  std::vector<document::DocumentInfoPtr> documents;
  std::unordered_set<const document::DocumentInfo*> seen;
  auto keep = [&](const kiv::ModuleName& module) {
    const document::DocumentInfoPtr& document = modules.at(module).tree->document;
    if (document && seen.insert(document.get()).second) documents.push_back(document);
  };
  keep(entrypoint_module);
  for (const auto& [definition, use] : page.uses) keep(*use.first);
  return documents;
}

/// Refuses a use of `definition` inside its own expansion, naming the
/// components between.
base::Result<void> check_not_including_itself(const Use* use, const TypedDefinition& definition,
                                                const kiv::ModuleName& module) {
  std::vector<const Use*> chain;
  for (const Use* current = use; current != nullptr; current = current->caller) {
    if (current->definition != &definition) {
      chain.push_back(current);
      continue;
    }
    std::string message = "Component '" + Use{&module, &definition, nullptr, nullptr}.qualified_name() +
                          "' includes itself";
    for (auto through = chain.rbegin(); through != chain.rend(); ++through) {
      message += through == chain.rbegin() ? " through '" : ", '";
      message += (*through)->qualified_name() + "'";
    }
    return base::CommandError(std::move(message));
  }
  return {};
}

}  // namespace

std::vector<ir::InlinedEntrypoint> inline_entrypoints(const TypedModules& modules) {
  auto result = try_inline_entrypoints(modules);
  if (!result) base::broken_invariant(result.error().message());
  return std::move(result).value();
}

base::Result<std::vector<ir::InlinedEntrypoint>> try_inline_entrypoints(
    const TypedModules& modules, std::optional<std::string_view> only, PageBudget budget) {
  std::vector<ir::InlinedEntrypoint> entrypoints;
  auto inlined = try_inline_each(
      modules, [&](ir::InlinedEntrypoint entrypoint) { entrypoints.push_back(std::move(entrypoint)); }, only,
      budget);
  if (!inlined) return std::move(inlined).error();
  return entrypoints;
}

std::vector<EntrypointSource> entrypoint_sources(const TypedModules& modules, std::optional<std::string_view> only) {
  // Module names in order, so that the pages come out in the same order on
  // every run.
  std::vector<const kiv::ModuleName*> names;
  names.reserve(modules.size());
  for (const auto& entry : modules) names.push_back(&entry.first);
  std::sort(names.begin(), names.end(), [](const auto* a, const auto* b) { return *a < *b; });

  std::vector<EntrypointSource> sources;
  for (const kiv::ModuleName* name : names) {
    for (const TypedDefinition& definition : modules.at(*name).tree->component_definitions) {
      if (!definition.is_entrypoint) continue;
      if (only && definition.tag_name.as_str() != *only) continue;
      sources.push_back({name, &definition});
      if (only) return sources;
    }
  }
  return sources;
}

base::Result<ir::InlinedEntrypoint> try_inline_entrypoint(const TypedModules& modules, const EntrypointSource& source,
                                                          PageBudget budget, PageSize* size) {
  const kiv::ModuleName* name = source.module;
  const TypedDefinition& definition = *source.definition;
  const kiv::TypedModule& typed = modules.at(*name);
  ir::InlinedEntrypoint entrypoint{definition.tag_name, {}, {}, {}};
  Page page{modules, std::string(definition.tag_name.as_str()), {}, 0, 0, nullptr, nullptr, budget, 0, 0, 0, 0, {}};
  Names parameters;
  if (definition.params) {
    for (const xel::Parameter& parameter : definition.params->first) {
      entrypoint.parameters.push_back({parameter.var_name, parameter.var_type});
      page.bound.insert(parameter.var_name.text());
      parameters.insert_or_assign(parameter.var_name.text(), parameter.var_name);
    }
  }
  const Use root{name, &definition, nullptr, &typed};
  InScope scope(page, &parameters, &root);
  auto children = inline_nodes(page, definition.children, nullptr);
  if (!children) return std::move(children).error();
  // The expressions copied since the last node still count.
  if (auto refused = grow(page, 0)) return std::move(*refused);
  entrypoint.children = std::move(children).value();
  entrypoint.documents = page_documents(modules, *name, page);
  if (size != nullptr) *size = {page.nodes, page.text_bytes, page.operands};
  return entrypoint;
}

base::Result<void> try_inline_each(const TypedModules& modules,
                                   const std::function<void(ir::InlinedEntrypoint)>& take,
                                   std::optional<std::string_view> only, PageBudget budget) {
  for (const EntrypointSource& source : entrypoint_sources(modules, only)) {
    auto entrypoint = try_inline_entrypoint(modules, source, budget);
    if (!entrypoint) return std::move(entrypoint).error();
    take(std::move(entrypoint).value());
  }
  return {};
}

namespace {

base::Result<void> inline_nodes_into(Page& page, std::span<const TypedNode> nodes, const Slot* slot_content,
                                     std::vector<InlinedNode>& out) {
  for (const TypedNode& node : nodes) {
    // Left out as the checker could not type it (only in modules with errors).
    if (!page.use->typed->is_typed(node)) continue;
    if (auto inlined = inline_node(page, node, slot_content, out); !inlined) return std::move(inlined).error();
  }
  return {};
}

base::Result<std::vector<InlinedNode>> inline_nodes(Page& page, std::span<const TypedNode> nodes,
                                                      const Slot* slot_content) {
  std::vector<InlinedNode> result;
  if (auto inlined = inline_nodes_into(page, nodes, slot_content, result); !inlined) return std::move(inlined).error();
  return result;
}

/// The children of a node that nests one level deeper and counts `nodes`
/// nodes on the page, inlined in the page's scope; the refusal of a page
/// that this makes too deep or too large.
base::Result<std::vector<InlinedNode>> inline_nested(Page& page, std::span<const TypedNode> children,
                                                       const Slot* slot_content, std::size_t nodes) {
  Deeper deeper(page);
  if (auto refused = deeper.refused()) return std::move(*refused);
  if (auto refused = grow(page, nodes)) return std::move(*refused);
  return inline_nodes(page, children, slot_content);
}

base::Result<void> inline_node(Page& page, const TypedNode& node, const Slot* slot_content,
                               std::vector<InlinedNode>& result) {
  const Names& names = *page.names;
  const kiv::TypedModule& module = *page.use->typed;
  switch (node.node_kind()) {
    case kiv::NodeKind::Text:
      if (auto refused = grow(page, 1, node.get_if<TypedNode::Text>()->value().as_str().size())) {
        return std::move(*refused);
      }
      result.push_back(InlinedNode::Text{node.get_if<TypedNode::Text>()->value()});
      break;
    case kiv::NodeKind::TextExpression:
      if (auto refused = grow(page, 1)) return std::move(*refused);
      result.push_back(InlinedNode::TextExpression{
          rename(page, names, typed(module, node.get_if<TypedNode::TextExpression>()->expression))});
      break;
    case kiv::NodeKind::ComponentReference: {
      auto inlined = inline_component_reference(page, *node.get_if<TypedNode::ComponentReference>());
      if (!inlined) return std::move(inlined).error();
      result.push_back(std::move(inlined).value());
      break;
    }
    case kiv::NodeKind::SlotDefinition:
      // Slot content is read in the scope that wrote it and is inlined
      // without slot content of its own.
      if (slot_content) {
        InScope scope(page, slot_content->names, slot_content->use);
        return inline_nodes_into(page, slot_content->nodes, nullptr, result);
      }
      break;
    case kiv::NodeKind::If: {
      const auto& n = *node.get_if<TypedNode::If>();
      auto children = inline_nested(page, n.children, slot_content, 1);
      if (!children) return std::move(children).error();
      result.push_back(InlinedNode::If{rename(page, names, typed(module, n.condition)), std::move(children).value()});
      break;
    }
    case kiv::NodeKind::For: {
      const auto& n = *node.get_if<TypedNode::For>();
      Expr array = rename(page, names, typed(module, n.array_expr));
      xel::VarName var = bind(page, n.var_name);
      Names inner = names;
      inner.insert_or_assign(n.var_name.text(), var);
      InScope scope(page, &inner, page.use);
      auto children = inline_nested(page, n.children, slot_content, 1);
      if (!children) return std::move(children).error();
      result.push_back(InlinedNode::For{std::move(var), std::move(array), std::move(children).value()});
      break;
    }
    case kiv::NodeKind::Doctype: result.push_back(InlinedNode::Doctype{node.get_if<TypedNode::Doctype>()->value()}); break;
    case kiv::NodeKind::Html: {
      const auto& n = *node.get_if<TypedNode::Html>();
      auto children = inline_nested(page, n.children, slot_content, 1 + n.attributes.size());
      if (!children) return std::move(children).error();
      InlinedNode::Html html{n.tag_name, {}, std::move(children).value()};
      enter_attributes(page, html.attributes, module, names, n.attributes);
      result.push_back(std::move(html));
      break;
    }
    case kiv::NodeKind::Placeholder:
      return base::CommandError(std::string(PLACEHOLDER_MESSAGE));
  }
  return {};
}

base::Result<InlinedNode> inline_component_reference(Page& page, const TypedNode::ComponentReference& reference) {
  auto found = find_definition(reference, page.modules);
  if (!found) return std::move(found).error();
  const TypedDefinition& definition = *found.value().first;
  const kiv::TypedModule& definition_module = *found.value().second;
  const kiv::TypedModule& caller_module = *page.use->typed;
  const kiv::ModuleName& module = *reference.definition_module;
  const std::string& module_name = module.text();
  const std::string component_name(definition.tag_name.as_str());
  if (auto checked = check_not_including_itself(page.use, definition, module); !checked) return checked.error();
  const Names& caller_names = *page.names;

  // Every argument is read in the caller's scope, before any parameter is
  // bound; the parameters get names the page does not bind yet.
  const std::vector<xel::Parameter> no_parameters;
  const auto& parameters = definition.params ? definition.params->first : no_parameters;
  std::vector<Expr> values(parameters.size(), string_literal(""));
  // By name, in one pass: a component may have tens of thousands of
  // parameters. The first argument of a name wins.
  // Only the arguments the checker kept (those naming a parameter and
  // fitting it) count.
  std::unordered_map<std::string_view, const Expr*> arguments;
  if (reference.args) {
    arguments.reserve(reference.args->first.size());
    for (const auto& candidate : reference.args->first) {
      if (const Expr* value = caller_module.expression(candidate.var_expr)) {
        arguments.emplace(candidate.var_name.text(), value);
      }
    }
  }
  for (std::size_t i = parameters.size(); i-- > 0;) {
    auto found = arguments.find(parameters[i].var_name.text());
    const Expr* argument = found == arguments.end() ? nullptr : found->second;
    if (!argument) {
      return base::CommandError("Missing required parameter '" + parameters[i].var_name.text() +
                                  "' for component '" + component_name + "' in module '" + module_name +
                                  "'.");
    }
    values[i] = rename(page, caller_names, *argument);
  }
  Names component_names;
  std::vector<xel::VarName> bound;
  for (const xel::Parameter& parameter : parameters) {
    bound.push_back(bind(page, parameter.var_name));
    component_names.insert_or_assign(parameter.var_name.text(), bound.back());
  }

  document::DocumentRange tag_name =
      definition.as_attr ? *definition.as_attr : ir::standalone_range("div");

  // The use's attributes (read by the caller) win over the definition's
  // (read with its parameters), which win over the generated id; only
  // "class" is joined.
  ir::InlinedAttributes attributes;
  attributes.insert_or_assign(
      "data-kiv-id",
      InlinedAttribute{"data-kiv-id",
                       InlinedAttributeValue::String{module_name + "/" + component_name}});
  enter_attributes(page, attributes, definition_module, component_names, definition.attributes);
  for (const auto& [key, attribute] : reference.attributes) {
    std::string name(key.as_str());
    auto definition_class = definition.attributes.end();
    if (name == "class") {
      definition_class = std::find_if(definition.attributes.begin(), definition.attributes.end(),
                                      [](const auto& entry) { return entry.first.as_str() == "class"; });
    }
    if (definition_class != definition.attributes.end()) {
      Expr joined{Expr::StringConcat{
                      Expr{Expr::StringConcat{
                               attribute_expression(page, definition_module, component_names,
                                                    definition_class->second),
                               string_literal(" ")},
                           {}},
                      attribute_expression(page, caller_module, caller_names, attribute)},
                  {}};
      attributes.insert_or_assign(
          name, InlinedAttribute{name, InlinedAttributeValue::Expression{std::move(joined)}});
    } else {
      attributes.insert_or_assign(name, attribute_in(page, caller_module, caller_names, attribute));
    }
  }

  const Slot slot{reference.children, &caller_names, page.use};
  const Slot* slot_content =
      definition.has_slot && !reference.children.empty() ? &slot : nullptr;
  const Use use{&module, &definition, page.use, &definition_module};
  const std::size_t around = page.depth;
  Deeper deeper(page, parameters.size() + 1);
  if (auto refused = deeper.refused()) {
    // Each parameter binds one level around the component's element, so a
    // component whose parameters make more of the depth than the page
    // around the use is named as the cause.
    if (parameters.size() + 1 > around) {
      return base::CommandError(refused->message() + "; component '" + use.qualified_name() + "' has " +
                                  std::to_string(parameters.size()) + " parameters, each one level");
    }
    return std::move(*refused);
  }
  auto& used = page.uses[&definition];
  used.first = &module;
  ++used.second;
  if (auto refused = grow(page, parameters.size() + 1 + reference.attributes.size() + definition.attributes.size())) {
    return std::move(*refused);
  }
  std::vector<InlinedNode> body;
  {
    InScope scope(page, &component_names, &use);
    auto inlined = inline_nodes(page, definition.children, slot_content);
    if (!inlined) return std::move(inlined).error();
    body = std::move(inlined).value();
  }

  // The parameters bind around the wrapper, so that the definition's own
  // attributes see them; the first binds outermost.
  InlinedNode result = InlinedNode::Html{std::move(tag_name), std::move(attributes), std::move(body)};
  for (std::size_t i = parameters.size(); i-- > 0;) {
    std::vector<InlinedNode> children;
    children.push_back(std::move(result));
    result = InlinedNode::Let{std::move(bound[i]), std::move(values[i]), std::move(children)};
  }
  return result;
}

InlinedAttribute convert_attribute(const kiv::TypedModule& module, const kiv::ast::Attribute<>& attribute) {
  InlinedAttribute result{std::string(attribute.name.as_str()), std::nullopt};
  if (attribute.value) {
    if (const auto* text = attribute.value->get_if<kiv::ast::AttributeValue<>::String>()) {
      result.value = InlinedAttributeValue::String{std::string(text->range.as_str())};
    } else if (const Expr* value = module.expression(
                   attribute.value->get_if<kiv::ast::AttributeValue<>::Expression>()->expression)) {
      result.value = InlinedAttributeValue::Expression{*value};
    }
  }
  return result;
}

}  // namespace

}  // namespace ir::inliner

namespace ir {

std::string past_limit(const PageSize& limit, const PageSize& size) {
  if (size.nodes > limit.nodes) return "more than " + std::to_string(limit.nodes) + " nodes";
  if (size.text_bytes > limit.text_bytes) return "more than " + std::to_string(limit.text_bytes) + " bytes of text";
  return "more than " + std::to_string(limit.operands) + " operands and operators";
}

}  // namespace ir
