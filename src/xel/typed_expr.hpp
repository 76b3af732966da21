#pragma once
// Expressions after type checking: every node knows its type, and operator
// nodes say which operation they are, so later stages never look at operand
// types again.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/variant_index.hpp"
#include "base/common.hpp"
#include "xel/property_name.hpp"
#include "xel/type.hpp"
#include "xel/var_name.hpp"

namespace xel {

/// The kind both operands of an arithmetic or ordering node share.
enum class NumericType { Int, Float };

/// The kind both operands of an equality node share (in `Type` order).
enum class EquatableType { String, Bool, Int, Float };

/// The annotation of typed expressions straight from the type checker: none.
struct EmptyAnnotation {
  friend bool operator==(const EmptyAnnotation&, const EmptyAnnotation&) = default;
};

/// The typed kinds' numbers, in the order of `TypedExpr::Kind`; they also
/// keep the two-operand kinds of one shape apart as types.
enum class TypedExprKind : std::uint8_t {
#define XEL_TYPED(Name, Result) Name,
#include "xel/typed_expr_kind.def"
};

/// The kind's name as written in typed_expr_kind.def, e.g. "NumericAdd".
std::string_view typed_expr_kind_name(TypedExprKind kind);

namespace typed_expr {

/// The shared types that `TypedExpr::as_type` returns for kinds whose type
/// is fixed.
const Type& string_type();
const Type& bool_type();
const Type& int_type();
const Type& float_type();

/// `Type::Int` or `Type::Float`.
const Type& numeric_type(NumericType type);

/// Two operands; `K` is the kind and keeps kinds of the same shape apart.
template <typename Expr, TypedExprKind K>
struct Operands {
  base::Box<Expr> left;
  base::Box<Expr> right;
};

/// Two operands of the same numeric kind.
template <typename Expr, TypedExprKind K>
struct NumericOperands {
  base::Box<Expr> left;
  base::Box<Expr> right;
  NumericType operand_types;
};

/// Two operands of the same equatable kind.
template <typename Expr, TypedExprKind K>
struct EquatableOperands {
  base::Box<Expr> left;
  base::Box<Expr> right;
  EquatableType operand_types;
};

// The type of each kind by its column in typed_expr_kind.def.
template <typename K>
const Type& type_of_kind(const K& k) { return k.kind; }
template <typename K>
const Type& type_of_numeric(const K& k) { return numeric_type(k.operand_types); }
template <typename K>
const Type& type_of_string(const K&) { return string_type(); }
template <typename K>
const Type& type_of_bool(const K&) { return bool_type(); }
template <typename K>
const Type& type_of_int(const K&) { return int_type(); }
template <typename K>
const Type& type_of_float(const K&) { return float_type(); }

}  // namespace typed_expr

/// A typed expression: the 23 kinds of typed_expr_kind.def, each carrying an
/// annotation of type `A` (nothing after type checking, an expression id in
/// the IR). A value: copies are deep, children are owned; there is no
/// equality.
///
///     TypedExpr<> e{TypedExpr<>::IntLiteral{1}, {}};
///     e.as_type();  // Type::Int
///
/// Invariants kept by the producers: `kind` of `Var` is the type the name
/// was bound with, of `PropertyAccess` the field's type; an `ArrayLiteral`'s
/// element type is absent exactly when it has no elements, else every
/// element's type; an `ObjectLiteral`'s record maps each name to its value's
/// type; `operand_types` is the type of both operands. `JsonEncode` and
/// `EnvLookup` are made only by the IR compiler.
template <typename A = EmptyAnnotation>
struct TypedExpr {
  using Box = base::Box<TypedExpr>;

