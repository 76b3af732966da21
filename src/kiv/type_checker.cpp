#include "kiv/type_checker.hpp"

#include "base/parallel.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace kiv {

namespace {

/// Fewer modules than this per thread check faster on the caller's alone.
constexpr std::size_t modules_per_check_thread = 8;

using xel::Type;
using Errors = base::ErrorCollector<TypeError>;
using Annotations = std::vector<TypeAnnotation>;
using TypeEnvironment = base::Environment<Type>;

std::string text(const document::DocumentRange& range) { return std::string(range.as_str()); }

/// What the modules that a module's component references name offer, as
/// the search by name finds it. The entries of other modules stay as they
/// are while a module is checked, so each is searched once; the module's
/// own entry, made when its first component is recorded, is the checker's.
class ModuleLookup {
 public:
  /// `cycle`, when given, holds what the modules of the import cycle being
  /// checked offer now; it stands before the recorded results.
  ModuleLookup(const ModuleTypeInformationMap& type_information, const ModuleTypeInformationMap* cycle,
               const ModuleName& own, ModuleTypeInformation* const& own_information)
      : type_information_(type_information), cycle_(cycle), own_(own), own_information_(own_information) {}

  const ModuleTypeInformation* find(const ModuleName& module) {
    if (module == own_) return own_information_;
    for (const auto& [name, information] : found_) {
      if (*name == module) return information;
    }
    const ModuleTypeInformation* information = search(module);
    found_.emplace_back(&module, information);
    return information;
  }

 private:
  const ModuleTypeInformation* search(const ModuleName& module) const {
    if (cycle_ != nullptr) {
      auto member = cycle_->find(module);
      if (member != cycle_->end()) return &member->second;
    }
    auto found = type_information_.find(module);
    return found == type_information_.end() ? nullptr : &found->second;
  }

  const ModuleTypeInformationMap& type_information_;
  const ModuleTypeInformationMap* cycle_;
  const ModuleName& own_;
  ModuleTypeInformation* const& own_information_;
  // A module's references name a handful of modules.
  std::vector<std::pair<const ModuleName*, const ModuleTypeInformation*>> found_;
};

/// Types the nodes of one module, recording each typed expression and each
/// node it cannot type in the module's tables.
struct NodeChecker {
  ModuleLookup& imported;
  TypeEnvironment& environment;
  Annotations& annotations;
  Errors& errors;
  /// The module's typed expressions, in walk order.
  std::vector<std::pair<const xel::AnnotatedExpr*, std::uint32_t>>& typed_expressions;
  TypedModule& typed;

  using Parsed = Node<>;

  /// An expression's type, and where the annotations of the variables it
  /// read begin in the module's list.
  struct Checked {
    Type type;
    std::uint32_t variables;
  };

  /// Types `expr`, reporting a failure as `TypeError::ExpressionError`.
  std::optional<Checked> type_expression(const xel::AnnotatedExpr& expr) {
    const auto variables = static_cast<std::uint32_t>(annotations.size());
    auto result = xel::type_checker::check_expr(expr, environment, annotations);
    if (!result) {
      errors.push(TypeError::ExpressionError{std::move(result).error()});
      return std::nullopt;
    }
    return Checked{std::move(result).value(), variables};
  }

  /// Keeps `expr` as typed.
  void record(const xel::AnnotatedExpr& expr, const Checked& checked) {
    typed_expressions.emplace_back(&expr, checked.variables);
  }
  void drop(const Parsed& node) { typed.untyped.insert(&node); }

  void children(std::span<const Parsed> nodes) {
    for (const Parsed& node : nodes) check(node);
  }

  /// Types the attribute values; a value whose expression fails to type is
  /// left unrecorded, which later stages read as a bare attribute.
  void attributes(const ast::Attributes<>& parsed) {
    for (const auto& [key, attribute] : parsed) {
      if (!attribute.value) continue;
      const auto* value = attribute.value->template get_if<ast::AttributeValue<>::Expression>();
      if (value == nullptr) continue;
      if (std::optional<Checked> typed_expr = type_expression(value->expression)) {
        const Type& found = typed_expr->type;
        if (!found.is_subtype(Type::String{})) {
          errors.push(TypeError::ExpectedStringAttribute{found.to_string(), value->expression.annotation});
        }
        record(value->expression, *typed_expr);
      }
    }
  }

