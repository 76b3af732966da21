#pragma once
// The tree the xel parser builds: expressions annotated with the source
// range they were read from.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/common.hpp"
#include "base/variant_index.hpp"
#include "document/document_cursor.hpp"
#include "xel/property_name.hpp"
#include "xel/var_name.hpp"

namespace xel {

/// The operator of a binary node (no division, no remainder, and no unary
/// minus anywhere in the language).
enum class BinaryOp {
  Eq,                  ///< ==
  NotEq,               ///< !=
  LessThan,            ///< <
  GreaterThan,         ///< >
  LessThanOrEqual,     ///< <=
  GreaterThanOrEqual,  ///< >=
  LogicalAnd,          ///< &&
  LogicalOr,           ///< ||
  Plus,                ///< +
  Minus,               ///< -
  Multiply,            ///< *
};

/// A parsed expression: ten kinds of node, each annotated with the range of
/// the text it was built from. A value: copies are deep, children are owned.
///
///     AnnotatedExpr e{AnnotatedExpr::Var{name}, range};
///     if (auto* op = e.get_if<AnnotatedExpr::BinaryOp>()) visit(*op->left);
///
/// Ranges: a variable or literal has its token's; a property access runs
/// from its object's start to the name's end; a negation from "!" to the
/// operand's end; a binary node from its left operand's start to its right
/// operand's end; array and object literals include their brackets. There
/// is no node for parentheses: `(a)` is the node of `a` with `a`'s range.
struct AnnotatedExpr {
  using Box = base::Box<AnnotatedExpr>;

  struct Var { VarName name; };
  /// `object.property`; only on a chain of identifiers (`a.b.c`).
  struct PropertyAccess { Box object; PropertyName property; };
  struct StringLiteral { std::string value; };
  struct BooleanLiteral { bool value = false; };
  struct IntLiteral { std::int64_t value = 0; };
  struct FloatLiteral { double value = 0; };
  /// Elements in written order.
  struct ArrayLiteral { std::vector<AnnotatedExpr> elements; };
  /// Properties in written order; the parser rejects repeated names.
  struct ObjectLiteral { std::vector<std::pair<PropertyName, AnnotatedExpr>> properties; };
  struct BinaryOp { Box left; xel::BinaryOp op; Box right; };
  /// `!operand`.
  struct Negation { Box operand; };

  /// The kinds in their fixed order.
  using Kind = std::variant<Var, PropertyAccess, StringLiteral, BooleanLiteral, IntLiteral,
                            FloatLiteral, ArrayLiteral, ObjectLiteral, BinaryOp, Negation>;
  /// The named kind of alternative K: `case index_of<K>:` in a switch on `index()`.
  template <typename K>
  static constexpr std::size_t index_of = base::variant_index<Kind, K>;

  Kind node;
  /// The source text the node was built from.
  document::DocumentRange annotation;

  template <typename K>
  bool is() const { return std::holds_alternative<K>(node); }
  template <typename K>
  const K* get_if() const { return std::get_if<K>(&node); }
  template <typename K>
  K* get_if() { return std::get_if<K>(&node); }
};

}  // namespace xel