  struct Var { VarName name; Type kind; };
  struct PropertyAccess { Box object; PropertyName property; Type kind; };
  struct StringLiteral { std::string value; };
  struct BooleanLiteral { bool value = false; };
  struct FloatLiteral { double value = 0; };
  struct IntLiteral { std::int64_t value = 0; };
  /// `kind` is a `Type::Array`.
  struct ArrayLiteral { std::vector<TypedExpr> elements; Type kind; };
  /// Properties in written order; `kind` is a `Type::Record` (sorted by name).
  struct ObjectLiteral { std::vector<std::pair<PropertyName, TypedExpr>> properties; Type kind; };
  /// The JSON text of `value`.
  struct JsonEncode { Box value; };
  /// The environment variable named by `key` (a string), or "" when unset.
  struct EnvLookup { Box key; };
  /// `!operand`; the operand is a Bool.
  struct Negation { Box operand; };
  // The two-operand kinds, e.g.
  // `using NumericAdd = typed_expr::NumericOperands<TypedExpr, TypedExprKind::NumericAdd>;`.
#define XEL_TYPED(Name, Result)
#define XEL_TYPED_OPERANDS(Name, Shape, Result) \
  using Name = typed_expr::Shape<TypedExpr, TypedExprKind::Name>;
#include "xel/typed_expr_kind.def"

  /// The kinds in the order of typed_expr_kind.def.
  using Kind = typename base::VariantOfRest<void
#define XEL_TYPED(Name, Result) , Name
#include "xel/typed_expr_kind.def"
                                            >::type;
  /// The named kind of alternative K: `case index_of<K>:` in a switch on `index()`.
  template <typename K>
  static constexpr std::size_t index_of = base::variant_index<Kind, K>;

  // Each kind's number is the number of the variant's alternative of its name.
#define XEL_TYPED(Name, Result)                                                      \
  static_assert(index_of<Name> == static_cast<std::size_t>(TypedExprKind::Name), \
                #Name " is numbered as its alternative");
#include "xel/typed_expr_kind.def"

  Kind node;
  A annotation;

  // Declared here and defined below the class, so that the two annotations
  // in use are made once (typed_expr.cpp) instead of in every file that
  // copies, moves or drops an expression: the variant's 23 kinds make these
  // the most expensive functions the trees have.
  TypedExpr(Kind kind, A note = {});
  TypedExpr(const TypedExpr&);
  TypedExpr(TypedExpr&&) noexcept;
  TypedExpr& operator=(const TypedExpr&);
  TypedExpr& operator=(TypedExpr&&) noexcept;
  ~TypedExpr();

  template <typename K>
  bool is() const { return std::holds_alternative<K>(node); }
  template <typename K>
  const K* get_if() const { return std::get_if<K>(&node); }
  template <typename K>
  K* get_if() { return std::get_if<K>(&node); }

  /// The node's type: the stored `kind` of variables, property accesses and
  /// array and object literals; Int or Float by `operand_types` for the
  /// arithmetic kinds; String, Bool, Int or Float for the rest. Never
  /// allocates.
  const Type& as_type() const {
    switch (typed_kind()) {
#define XEL_TYPED(Name, Result) \
      case TypedExprKind::Name: return typed_expr::type_of_##Result(std::get<Name>(node));
#include "xel/typed_expr_kind.def"
    }
    return typed_expr::bool_type();  // valueless, which no producer leaves
  }

  TypedExprKind typed_kind() const { return static_cast<TypedExprKind>(node.index()); }

  /// The kind's name as written in typed_expr_kind.def, e.g. "NumericAdd".
  std::string_view kind_name() const {
    return typed_expr_kind_name(static_cast<TypedExprKind>(node.index()));
  }
};

template <typename A>
TypedExpr<A>::TypedExpr(Kind kind, A note) : node(std::move(kind)), annotation(std::move(note)) {}
template <typename A>
TypedExpr<A>::TypedExpr(const TypedExpr&) = default;
template <typename A>
TypedExpr<A>::TypedExpr(TypedExpr&&) noexcept = default;
template <typename A>
TypedExpr<A>& TypedExpr<A>::operator=(const TypedExpr&) = default;
template <typename A>
TypedExpr<A>& TypedExpr<A>::operator=(TypedExpr&&) noexcept = default;
template <typename A>
TypedExpr<A>::~TypedExpr() = default;

// Made in typed_expr.cpp: the type checker's expressions and the IR's
// (annotated with their expression id).
extern template struct TypedExpr<EmptyAnnotation>;
extern template struct TypedExpr<std::uint32_t>;

}  // namespace xel
