#include "ir/inliner.hpp"

#include <algorithm>
#include <utility>


namespace ir {

namespace {

using kiv::InlinedAttribute;
using kiv::InlinedAttributeValue;
using kiv::InlinedNode;
using Expr = xel::TypedExpr<>;
using TypedAttributes = kiv::ast::Attributes<Expr>;
using TypedDefinition = kiv::ast::ComponentDefinition<Expr>;

Expr string_literal(std::string value) { return Expr{Expr::StringLiteral{std::move(value)}, {}}; }

/// An attribute's value as an expression, for joining "class" values: a
/// static text as a literal, no value as the empty literal.
Expr attribute_expression(const kiv::ast::Attribute<Expr>& attribute) {
  if (!attribute.value) return string_literal("");
  if (const auto* text = attribute.value->get_if<kiv::ast::AttributeValue<Expr>::String>()) {
    return string_literal(std::string(text->range.as_str()));
  }
  return attribute.value->get_if<kiv::ast::AttributeValue<Expr>::Expression>()->expression;
}

/// Enters every attribute of `attributes` into `out`, each replacing an
/// entry of the same name.
void enter_attributes(kiv::InlinedAttributes& out, const TypedAttributes& attributes) {
  for (const auto& [key, attribute] : attributes) {
    out.insert_or_assign(std::string(key.as_str()), Inliner::convert_attribute(attribute));
  }
}

const TypedDefinition& find_definition(const TypedNode::ComponentReference& reference,
                                       const TypedModules& modules) {
  if (!reference.definition_module) {
    throw InlinerFailure("Component reference should have module");
  }
  auto module = modules.find(*reference.definition_module);
  if (module == modules.end()) throw InlinerFailure("Component module should exist");
  const auto& definitions = module->second.component_definitions;
  auto definition = std::find_if(definitions.begin(), definitions.end(), [&](const auto& d) {
    return d.tag_name.as_str() == reference.tag_name.as_str();
  });
  if (definition == definitions.end()) throw InlinerFailure("Component definition should exist");
  return *definition;
}

}  // namespace

std::vector<kiv::InlinedEntrypoint> Inliner::inline_entrypoints(TypedModules modules) {
  auto result = try_inline_entrypoints(std::move(modules));
  if (!result) common::broken_invariant(result.error().message());
  return std::move(result).value();
}

common::Result<std::vector<kiv::InlinedEntrypoint>> Inliner::try_inline_entrypoints(
    TypedModules modules) {
  // Module names in order, so that the pages come out in the same order on
  // every run.
  std::vector<const kiv::ModuleName*> names;
  names.reserve(modules.size());
  for (const auto& entry : modules) names.push_back(&entry.first);
  std::sort(names.begin(), names.end(), [](const auto* a, const auto* b) { return *a < *b; });

  std::vector<kiv::InlinedEntrypoint> entrypoints;
  try {
    for (const kiv::ModuleName* name : names) {
      for (const TypedDefinition& definition : modules.at(*name).component_definitions) {
        if (!definition.is_entrypoint) continue;
        kiv::InlinedEntrypoint entrypoint{definition.tag_name, {}, {}};
        entrypoint.children = inline_nodes(definition.children, nullptr, modules);
        if (definition.params) {
          for (const xel::Parameter& parameter : definition.params->first) {
            entrypoint.parameters.push_back({parameter.var_name, parameter.var_type});
          }
        }
        entrypoints.push_back(std::move(entrypoint));
      }
    }
  } catch (const InlinerFailure& failure) {
    return common::CommandError(failure.what());
  }
  return entrypoints;
}

std::vector<InlinedNode> Inliner::inline_nodes(std::span<const TypedNode> nodes,
                                               const std::vector<TypedNode>* slot_content,
                                               const TypedModules& modules) {
  std::vector<InlinedNode> result;
  for (const TypedNode& node : nodes) {
    for (InlinedNode& inlined : inline_node(node, slot_content, modules)) {
      result.push_back(std::move(inlined));
    }
  }
  return result;
}

std::vector<InlinedNode> Inliner::inline_node(const TypedNode& node,
                                              const std::vector<TypedNode>* slot_content,
                                              const TypedModules& modules) {
  std::vector<InlinedNode> result;
  switch (node.index()) {
    case 0:
      result.push_back(InlinedNode::Text{node.get_if<TypedNode::Text>()->value});
      break;
    case 1:
      result.push_back(
          InlinedNode::TextExpression{node.get_if<TypedNode::TextExpression>()->expression});
      break;
    case 2:
      result.push_back(
          inline_component_reference(*node.get_if<TypedNode::ComponentReference>(), modules));
      break;
    case 3:
      // Slot content is inlined without slot content of its own.
      if (slot_content) result = inline_nodes(*slot_content, nullptr, modules);
      break;
    case 4: {
      const auto& n = *node.get_if<TypedNode::If>();
      result.push_back(
          InlinedNode::If{n.condition, inline_nodes(n.children, slot_content, modules)});
      break;
    }
    case 5: {
      const auto& n = *node.get_if<TypedNode::For>();
      result.push_back(InlinedNode::For{n.var_name, n.array_expr,
                                        inline_nodes(n.children, slot_content, modules)});
      break;
    }
    case 6: result.push_back(InlinedNode::Doctype{node.get_if<TypedNode::Doctype>()->value}); break;
    case 7: {
      const auto& n = *node.get_if<TypedNode::Html>();
      InlinedNode::Html html{n.tag_name, {}, inline_nodes(n.children, slot_content, modules)};
      enter_attributes(html.attributes, n.attributes);
      result.push_back(std::move(html));
      break;
    }
    default: throw InlinerFailure("explicit panic");  // a placeholder
  }
  return result;
}

InlinedNode Inliner::inline_component_reference(const TypedNode::ComponentReference& reference,
                                                const TypedModules& modules) {
  const TypedDefinition& definition = find_definition(reference, modules);
  const std::string& module_name = reference.definition_module->text();
  const std::string component_name(definition.tag_name.as_str());

  document::DocumentRange tag_name =
      definition.as_attr ? *definition.as_attr : kiv::standalone_range("div");

  // The use's attributes win over the definition's, which win over the
  // generated id; only "class" is joined.
  kiv::InlinedAttributes attributes;
  attributes.insert_or_assign(
      "data-kiv-id",
      InlinedAttribute{"data-kiv-id",
                       InlinedAttributeValue::String{module_name + "/" + component_name}});
  enter_attributes(attributes, definition.attributes);
  for (const auto& [key, attribute] : reference.attributes) {
    std::string name(key.as_str());
    auto definition_class = definition.attributes.end();
    if (name == "class") {
      definition_class = std::find_if(definition.attributes.begin(), definition.attributes.end(),
                                      [](const auto& entry) { return entry.first.as_str() == "class"; });
    }
    if (definition_class != definition.attributes.end()) {
      Expr joined{Expr::StringConcat{
                      Expr{Expr::StringConcat{attribute_expression(definition_class->second),
                                              string_literal(" ")},
                           {}},
                      attribute_expression(attribute)},
                  {}};
      attributes.insert_or_assign(
          name, InlinedAttribute{name, InlinedAttributeValue::Expression{std::move(joined)}});
    } else {
      attributes.insert_or_assign(name, convert_attribute(attribute));
    }
  }

  const std::vector<TypedNode>* slot_content =
      definition.has_slot && !reference.children.empty() ? &reference.children : nullptr;
  std::vector<InlinedNode> body = inline_nodes(definition.children, slot_content, modules);

  // The first parameter binds outermost, whatever the order of arguments.
  if (definition.params) {
    const auto& parameters = definition.params->first;
    for (auto parameter = parameters.rbegin(); parameter != parameters.rend(); ++parameter) {
      const xel::Argument<Expr>* argument = nullptr;
      if (reference.args) {
        for (const auto& candidate : reference.args->first) {
          if (candidate.var_name == parameter->var_name) {
            argument = &candidate;
            break;
          }
        }
      }
      if (!argument) {
        throw InlinerFailure("Missing required parameter '" + parameter->var_name.text() +
                             "' for component '" + component_name + "' in module '" +
                             module_name + "'.");
      }
      std::vector<InlinedNode> wrapped;
      wrapped.push_back(InlinedNode::Let{parameter->var_name, argument->var_expr, std::move(body)});
      body = std::move(wrapped);
    }
  }
  return InlinedNode::Html{std::move(tag_name), std::move(attributes), std::move(body)};
}

InlinedAttribute Inliner::convert_attribute(const kiv::ast::Attribute<Expr>& attribute) {
  InlinedAttribute result{std::string(attribute.name.as_str()), std::nullopt};
  if (attribute.value) {
    if (const auto* text = attribute.value->get_if<kiv::ast::AttributeValue<Expr>::String>()) {
      result.value = InlinedAttributeValue::String{std::string(text->range.as_str())};
    } else {
      result.value = InlinedAttributeValue::Expression{
          attribute.value->get_if<kiv::ast::AttributeValue<Expr>::Expression>()->expression};
    }
  }
  return result;
}

}  // namespace ir