  void check(const Parsed& node) {
    node.visit([&](const auto& kind) { (*this)(node, kind); });
  }

  void operator()(const Parsed&, const Parsed::Text&) {}
  void operator()(const Parsed&, const Parsed::Doctype&) {}
  void operator()(const Parsed&, const Parsed::SlotDefinition&) {}

  void operator()(const Parsed& self, const Parsed::TextExpression& node) {
    std::optional<Checked> value = type_expression(node.expression);
    if (!value) return drop(self);
    const Type& found = value->type;
    if (!found.is_subtype(Type::String{}) && !found.is_subtype(Type::TrustedHTML{})) {
      errors.push(TypeError::ExpectedStringExpression{found, node.range});
    }
    record(node.expression, *value);
  }

  void operator()(const Parsed&, const Parsed::Html& node) {
    attributes(node.attributes);
    children(node.children);
  }

  void operator()(const Parsed&, const Parsed::Placeholder& node) { children(node.children); }

  void operator()(const Parsed& self, const Parsed::If& node) {
    children(node.children);
    std::optional<Checked> condition = type_expression(node.condition);
    if (!condition) return drop(self);
    const Type& found = condition->type;
    if (!found.is_subtype(Type::Bool{})) {
      errors.push(TypeError::ExpectedBooleanCondition{found.to_string(), node.condition.annotation});
    }
    record(node.condition, *condition);
  }

  void operator()(const Parsed& self, const Parsed::For& node) {
    std::optional<Checked> array = type_expression(node.array_expr);
    if (!array) return drop(self);
    const Type& found = array->type;
    const document::DocumentRange& array_range = node.array_expr.annotation;
    const auto* array_type = found.get_if<Type::Array>();
    if (array_type == nullptr) {
      errors.push(TypeError::CannotIterateOver{found.to_string(), array_range});
      return drop(self);
    }
    if (!array_type->element) {
      errors.push(TypeError::CannotIterateEmptyArray{array_range});
      return drop(self);
    }
    const Type& element = **array_type->element;
    if (!environment.push(node.var_name.text(), element)) {
      errors.push(TypeError::VariableIsAlreadyDefined{node.var_name.text(), node.var_name_range});
      children(node.children);
    } else {
      annotations.push_back(TypeAnnotation{element, node.var_name_range, node.var_name_range});
      children(node.children);
      if (!environment.pop().accessed) {
        errors.push(TypeError::UnusedVariable{node.var_name_range});
      }
    }
    record(node.array_expr, *array);
  }

  void operator()(const Parsed& self, const Parsed::ComponentReference& node) {
    attributes(node.attributes);
    children(node.children);

    const ModuleTypeInformation* module =
        node.definition_module ? imported.find(*node.definition_module) : nullptr;
    if (module == nullptr) {
      errors.push(TypeError::UndefinedComponent{node.tag_name});
      return drop(self);
    }

    const std::string_view name = node.tag_name.as_str();
    auto entry = module->components.find(name);
    const ComponentTypeInformation* component =
        entry == module->components.end() ? nullptr : &entry->second;

    if (!node.children.empty() && (component == nullptr || !component->has_slot)) {
      errors.push(TypeError::UndefinedSlot{std::string(name), node.tag_name});
    }

    if (component == nullptr || !component->parameters) {
      if (node.args) errors.push(TypeError::UnexpectedArguments{node.args->second});
    } else if (!node.args) {
      errors.push(TypeError::missing_arguments(*component->parameters, node.tag_name));
    } else {
      arguments(*component->parameters, *node.args);
    }
  }

