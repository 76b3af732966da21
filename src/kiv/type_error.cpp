#include "kiv/type_error.hpp"

#include "xel/parser.hpp"

namespace kiv {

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

document::Diagnostic TypeError::diagnostic() const {
  using K = document::DiagnosticKind;
  using document::diagnose;
  using document::Diagnostic;
  struct Visitor {
    Diagnostic operator()(const UndefinedComponent& e) const {
      return diagnose<K::UndefinedComponent>(e.range, e.range.as_str());
    }
    Diagnostic operator()(const UndeclaredComponent& e) const {
      return diagnose<K::UndeclaredComponent>(e.range, e.module_name.as_str(), e.range.as_str());
    }
    Diagnostic operator()(const UndefinedModule& e) const {
      return diagnose<K::UndefinedModule>(e.range, e.module_name);
    }
    Diagnostic operator()(const UnusedVariable& e) const {
      return diagnose<K::UnusedVariable>(e.range, e.range.as_str());
    }
    Diagnostic operator()(const VariableIsAlreadyDefined& e) const {
      return diagnose<K::VariableIsAlreadyDefined>(e.range, e.name);
    }
    Diagnostic operator()(const UndefinedSlot& e) const {
      return diagnose<K::UndefinedSlot>(e.range, e.component_name);
    }
    Diagnostic operator()(const ImportCycle& e) const {
      return diagnose<K::ImportCycle>(e.range, e.importer, e.imported, e.cycle);
    }
    Diagnostic operator()(const ExpectedBooleanCondition& e) const {
      return diagnose<K::ExpectedBooleanCondition>(e.range, e.found);
    }
    Diagnostic operator()(const MissingRequiredParameter& e) const {
      return diagnose<K::MissingRequiredParameter>(e.range, e.name);
    }
    Diagnostic operator()(const MissingArguments& e) const {
      return diagnose<K::MissingArguments>(e.range, e.names);
    }
    Diagnostic operator()(const UnexpectedArguments& e) const {
      return diagnose<K::UnexpectedArguments>(e.range);
    }
    Diagnostic operator()(const UnexpectedArgument& e) const {
      return diagnose<K::UnexpectedArgument>(e.range, e.name);
    }
    Diagnostic operator()(const ArgumentIsIncompatible& e) const {
      return diagnose<K::ArgumentIsIncompatible>(e.range, e.arg_name.as_str(), e.found.to_string(),
                                                 e.expected.to_string());
    }
    Diagnostic operator()(const ExpectedStringAttribute& e) const {
      return diagnose<K::ExpectedStringAttribute>(e.range, e.found);
    }
    Diagnostic operator()(const CannotIterateEmptyArray& e) const {
      return diagnose<K::CannotIterateEmptyArray>(e.range);
    }
    Diagnostic operator()(const CannotIterateOver& e) const {
      return diagnose<K::CannotIterateOver>(e.range, e.found);
    }
    Diagnostic operator()(const ExpectedStringExpression& e) const {
      return diagnose<K::ExpectedStringExpression>(e.range, e.found.to_string());
    }
    Diagnostic operator()(const DuplicateEntrypoint& e) const {
      return diagnose<K::DuplicateEntrypoint>(e.range, e.component_name, e.module_name,
                                              e.previous_module);
    }
    Diagnostic operator()(const ExpressionError& e) const { return e.error.diagnostic(); }
  };
  return std::visit(Visitor{}, kind_);
}

std::string TypeError::message() const { return diagnostic().message; }

}  // namespace kiv
