#pragma once
// The tree the xel parser builds: expressions annotated with the source
// range they were read from.

#include <cstdint>
#include <string>
#include <string_view>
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
/// minus anywhere in the language): the binary operator tokens of
/// token_kind.def, in their order and with their names.
enum class BinaryOp {
#define XEL_TOKEN(Name, Text)
#define XEL_BINARY(Name, Text, Level) Name,
#include "xel/token_kind.def"
};

/// The parsed kinds' numbers, in the order of `AnnotatedExpr::Kind`: a
/// `switch` on `expr_kind()` lists every kind.
enum class ExprKind : std::uint8_t {
#define XEL_EXPR(Name) Name,
#include "xel/expr_kind.def"
};

/// The name of each parsed kind, by kind number.
inline constexpr std::string_view expr_kind_names[] = {
#define XEL_EXPR(Name) #Name,
#include "xel/expr_kind.def"
};

/// A parsed expression: the ten kinds of expr_kind.def, each annotated with
/// the range of the text it was built from. A value: copies are deep,
/// children are owned.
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

  /// The kinds in the order of expr_kind.def.
  using Kind = base::VariantOfRest<void
#define XEL_EXPR(Name) , Name
#include "xel/expr_kind.def"
                                   >::type;
  /// The named kind of alternative K: `case index_of<K>:` in a switch on `index()`.
  template <typename K>
  static constexpr std::size_t index_of = base::variant_index<Kind, K>;
#define XEL_EXPR(Name)                                                       \
  static_assert(index_of<Name> == static_cast<std::size_t>(ExprKind::Name), \
                #Name " is numbered as its alternative");
#include "xel/expr_kind.def"

  Kind node;
  /// The source text the node was built from.
  document::DocumentRange annotation;

  template <typename K>
  bool is() const { return std::holds_alternative<K>(node); }
  template <typename K>
  const K* get_if() const { return std::get_if<K>(&node); }
  template <typename K>
  K* get_if() { return std::get_if<K>(&node); }

  ExprKind expr_kind() const { return static_cast<ExprKind>(node.index()); }

  /// The kind's name as written in expr_kind.def, e.g. "PropertyAccess".
  std::string_view kind_name() const { return expr_kind_names[node.index()]; }
};

}  // namespace xel
