#pragma once
// The errors of the template type checker. Like parse errors they are values
// appended to the module's collector; checking goes on after each.

#include <cstddef>
#include <ostream>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "document/diagnostic.hpp"
#include "document/document_cursor.hpp"
#include "kiv/tagged.hpp"
#include "xel/type.hpp"
#include "xel/type_checker.hpp"

namespace xel {
struct Parameter;
}

namespace kiv {

/// A template type error: nineteen kinds, each named as its
/// `diagnostic_kind` in document/diagnostic_kind.def and pointing at a
/// range (the wrapped expression error's own for `ExpressionError`); its
/// `arguments()`, in the format's order, fill the kind's message.
class TypeError : public TaggedAccess<TypeError> {
 public:
  using DocumentRange = document::DocumentRange;
  using DiagnosticKind = document::DiagnosticKind;

  /// A reference to a component that is neither imported nor defined above.
  struct UndefinedComponent { DocumentRange range; KIV_DIAGNOSTIC_OF(UndefinedComponent, range) };
  /// An import of a name that the imported module does not define;
  /// `range` is the component name, `module_name` the import's path.
  struct UndeclaredComponent {
    DocumentRange module_name;
    DocumentRange range;
    KIV_DIAGNOSTIC_OF(UndeclaredComponent, module_name, range)
  };
  struct UndefinedModule {
    std::string module_name;
    DocumentRange range;
    KIV_DIAGNOSTIC_OF(UndefinedModule, module_name)
  };
  /// `range` is the variable's name.
  struct UnusedVariable { DocumentRange range; KIV_DIAGNOSTIC_OF(UnusedVariable, range) };
  struct VariableIsAlreadyDefined {
    std::string name;
    DocumentRange range;
    KIV_DIAGNOSTIC_OF(VariableIsAlreadyDefined, name)
  };
  struct UndefinedSlot {
    std::string component_name;
    DocumentRange range;
    KIV_DIAGNOSTIC_OF(UndefinedSlot, component_name)
  };
  struct ImportCycle {
    std::string importer;
    std::string imported;
    std::string cycle;
    DocumentRange range;
    KIV_DIAGNOSTIC_OF(ImportCycle, importer, imported, cycle)
  };
  /// `found` is the display text of the condition's type.
  struct ExpectedBooleanCondition {
    std::string found;
    DocumentRange range;
    KIV_DIAGNOSTIC_OF(ExpectedBooleanCondition, found)
  };
  struct MissingRequiredParameter {
    std::string name;
    DocumentRange range;
    KIV_DIAGNOSTIC_OF(MissingRequiredParameter, name)
  };
  /// `names` are the parameter names joined by ", ".
  struct MissingArguments { std::string names; DocumentRange range; KIV_DIAGNOSTIC_OF(MissingArguments, names) };
  using UnexpectedArguments = document::FixedMessage<DiagnosticKind::UnexpectedArguments>;
  struct UnexpectedArgument { std::string name; DocumentRange range; KIV_DIAGNOSTIC_OF(UnexpectedArgument, name) };
  /// `arg_name` is printed; `range` (the value) is where the error points.
  struct ArgumentIsIncompatible {
    xel::Type expected;
    xel::Type found;
    DocumentRange arg_name;
    DocumentRange range;
    KIV_DIAGNOSTIC_OF(ArgumentIsIncompatible, arg_name, found, expected)
  };
  struct ExpectedStringAttribute {
    std::string found;
    DocumentRange range;
    KIV_DIAGNOSTIC_OF(ExpectedStringAttribute, found)
  };
  using CannotIterateEmptyArray = document::FixedMessage<DiagnosticKind::CannotIterateEmptyArray>;
  struct CannotIterateOver { std::string found; DocumentRange range; KIV_DIAGNOSTIC_OF(CannotIterateOver, found) };
  struct ExpectedStringExpression {
    xel::Type found;
    DocumentRange range;
    KIV_DIAGNOSTIC_OF(ExpectedStringExpression, found)
  };
  struct DuplicateEntrypoint {
    std::string component_name;
    std::string module_name;
    std::string previous_module;
    DocumentRange range;
    KIV_DIAGNOSTIC_OF(DuplicateEntrypoint, component_name, module_name, previous_module)
  };
  /// The expression type checker's error, shown unchanged at its range.
  struct ExpressionError {
    xel::ExprTypeError error;
    document::Diagnostic diagnostic() const { return error.diagnostic(); }
  };

  using Kind =
      std::variant<UndefinedComponent, UndeclaredComponent, UndefinedModule, UnusedVariable,
                   VariableIsAlreadyDefined, UndefinedSlot, ImportCycle, ExpectedBooleanCondition,
                   MissingRequiredParameter, MissingArguments, UnexpectedArguments,
                   UnexpectedArgument, ArgumentIsIncompatible, ExpectedStringAttribute,
                   CannotIterateEmptyArray, CannotIterateOver, ExpectedStringExpression,
                   DuplicateEntrypoint, ExpressionError>;

  /// Any kind converts to an error: `TypeError e = TypeError::UnusedVariable{range};`.
  template <typename K>
    requires(!std::is_same_v<std::remove_cvref_t<K>, TypeError> &&
             std::is_constructible_v<Kind, K>)
  TypeError(K&& kind) : kind_(std::forward<K>(kind)) {}

  /// An `ImportCycle` whose cycle text joins `cycle` with " → " and closes
  /// the loop with its first entry again ("a → b → a"); empty for no entries.
  static TypeError import_cycle(std::string_view importer, std::string_view imported,
                                const std::vector<std::string>& cycle, DocumentRange range);
  /// A `MissingArguments` naming every parameter, in order, joined by ", ".
  static TypeError missing_arguments(const std::vector<xel::Parameter>& parameters,
                                     DocumentRange range);

  const Kind& kind() const { return kind_; }

  /// The error as reported: its kind, range and message.
  document::Diagnostic diagnostic() const;
  /// The display text, without location or kind name.
  std::string message() const;

  friend std::ostream& operator<<(std::ostream& out, const TypeError& error) {
    return out << error.message();
  }

 private:
  friend TaggedAccess<TypeError>;
  Kind kind_;
};

}  // namespace kiv