  /// Matches the written arguments against the declared parameters; records
  /// the arguments that name a parameter and whose value fits it.
  void arguments(const std::vector<xel::Parameter>& parameters,
                 const std::pair<std::vector<xel::Argument<>>, document::DocumentRange>& written) {
    const auto& args = written.first;
    const auto& args_range = written.second;
    // Short lists (the usual case) are searched in place; long ones by name,
    // so that matching stays linear in the number of parameters and
    // arguments. The first parameter of a name wins.
    constexpr std::size_t kShortList = 16;
    const bool short_lists = parameters.size() < kShortList && args.size() < kShortList;
    std::unordered_set<std::string_view> given;
    std::unordered_map<std::string_view, const xel::Parameter*> by_name;
    if (!short_lists) {
      for (const xel::Argument<>& arg : args) given.insert(arg.var_name.text());
      for (const xel::Parameter& parameter : parameters) by_name.try_emplace(parameter.var_name.text(), &parameter);
    }
    auto is_given = [&](const std::string& name) {
      if (!short_lists) return given.contains(name);
      return std::any_of(args.begin(), args.end(),
                         [&](const xel::Argument<>& arg) { return arg.var_name.text() == name; });
    };
    auto parameter_named = [&](const std::string& name) -> const xel::Parameter* {
      if (!short_lists) {
        auto found = by_name.find(name);
        return found == by_name.end() ? nullptr : found->second;
      }
      auto found = std::find_if(parameters.begin(), parameters.end(),
                                [&](const xel::Parameter& parameter) { return parameter.var_name.text() == name; });
      return found == parameters.end() ? nullptr : &*found;
    };
    for (const xel::Parameter& parameter : parameters) {
      if (!is_given(parameter.var_name.text())) {
        errors.push(TypeError::MissingRequiredParameter{parameter.var_name.text(), args_range});
      }
    }
    for (const xel::Argument<>& arg : args) {
      const xel::Parameter* parameter = parameter_named(arg.var_name.text());
      if (parameter == nullptr) {
        errors.push(TypeError::UnexpectedArgument{arg.var_name.text(), arg.var_name_range});
        continue;
      }
      std::optional<Checked> value = type_expression(arg.var_expr);
      if (!value) continue;
      const Type& found = value->type;
      const document::DocumentRange& value_range = arg.var_expr.annotation;
      if (!found.is_subtype(parameter->var_type)) {
        errors.push(TypeError::ArgumentIsIncompatible{parameter->var_type, found,
                                                      arg.var_name_range, value_range});
        continue;
      }
      annotations.push_back(TypeAnnotation{found, arg.var_name_range, value_range});
      record(arg.var_expr, *value);
    }
  }
};

}  // namespace

const TypedExpr* TypedModule::expression(const xel::AnnotatedExpr& expression) const {
  // Only later stages look expressions up, and only in the modules they
  // reach: the check itself neither sorts nor builds.
  std::call_once(built_->once, [this] {
    built_->expressions.reserve(typed_expressions.size());
    built_->by_address.reserve(typed_expressions.size());
    for (const auto& [typed, variables] : typed_expressions) {
      built_->by_address.emplace_back(typed, static_cast<std::uint32_t>(built_->expressions.size()));
      built_->expressions.push_back(xel::type_checker::build_typed_expr(*typed, annotations.data() + variables));
    }
    std::sort(built_->by_address.begin(), built_->by_address.end());
  });
  const auto& by_address = built_->by_address;
  auto found = std::lower_bound(by_address.begin(), by_address.end(), &expression,
                                [](const auto& entry, const xel::AnnotatedExpr* key) { return entry.first < key; });
  if (found == by_address.end() || found->first != &expression) return nullptr;
  return &built_->expressions[found->second];
}

namespace {

/// What importers see of one definition.
ComponentTypeInformation component_information(const ComponentDefinition<>& definition) {
  ComponentTypeInformation information;
  if (definition.params) information.parameters = &definition.params->first;
  information.has_slot = definition.has_slot;
  information.is_entrypoint = definition.is_entrypoint;
  return information;
}

}  // namespace

