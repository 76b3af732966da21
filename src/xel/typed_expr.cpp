/*
 * Supplies the fixed types that nodes return by reference, the kind names and the compiled
 * expression trees.
 */
#include "xel/typed_expr.hpp"

namespace xel::typed_expr {

// Function-local statics: safe to use from any static initialiser.
const Type& string_type() {
  static const Type type = Type::String{};
  return type;
}

const Type& bool_type() {
  static const Type type = Type::Bool{};
  return type;
}

const Type& int_type() {
  static const Type type = Type::Int{};
  return type;
}

const Type& float_type() {
  static const Type type = Type::Float{};
  return type;
}

const Type& numeric_type(NumericType type) {
  return type == NumericType::Int ? int_type() : float_type();
}

}  // namespace xel::typed_expr

namespace xel {

std::string_view typed_expr_kind_name(TypedExprKind kind) {
  static constexpr std::string_view names[] = {
#define XEL_TYPED(Name, Result) #Name,
#include "xel/typed_expr_kind.def"
  };
  // The table and the enum expand the same list, so positions agree; there is no bounds check, so
  // `kind` must be an enumerator.
  return names[static_cast<std::size_t>(kind)];
}

// Matches the header's `extern template` lines; removing either one leaves its users with
// unresolved symbols at link time.
template struct TypedExpr<EmptyAnnotation>;
template struct TypedExpr<std::uint32_t>;

}  // namespace xel
