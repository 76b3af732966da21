#pragma once
// Expressions after type checking: every node knows its type, and operator
// nodes say which operation they are, so later stages never look at operand
// types again.

#include <cstddef>
#include <cstdint>
#include <string>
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

namespace typed_expr {

/// The shared types that `TypedExpr::as_type` returns for kinds whose type
/// is fixed.
const Type& string_type();
const Type& bool_type();
const Type& int_type();
const Type& float_type();

/// `Type::Int` or `Type::Float`.
const Type& numeric_type(NumericType type);

/// Two operands; `N` is the kind's number and keeps kinds of the same shape
/// apart.
template <typename Expr, std::size_t N>
struct Operands {
  base::Box<Expr> left;
  base::Box<Expr> right;
};

/// Two operands of the same numeric kind.
template <typename Expr, std::size_t N>
struct NumericOperands {
  base::Box<Expr> left;
  base::Box<Expr> right;
  NumericType operand_types;
};

/// Two operands of the same equatable kind.
template <typename Expr, std::size_t N>
struct EquatableOperands {
  base::Box<Expr> left;
  base::Box<Expr> right;
  EquatableType operand_types;
};

}  // namespace typed_expr

/// A typed expression: 23 kinds of node, each carrying an annotation of type
/// `A` (nothing after type checking, an expression id in the IR). A value:
/// copies are deep, children are owned; there is no equality.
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
  /// Both operands are strings.
  using StringConcat = typed_expr::Operands<TypedExpr, 10>;
  using NumericAdd = typed_expr::NumericOperands<TypedExpr, 11>;
  using NumericSubtract = typed_expr::NumericOperands<TypedExpr, 12>;
  using NumericMultiply = typed_expr::NumericOperands<TypedExpr, 13>;
  /// `!operand`; the operand is a Bool.
  struct Negation { Box operand; };
  using Equals = typed_expr::EquatableOperands<TypedExpr, 15>;
  using NotEquals = typed_expr::EquatableOperands<TypedExpr, 16>;
  using LessThan = typed_expr::NumericOperands<TypedExpr, 17>;
  using GreaterThan = typed_expr::NumericOperands<TypedExpr, 18>;
  using LessThanOrEqual = typed_expr::NumericOperands<TypedExpr, 19>;
  using GreaterThanOrEqual = typed_expr::NumericOperands<TypedExpr, 20>;
  /// Both operands are Bools.
  using LogicalAnd = typed_expr::Operands<TypedExpr, 21>;
  using LogicalOr = typed_expr::Operands<TypedExpr, 22>;

  /// The kinds in their fixed order (note FloatLiteral before IntLiteral).
  using Kind = std::variant<Var, PropertyAccess, StringLiteral, BooleanLiteral, FloatLiteral,
                            IntLiteral, ArrayLiteral, ObjectLiteral, JsonEncode, EnvLookup,
                            StringConcat, NumericAdd, NumericSubtract, NumericMultiply, Negation,
                            Equals, NotEquals, LessThan, GreaterThan, LessThanOrEqual,
                            GreaterThanOrEqual, LogicalAnd, LogicalOr>;
  /// The named kind of alternative K: `case index_of<K>:` in a switch on `index()`.
  template <typename K>
  static constexpr std::size_t index_of = base::variant_index<Kind, K>;

  static_assert(std::variant_size_v<Kind> == 23);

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
    switch (node.index()) {
      case index_of<Var>: return std::get<Var>(node).kind;
      case index_of<PropertyAccess>: return std::get<PropertyAccess>(node).kind;
      case index_of<StringLiteral>: return typed_expr::string_type();
      case index_of<FloatLiteral>: return typed_expr::float_type();
      case index_of<IntLiteral>: return typed_expr::int_type();
      case index_of<ArrayLiteral>: return std::get<ArrayLiteral>(node).kind;
      case index_of<ObjectLiteral>: return std::get<ObjectLiteral>(node).kind;
      case index_of<JsonEncode>:
      case index_of<EnvLookup>:
      case index_of<StringConcat>: return typed_expr::string_type();
      case index_of<NumericAdd>: return typed_expr::numeric_type(std::get<NumericAdd>(node).operand_types);
      case index_of<NumericSubtract>: return typed_expr::numeric_type(std::get<NumericSubtract>(node).operand_types);
      case index_of<NumericMultiply>: return typed_expr::numeric_type(std::get<NumericMultiply>(node).operand_types);
      default: return typed_expr::bool_type();  // literals, negation, comparisons, logic
    }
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