void TypeChecker::typecheck(const std::vector<std::shared_ptr<const ast::Ast<>>>& group) {
  // The modules of an import cycle read each other's components as their
  // texts define them now, whichever is checked first and whatever was
  // recorded before: checking the cycle at once, or after some of its
  // modules were checked alone, gives one result.
  ModuleTypeInformationMap cycle;
  if (group.size() > 1) {
    for (const auto& member : group) {
      ModuleTypeInformation information;
      for (const ComponentDefinition<>& definition : member->component_definitions) {
        information.components.insert_or_assign(text(definition.tag_name), component_information(definition));
      }
      // A module defining nothing has no entry, as in the recorded results.
      if (!information.components.empty()) cycle.insert_or_assign(member->name, std::move(information));
    }
  }
  for (const auto& module : group) {
    ModuleCheck check = check_module(module, group, group.size() > 1 ? &cycle : nullptr);
    commit(check);
  }
}

void TypeChecker::forget_module(const ModuleName& module) {
  type_errors_.erase(module);
  typed_asts_.erase(module);
  checked_with_.erase(module);
  // Importers that saw a version of it see none now, which differs from
  // any they saw, and check again when it is back.
  interface_versions_.erase(module);
}

void TypeChecker::add_entrypoint_names(const ast::Ast<>& module, std::vector<std::string_view>& names) const {
  for (const ComponentDefinition<>& definition : module.component_definitions) {
    if (definition.is_entrypoint) names.push_back(definition.tag_name.as_str());
  }
  auto recorded = module_type_information_.find(module.name);
  if (recorded == module_type_information_.end()) return;
  for (const auto& [name, component] : recorded->second.components) {
    if (component.is_entrypoint) names.push_back(name);
  }
}

std::vector<std::vector<std::size_t>> TypeChecker::check_steps(
    const std::vector<std::vector<std::shared_ptr<const ast::Ast<>>>>& groups) const {
  // Each group gets a step after every step it must follow: those of the
  // last checks of the modules it imports and of its own modules, those of
  // earlier checks that read its modules' entries (they must not see what
  // this check records), and those of earlier checks of modules that define
  // or defined an entrypoint of a name it does: which of two entrypoints of
  // one name reports the other follows the order given. An import cycle,
  // whose modules read each other as they are checked, has a step of its
  // own after all earlier ones.
  // Keyed by names that live in the groups' trees and the recorded tables,
  // which stay put until the checks are recorded.
  std::unordered_map<std::string_view, std::size_t> last_check, last_read, last_entrypoint;
  std::vector<std::vector<std::size_t>> steps;
  std::size_t floor = 0;
  std::vector<std::string_view> names;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const auto& group = groups[g];
    std::size_t after = floor;
    auto at_least = [&](const auto& table, std::string_view name) {
      auto found = table.find(name);
      if (found != table.end()) after = std::max(after, found->second);
    };
    names.clear();
    for (const auto& member : group) {
      at_least(last_check, member->name.text());
      at_least(last_read, member->name.text());
      for (const Import& import : member->imports) at_least(last_check, import.module_name.text());
      add_entrypoint_names(*member, names);
    }
    for (std::string_view name : names) at_least(last_entrypoint, name);
    const bool cycle = group.size() != 1;
    const std::size_t step = cycle ? steps.size() : after + 1;
    for (const auto& member : group) {
      last_check.insert_or_assign(member->name.text(), step);
      for (const Import& import : member->imports) {
        auto [read, added] = last_read.try_emplace(import.module_name.text(), step);
        if (!added) read->second = std::max(read->second, step);
      }
    }
    for (std::string_view name : names) last_entrypoint.insert_or_assign(name, step);
    if (cycle) floor = step;
    if (steps.size() <= step) steps.resize(step + 1);
    steps[step].push_back(g);
  }
  return steps;
}

