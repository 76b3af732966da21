#pragma once
// The errors of the template type checker. Like parse errors they are values
// appended to the module's collector; checking goes on after each.

#include <cstddef>
#include <ostream>
#include <string>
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

/// A template type error: nineteen kinds, each pointing at a range (the
/// wrapped expression error's own for `ExpressionError`); the message
/// formats are those of document/diagnostic_kind.def.
class TypeError : public TaggedAccess<TypeError> {
 public:
  using DocumentRange = document::DocumentRange;

  /// A reference to a component that is neither imported nor defined above.
  struct UndefinedComponent {
    DocumentRange range;
  };
  /// An import of a name that the imported module does not define;
  /// `range` is the component name, `module_name` the import's path.
  struct UndeclaredComponent {
    DocumentRange module_name;
    DocumentRange range;
  };
  struct UndefinedModule {
    std::string module_name;
    DocumentRange range;
  };
  /// `range` is the variable's name.
  struct UnusedVariable {
    DocumentRange range;
  };
  struct VariableIsAlreadyDefined {
    std::string name;
    DocumentRange range;
  };
  struct UndefinedSlot {
    std::string component_name;
    DocumentRange range;
  };
  struct ImportCycle {
    std::string importer;
    std::string imported;
    std::string cycle;
    DocumentRange range;
  };
  /// `found` is the display text of the condition's type.
  struct ExpectedBooleanCondition {
    std::string found;
    DocumentRange range;
  };
  struct MissingRequiredParameter {
    std::string name;
    DocumentRange range;
  };
  /// `names` are the parameter names joined by ", ".
  struct MissingArguments {
    std::string names;
    DocumentRange range;
  };
  struct UnexpectedArguments {
    DocumentRange range;
  };
  struct UnexpectedArgument {
    std::string name;
    DocumentRange range;
  };
  /// `arg_name` is printed; `range` (the value) is where the error points.
  struct ArgumentIsIncompatible {
    xel::Type expected;
    xel::Type found;
    DocumentRange arg_name;
    DocumentRange range;
  };
  struct ExpectedStringAttribute {
    std::string found;
    DocumentRange range;
  };
  struct CannotIterateEmptyArray {
    DocumentRange range;
  };
  struct CannotIterateOver {
    std::string found;
    DocumentRange range;
  };
  struct ExpectedStringExpression {
    xel::Type found;
    DocumentRange range;
  };
  struct DuplicateEntrypoint {
    std::string component_name;
    std::string module_name;
    std::string previous_module;
    DocumentRange range;
  };
  /// The expression type checker's error, shown unchanged at its range.
  struct ExpressionError {
    xel::ExprTypeError error;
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
