#include "kiv/type_error.hpp"

#include "xel/parser.hpp"

namespace kiv {

namespace {

std::string text(const document::DocumentRange& range) { return std::string(range.as_str()); }

}  // namespace

TypeError TypeError::import_cycle(std::string_view importer, std::string_view imported,
                                  const std::vector<std::string>& cycle, DocumentRange range) {
  std::string loop;
  if (!cycle.empty()) {
    for (const std::string& name : cycle) {
      loop += name;
      loop += " → ";
    }
    loop += cycle.front();
  }
  return ImportCycle{std::string(importer), std::string(imported), std::move(loop),
                     std::move(range)};
}

TypeError TypeError::missing_arguments(const std::vector<xel::Parameter>& parameters,
                                       DocumentRange range) {
  std::string names;
  for (const xel::Parameter& parameter : parameters) {
    if (!names.empty()) names += ", ";
    names += parameter.var_name.text();
  }
  return MissingArguments{std::move(names), std::move(range)};
}

const document::DocumentRange& TypeError::range() const {
  return std::visit(
      [](const auto& kind) -> const DocumentRange& {
        if constexpr (std::is_same_v<std::decay_t<decltype(kind)>, ExpressionError>) {
          return kind.error.range();
        } else {
          return kind.range;
        }
      },
      kind_);
}

std::string TypeError::message() const {
  struct Message {
    std::string operator()(const UndefinedComponent& e) const {
      return "Component " + text(e.range) + " is not defined";
    }
    std::string operator()(const UndeclaredComponent& e) const {
      return "Module " + text(e.module_name) + " does not declare a component named " +
             text(e.range);
    }
    std::string operator()(const UndefinedModule& e) const {
      return "Module " + e.module_name + " is not defined";
    }
    std::string operator()(const UnusedVariable& e) const {
      return "Unused variable " + text(e.range);
    }
    std::string operator()(const VariableIsAlreadyDefined& e) const {
      return "Variable " + e.name + " is already defined";
    }
    std::string operator()(const UndefinedSlot& e) const {
      return "Component " + e.component_name + " does not have a slot-default";
    }
    std::string operator()(const ImportCycle& e) const {
      return "Import cycle: " + e.importer + " imports from " + e.imported +
             " which creates a dependency cycle: " + e.cycle;
    }
    std::string operator()(const ExpectedBooleanCondition& e) const {
      return "Expected boolean condition, got " + e.found;
    }
    std::string operator()(const MissingRequiredParameter& e) const {
      return "Missing required parameter '" + e.name + "'";
    }
    std::string operator()(const MissingArguments& e) const {
      return "Component requires arguments: " + e.names;
    }
    std::string operator()(const UnexpectedArguments&) const {
      return "Component does not accept arguments";
    }
    std::string operator()(const UnexpectedArgument& e) const {
      return "Unexpected argument '" + e.name + "'";
    }
    std::string operator()(const ArgumentIsIncompatible& e) const {
      return "Argument '" + text(e.arg_name) + "' of type " + e.found.to_string() +
             " is incompatible with expected type " + e.expected.to_string();
    }
    std::string operator()(const ExpectedStringAttribute& e) const {
      return "Expected string attribute, got " + e.found;
    }
    std::string operator()(const CannotIterateEmptyArray&) const {
      return "Cannot iterate over an empty array with unknown element type";
    }
    std::string operator()(const CannotIterateOver& e) const {
      return "Can not iterate over " + e.found;
    }
    std::string operator()(const ExpectedStringExpression& e) const {
      return "Expected string for text expression, got " + e.found.to_string();
    }
    std::string operator()(const DuplicateEntrypoint& e) const {
      return "Duplicate entrypoint: component '" + e.component_name + "' in module '" +
             e.module_name + "' is already defined as an entrypoint in module '" +
             e.previous_module + "'";
    }
    std::string operator()(const ExpressionError& e) const { return e.error.message(); }
  };
  return std::visit(Message{}, kind_);
}

}  // namespace kiv