void TypeChecker::typecheck_all(const std::vector<std::vector<std::shared_ptr<const ast::Ast<>>>>& groups) {
  // Per step, the groups are checked on every core, then recorded in the
  // order given, and the results they replace are freed on every core; a
  // cycle is alone in its step.
  std::vector<std::optional<ModuleCheck>> checks;
  for (const std::vector<std::size_t>& step : check_steps(groups)) {
    if (step.size() == 1 && groups[step.front()].size() != 1) {
      typecheck(groups[step.front()]);
      continue;
    }
    checks.clear();
    checks.resize(step.size());
    base::parallel_for(step.size(), modules_per_check_thread, [&](std::size_t i) {
      const auto& group = groups[step[i]];
      checks[i].emplace(check_module(group.front(), group, nullptr));
    });
    for (std::optional<ModuleCheck>& check : checks) commit(*check);
    base::parallel_for(checks.size(), modules_per_check_thread, [&](std::size_t i) { checks[i].reset(); });
  }
}

namespace {

/// What importers see of a component: the parameters' names and types in
/// order (not where they are written), the slot and the entrypoint mark.
bool same_for_importers(const ComponentTypeInformation& a, const ComponentTypeInformation& b) {
  if (a.has_slot != b.has_slot || a.is_entrypoint != b.is_entrypoint) return false;
  if ((a.parameters == nullptr) != (b.parameters == nullptr)) return false;
  if (!a.parameters) return true;
  return std::equal(a.parameters->begin(), a.parameters->end(), b.parameters->begin(), b.parameters->end(),
                    [](const xel::Parameter& x, const xel::Parameter& y) {
                      return x.var_name.text() == y.var_name.text() && x.var_type == y.var_type;
                    });
}

bool same_for_importers(const ComponentTable& a,
                        const ComponentTable& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [name, component] : a) {
    auto other = b.find(name);
    if (other == b.end() || !same_for_importers(component, other->second)) return false;
  }
  return true;
}

/// The entrypoint names of `a` that `b` does not mark as entrypoints.
std::vector<std::string> entrypoints_missing_from(const ComponentTable& a,
                                                  const ComponentTable& b) {
  std::vector<std::string> names;
  for (const auto& [name, component] : a) {
    if (!component.is_entrypoint) continue;
    auto other = b.find(name);
    if (other == b.end() || !other->second.is_entrypoint) names.push_back(name);
  }
  return names;
}

}  // namespace

std::vector<std::uint64_t> TypeChecker::import_versions(const ast::Ast<>& module) const {
  std::vector<std::uint64_t> versions;
  versions.reserve(module.imports.size());
  for (const Import& import : module.imports) {
    auto version = interface_versions_.find(import.module_name);
    versions.push_back(version == interface_versions_.end() ? 0 : version->second);
  }
  return versions;
}

std::vector<std::pair<std::string, std::uint64_t>> TypeChecker::entrypoint_versions(const ast::Ast<>& module) const {
  std::vector<std::pair<std::string, std::uint64_t>> versions;
  for (const ComponentDefinition<>& definition : module.component_definitions) {
    if (!definition.is_entrypoint) continue;
    std::string name(definition.tag_name.as_str());
    auto version = entrypoint_name_versions_.find(name);
    versions.emplace_back(std::move(name), version == entrypoint_name_versions_.end() ? 0 : version->second);
  }
  return versions;
}

std::vector<ModuleName> TypeChecker::take_stale_entrypoint_holders() {
  std::vector<ModuleName> stale;
  std::unordered_set<ModuleName> listed;
  for (const std::string& name : std::exchange(changed_entrypoint_names_, {})) {
    auto holders = entrypoint_modules_.find(name);
    if (holders == entrypoint_modules_.end()) continue;
    auto version = entrypoint_name_versions_.find(name);
    const std::uint64_t now = version == entrypoint_name_versions_.end() ? 0 : version->second;
    for (const ModuleName& holder : holders->second) {
      auto last = checked_with_.find(holder);
      if (last == checked_with_.end() || !last->second.alone) continue;
      const auto& seen = last->second.entrypoint_versions;
      const bool outdated = std::any_of(seen.begin(), seen.end(), [&](const auto& entry) {
        return entry.first == name && entry.second != now;
      });
      if (outdated && listed.insert(holder).second) stale.push_back(holder);
    }
  }
  return stale;
}

