#pragma once
// Gives every xel expression its type: a parsed expression becomes a typed
// one, resolving variables in the template type checker's environment.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "document/diagnostic.hpp"
#include "document/document_cursor.hpp"
#include "base/error.hpp"
#include "base/environment.hpp"
#include "xel/expr.hpp"
#include "xel/type.hpp"
#include "xel/typed_expr.hpp"

namespace xel::type_checker {

/// One resolved variable reference, for the editor's hover query: the type
/// it was bound with, its name and where it is written. Both type checkers
/// append these; the program keeps them per module, hundreds of thousands in
/// a large project, so the name is kept as offsets into the document of
/// `range` (where it is always written), which the module's tree keeps alive.
struct TypeAnnotation {
  /// `name` is where the name is written, in the document of `range`.
  TypeAnnotation(Type type_, const document::DocumentRange& name, const document::DocumentRange& range_)
      : type(std::move(type_)), range(range_), name_start_(name.start), name_end_(name.end) {
    if (name.source != range.source) base::broken_invariant("an annotation's name is in the document of its range");
  }

  Type type;
  document::DocumentRange range;

  /// The name as written.
  std::string_view name() const {
    if (!range.source) return {};
    return std::string_view(range.source->text()).substr(name_start_, name_end_ - name_start_);
  }

 private:
  std::uint32_t name_start_;
  std::uint32_t name_end_;
};

/// The first type error of an expression. The kinds are nested structs in a
/// fixed order; each names its `diagnostic_kind`, carries `range` and the
/// `arguments()` of its message, and `message()` gives the text shown to
/// the user. Type texts are display texts (width 60) taken when the error
/// is made; `PropertyNotFound` and `TypeNotComparable` keep the `Type`.
class ExprTypeError {
 public:
  using DocumentRange = document::DocumentRange;
  using DiagnosticKind = document::DiagnosticKind;
  /// A kind whose arguments are the display texts of its two operands' types.
  template <DiagnosticKind K>
  struct Operands { DocumentRange range; std::string left; std::string right; KIV_DIAGNOSTIC_KIND(K, left, right) };

  /// "Undefined variable: " name; at the reference.
  struct UndefinedVariable { DocumentRange range; std::string name; KIV_DIAGNOSTIC_OF(UndefinedVariable, name) };
  /// "Property " property " not found in object " type; the whole access.
  struct PropertyNotFound {
    DocumentRange range;
    Type object_type;
    std::string property;
    KIV_DIAGNOSTIC_OF(PropertyNotFound, property, object_type)
  };
  /// type " can not be used as an object"; at the object.
  struct NotAnObject { DocumentRange range; std::string type_text; KIV_DIAGNOSTIC_OF(NotAnObject, type_text) };
  /// "Can not compare " left " to " right; the whole operator expression.
  using IncomparableTypes = Operands<DiagnosticKind::IncomparableTypes>;
  /// "Negation operator can only be applied to Bool values"; at the operand.
  using NegationRequiresBool = document::FixedMessage<DiagnosticKind::NegationRequiresBool>;
  /// "Array elements must all have the same type, found " expected " and "
  /// found; at the first element whose type differs from the first one's.
  struct ArrayElementTypeMismatch {
    DocumentRange range;
    std::string expected;
    std::string found;
    KIV_DIAGNOSTIC_OF(ArrayElementTypeMismatch, expected, found)
  };
  /// "Type " type " is not comparable"; at the operand.
  struct TypeNotComparable { DocumentRange range; Type type; KIV_DIAGNOSTIC_OF(TypeNotComparable, type) };
  /// "Logical AND operator can only be applied to Bool values"; at the operand.
  using LogicalAndRequiresBool = document::FixedMessage<DiagnosticKind::LogicalAndRequiresBool>;
  /// "Logical OR operator can only be applied to Bool values"; at the operand.
  using LogicalOrRequiresBool = document::FixedMessage<DiagnosticKind::LogicalOrRequiresBool>;
  /// "Cannot add values of incompatible types: " left " + " right.
  using AdditionTypeMismatch = Operands<DiagnosticKind::AdditionTypeMismatch>;
  /// "Cannot subtract values of incompatible types: " left " - " right.
  using SubtractionTypeMismatch = Operands<DiagnosticKind::SubtractionTypeMismatch>;
  /// "Cannot multiply values of incompatible types: " left " * " right.
  using MultiplicationTypeMismatch = Operands<DiagnosticKind::MultiplicationTypeMismatch>;

  /// The kinds in their fixed order.
  using Kind = std::variant<UndefinedVariable, PropertyNotFound, NotAnObject, IncomparableTypes,
                            NegationRequiresBool, ArrayElementTypeMismatch, TypeNotComparable,
                            LogicalAndRequiresBool, LogicalOrRequiresBool, AdditionTypeMismatch,
                            SubtractionTypeMismatch, MultiplicationTypeMismatch>;

  /// Any kind converts to an error.
  template <typename K>
    requires(!std::is_same_v<std::remove_cvref_t<K>, ExprTypeError> &&
             std::is_constructible_v<Kind, K>)
  ExprTypeError(K&& kind) : kind_(std::forward<K>(kind)) {}

  const Kind& kind() const { return kind_; }
  std::size_t index() const { return kind_.index(); }
  template <typename K>
  bool is() const { return std::holds_alternative<K>(kind_); }
  template <typename K>
  const K* get_if() const { return std::get_if<K>(&kind_); }

  /// The range the message is about.
  const DocumentRange& range() const;
  /// The error as reported: its kind, range and message.
  document::Diagnostic diagnostic() const;
  /// The text shown to the user.
  std::string message() const;

 private:
  Kind kind_;
};

/// Prints the message.
std::ostream& operator<<(std::ostream& out, const ExprTypeError& error);

/// The type of `expr`, looking variables up in `environment` as
/// `typecheck_expr` does and appending the same annotations; makes no typed
/// node. The annotations it appends, one per resolved variable in walk
/// order, give the variables' types that `build_typed_expr` takes.
base::Expected<Type, ExprTypeError> check_expr(const AnnotatedExpr& expr, base::Environment<Type>& environment,
                                               std::vector<TypeAnnotation>& annotations);

/// The typed form of `expr`, which `check_expr` typed without error, given
/// the first of the annotations that check appended for it (the variables'
/// types are read from them in walk order): what `typecheck_expr` gives.
TypedExpr<> build_typed_expr(const AnnotatedExpr& expr, const TypeAnnotation* variables);

/// Types `expr`, looking variables up in `environment` (which marks them as
/// read; bindings are never changed) and appending one annotation per
/// resolved variable, in walk order. Stops at the first error: what was
/// annotated and marked before it stays, what the walk did not reach is
/// neither. Sub-expressions are typed before their node, left to right.
base::Expected<TypedExpr<>, ExprTypeError> typecheck_expr(
    const AnnotatedExpr& expr, base::Environment<Type>& environment,
    std::vector<TypeAnnotation>& annotations);

}  // namespace xel::type_checker

namespace xel {
using type_checker::ExprTypeError;
}  // namespace xel