bool TypeChecker::unchanged_since_last_check(const ast::Ast<>& module, bool alone,
                                             const std::vector<std::uint64_t>& versions) const {
  if (!alone || !module.document) return false;
  auto typed = typed_asts_.find(module.name);
  auto last = checked_with_.find(module.name);
  if (typed == typed_asts_.end() || last == checked_with_.end()) return false;
  // A document is made for each reading of a text, so the same document
  // means the same tree.
  if (typed->second.tree->document != module.document || !last->second.alone) return false;
  return last->second.import_versions == versions && last->second.entrypoint_versions == entrypoint_versions(module);
}

TypeChecker::ModuleCheck TypeChecker::check_module(const std::shared_ptr<const ast::Ast<>>& tree,
                                                  const std::vector<std::shared_ptr<const ast::Ast<>>>& group,
                                                  const ModuleTypeInformationMap* cycle) const {
  const ast::Ast<>& module = *tree;
  ModuleCheck check;
  check.tree = tree;
  check.alone = group.size() == 1;
  check.import_versions = import_versions(module);
  if (unchanged_since_last_check(module, check.alone, check.import_versions)) {
    check.unchanged = true;
    return check;
  }

  // What a check appends to, kept for the next check on this thread: the
  // module's own lists are then made at their final size.
  thread_local Annotations annotations;
  thread_local std::vector<std::pair<const xel::AnnotatedExpr*, std::uint32_t>> typed_expressions;
  annotations.clear();
  typed_expressions.clear();
  Errors& errors = check.errors;

  // Checked against what the previous check recorded (a module may import
  // itself).
  for (const Import& import : module.imports) {
    auto imported = module_type_information_.find(import.module_name);
    if (imported == module_type_information_.end()) {
      errors.push(TypeError::UndefinedModule{import.module_name.text(), import.from_path});
    } else if (!imported->second.components.contains(import.component_name.as_str())) {
      errors.push(TypeError::UndeclaredComponent{import.from_path, import.component_name});
    }
  }

  // From here on the module's components are recorded afresh, so a
  // component deleted from its text no longer satisfies references. The
  // module's own entry stands for them from its first component on, or
  // from the start when it had one.
  ModuleTypeInformation* own_information =
      module_type_information_.contains(module.name) ? &check.information : nullptr;

  TypeEnvironment environment;
  environment.push(std::string(kiv_mode_variable), Type::String{});

  TypedModule& typed = check.typed;
  typed.tree = tree;
  // The parameters a definition binds; one list for all of them.
  std::vector<const xel::Parameter*> bound;
  ModuleLookup imported(module_type_information_, cycle, module.name, own_information);
  for (const ComponentDefinition<>& definition : module.component_definitions) {
    const std::string name = text(definition.tag_name);

    if (definition.is_entrypoint) {
      // The first other module, in name order, recording an entrypoint of
      // this name.
      auto holders = entrypoint_modules_.find(name);
      if (holders != entrypoint_modules_.end()) {
        for (const ModuleName& other : holders->second) {
          if (other == module.name) continue;
          errors.push(TypeError::DuplicateEntrypoint{name, module.name.text(), other.text(),
                                                     definition.tag_name});
          break;
        }
      }
    }

    bound.clear();
    if (definition.params) {
      for (const xel::Parameter& parameter : definition.params->first) {
        annotations.push_back(
            TypeAnnotation{parameter.var_type, parameter.var_name_range, parameter.var_name_range});
        if (environment.push(parameter.var_name.text(), parameter.var_type)) {
          bound.push_back(&parameter);
        } else {
          errors.push(TypeError::VariableIsAlreadyDefined{parameter.var_name.text(),
                                                         parameter.var_name_range});
        }
      }
    }

    NodeChecker checker{imported, environment, annotations, errors, typed_expressions, typed};
    checker.attributes(definition.attributes);
    checker.children(definition.children);

    for (auto parameter = bound.rbegin(); parameter != bound.rend(); ++parameter) {
      if (!environment.pop().accessed) errors.push(TypeError::UnusedVariable{(*parameter)->var_name_range});
    }

    check.information.components.insert_or_assign(name, component_information(definition));
    own_information = &check.information;
  }
  // Made at their final size: the module keeps them until it is checked again.
  typed.annotations.assign(std::make_move_iterator(annotations.begin()), std::make_move_iterator(annotations.end()));
  typed.typed_expressions.assign(typed_expressions.begin(), typed_expressions.end());
  // Lists grown for a very large module are given back rather than kept
  // for the life of the thread beside the module's own copies.
  constexpr std::size_t kept_entries = std::size_t{1} << 16;
  if (annotations.capacity() > kept_entries) Annotations().swap(annotations);
  if (typed_expressions.capacity() > kept_entries) decltype(typed_expressions)().swap(typed_expressions);

  if (group.size() > 1) {
    errors.clear();
    std::vector<std::string> cycle;
    cycle.reserve(group.size());
    for (const auto& member : group) cycle.push_back(member->name.text());
    for (const Import& import : module.imports) {
      const bool in_group = std::any_of(group.begin(), group.end(), [&](const auto& member) {
        return member->name == import.module_name;
      });
      if (in_group) {
        errors.push(TypeError::import_cycle(module.name.text(), import.module_name.text(), cycle,
                                            import.from_path));
      }
    }
  }
  return check;
}

void TypeChecker::commit(ModuleCheck& check) {
  if (check.unchanged) return;
  const ast::Ast<>& module = *check.tree;
  // The results replaced go back into `check`, for its owner to free: the
  // previous components' parameters live in the previous tree, which must
  // outlive their comparison with the new ones, and freeing a project's
  // results is work that checks on several threads can share.
  std::swap(type_errors_[module.name], check.errors);
  std::swap(typed_asts_.try_emplace(module.name).first->second, check.typed);

  ComponentTable previous;
  auto own = module_type_information_.find(module.name);
  const bool had_information = own != module_type_information_.end();
  if (had_information) {
    for (const auto& [name, component] : own->second.components) {
      if (component.is_entrypoint) entrypoint_modules_[name].erase(module.name);
    }
    previous = std::move(own->second.components);
  }
  // A module defining nothing has no entry, as when it was first checked:
  // importers report it as not defined either way.
  ComponentTable& components = check.information.components;
  for (const auto& [name, component] : components) {
    if (component.is_entrypoint) entrypoint_modules_[name].insert(module.name);
  }
  const bool has_information = !components.empty();
  static const ComponentTable none;
  const ComponentTable* now = &none;
  if (has_information) {
    now = &module_type_information_.insert_or_assign(module.name, std::move(check.information)).first->second.components;
  } else if (had_information) {
    module_type_information_.erase(own);
  }
  if (had_information != has_information || !same_for_importers(previous, *now)) {
    interface_versions_[module.name] = next_interface_version_++;
  }
  for (const auto& changed : {entrypoints_missing_from(previous, *now), entrypoints_missing_from(*now, previous)}) {
    for (const std::string& name : changed) {
      changed_entrypoint_names_.insert(name);
      auto holders = entrypoint_modules_.find(name);
      if (holders != entrypoint_modules_.end() && holders->second.empty()) {
        // Nobody defines it any more: forget the name, so that names typed
        // and dropped in a long editing session do not pile up. A module
        // that defines it again finds no version, which differs from any
        // it saw.
        entrypoint_modules_.erase(holders);
        entrypoint_name_versions_.erase(name);
      } else {
        entrypoint_name_versions_[name] = next_interface_version_++;
      }
    }
  }
  checked_with_.insert_or_assign(module.name,
                                 CheckedWith{std::move(check.import_versions), entrypoint_versions(module), check.alone});
  check.information.components = std::move(previous);
}

}  // namespace kiv
