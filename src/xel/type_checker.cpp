#include "xel/type_checker.hpp"

#include <map>
#include <optional>
#include <ostream>
#include <tuple>
#include <type_traits>

#include "xel/token.hpp"

namespace xel::type_checker {

using document::DocumentRange;

const DocumentRange& ExprTypeError::range() const {
  return std::visit([](const auto& kind) -> const DocumentRange& { return kind.range; }, kind_);
}

document::Diagnostic ExprTypeError::diagnostic() const { return document::diagnostic_of(kind_); }

std::string ExprTypeError::message() const { return diagnostic().message; }

std::ostream& operator<<(std::ostream& out, const ExprTypeError& error) {
  return out << error.message();
}

namespace {

using Typed = TypedExpr<>;

std::optional<NumericType> numeric(const Type& t) {
  if (t.is<Type::Int>()) return NumericType::Int;
  if (t.is<Type::Float>()) return NumericType::Float;
  return std::nullopt;
}

std::optional<EquatableType> equatable(const Type& t) {
  if (t.is<Type::String>()) return EquatableType::String;
  if (t.is<Type::Bool>()) return EquatableType::Bool;
  if (t.is<Type::Int>()) return EquatableType::Int;
  if (t.is<Type::Float>()) return EquatableType::Float;
  return std::nullopt;
}

/// What a check passes up of a node: its type, borrowed from where it lives
/// (a binding in the environment, a fixed type, a field of a record that is
/// itself borrowed) or owned when the check made it. Borrowing spares the
/// reference count of the types every module of a project shares, which
/// checks on several threads would otherwise all write.
class CheckedType {
 public:
  CheckedType(Type owned) : owned_(std::move(owned)) {}
  /// `type` must outlive the check of the expression.
  static CheckedType borrow(const Type& type) { return CheckedType(&type); }

  const Type& get() const { return borrowed_ != nullptr ? *borrowed_ : *owned_; }
  bool is_borrowed() const { return borrowed_ != nullptr; }
  Type take() && { return borrowed_ != nullptr ? *borrowed_ : std::move(*owned_); }

 private:
  explicit CheckedType(const Type* borrowed) : borrowed_(borrowed) {}

  const Type* borrowed_ = nullptr;
  std::optional<Type> owned_;
};

/// One walk of an expression, in one of two modes. Checking (`kBuild`
/// false) finds the type of each node, resolving variables in the
/// environment, and makes no typed node. Building (`kBuild` true) makes the
/// typed form of an expression that has been checked without error, taking
/// the variables' types, in walk order, from what the check recorded. Both
/// modes share the rules, so a built node's type is the type checked.
template <bool kBuild>
class Checker {
 public:
  /// What a node gives its parent: its typed form, or only its type.
  using Value = std::conditional_t<kBuild, Typed, CheckedType>;
  using Result = base::Expected<Value, ExprTypeError>;

  Checker(base::Environment<Type>* environment, std::vector<TypeAnnotation>* annotations,
          const TypeAnnotation* recorded)
      : environment_(environment), annotations_(annotations), recorded_(recorded) {}

  // A switch rather than std::visit keeps one frame per tree level.
  Result check(const AnnotatedExpr& expr) {
    const AnnotatedExpr::Kind& n = expr.node;
    switch (expr.expr_kind()) {
      case ExprKind::Var: return var(std::get<AnnotatedExpr::Var>(n), expr.annotation);
      case ExprKind::PropertyAccess: return property_access(std::get<AnnotatedExpr::PropertyAccess>(n), expr.annotation);
      case ExprKind::StringLiteral: return literal<Typed::StringLiteral>(std::get<AnnotatedExpr::StringLiteral>(n).value);
      case ExprKind::BooleanLiteral: return literal<Typed::BooleanLiteral>(std::get<AnnotatedExpr::BooleanLiteral>(n).value);
      case ExprKind::IntLiteral: return literal<Typed::IntLiteral>(std::get<AnnotatedExpr::IntLiteral>(n).value);
      case ExprKind::FloatLiteral: return literal<Typed::FloatLiteral>(std::get<AnnotatedExpr::FloatLiteral>(n).value);
      case ExprKind::ArrayLiteral: return array(std::get<AnnotatedExpr::ArrayLiteral>(n));
      case ExprKind::ObjectLiteral: return object(std::get<AnnotatedExpr::ObjectLiteral>(n));
      case ExprKind::BinaryOp: return binary(std::get<AnnotatedExpr::BinaryOp>(n), expr.annotation);
      case ExprKind::Negation: return negation(std::get<AnnotatedExpr::Negation>(n));
    }
    base::broken_invariant("unknown expression kind");
  }

 private:
  static const Type& type_of(const Value& value) {
    if constexpr (kBuild) {
      return value.as_type();
    } else {
      return value.get();
    }
  }

  /// The node of kind `K` from its parts, or its type: `K`'s fixed type, or
  /// for arithmetic the operands' numeric type.
  template <typename K, typename... Parts>
  static Result make(Parts&&... parts) {
    if constexpr (kBuild) {
      return Typed{K{std::forward<Parts>(parts)...}, EmptyAnnotation{}};
    } else {
      return CheckedType::borrow(fixed_type<K>(parts...));
    }
  }

  template <typename K, typename... Parts>
  static const Type& fixed_type(const Parts&... parts) {
    if constexpr (std::is_same_v<K, Typed::StringLiteral> || std::is_same_v<K, Typed::StringConcat>) {
      return typed_expr::string_type();
    } else if constexpr (std::is_same_v<K, Typed::IntLiteral>) {
      return typed_expr::int_type();
    } else if constexpr (std::is_same_v<K, Typed::FloatLiteral>) {
      return typed_expr::float_type();
    } else if constexpr (std::is_same_v<K, Typed::NumericAdd> || std::is_same_v<K, Typed::NumericSubtract> ||
                         std::is_same_v<K, Typed::NumericMultiply>) {
      return typed_expr::numeric_type(std::get<2>(std::tie(parts...)));
    } else {
      return typed_expr::bool_type();
    }
  }

  template <typename K, typename V>
  static Result literal(const V& value) {
    if constexpr (kBuild) {
      return Typed{K{value}, EmptyAnnotation{}};
    } else {
      return CheckedType::borrow(fixed_type<K>());
    }
  }

  Result var(const AnnotatedExpr::Var& v, const DocumentRange& range) {
    if constexpr (kBuild) {
      return Typed{Typed::Var{v.name, (recorded_++)->type}, EmptyAnnotation{}};
    } else {
      const Type* bound = environment_->lookup(v.name.text());
      if (!bound) return ExprTypeError(ExprTypeError::UndefinedVariable{range, v.name.text()});
      annotations_->push_back(TypeAnnotation{*bound, range, range});
      // Bindings stay put while an expression is checked.
      return CheckedType::borrow(*bound);
    }
  }

  Result property_access(const AnnotatedExpr::PropertyAccess& p, const DocumentRange& range) {
    Result object = check(*p.object);
    if (!object) return object;
    const Type& t = type_of(*object);
    const Type::Record* record = t.get_if<Type::Record>();
    if (!record) {
      return ExprTypeError(ExprTypeError::NotAnObject{p.object->annotation, t.to_string()});
    }
    auto field = record->fields.find(p.property);
    if (field == record->fields.end()) {
      return ExprTypeError(ExprTypeError::PropertyNotFound{range, t, p.property.text()});
    }
    if constexpr (kBuild) {
      Type kind = field->second;
      return Typed{Typed::PropertyAccess{std::move(object).value(), p.property, std::move(kind)}, EmptyAnnotation{}};
    } else if (object->is_borrowed()) {
      // The field lives in the record, which lives as long as what lent it.
      return CheckedType::borrow(field->second);
    } else {
      return CheckedType(field->second);
    }
  }

  Result array(const AnnotatedExpr::ArrayLiteral& a) {
    // Checking keeps only the first element's type, building every element.
    std::vector<Typed> elements;
    std::optional<Type> first;
    if constexpr (kBuild) elements.reserve(a.elements.size());
    for (const AnnotatedExpr& element : a.elements) {
      Result typed = check(element);
      if (!typed) return typed;
      // The first element alone fixes the element type; others must equal it.
      if (first && !(type_of(*typed) == *first)) {
        return ExprTypeError(ExprTypeError::ArrayElementTypeMismatch{
            element.annotation, first->to_string(), type_of(*typed).to_string()});
      }
      if (!first) first = type_of(*typed);
      if constexpr (kBuild) elements.push_back(std::move(typed).value());
    }
    Type kind = first ? Type::array(*first) : Type::empty_array();
    if constexpr (kBuild) {
      return Typed{Typed::ArrayLiteral{std::move(elements), std::move(kind)}, EmptyAnnotation{}};
    } else {
      return CheckedType(std::move(kind));
    }
  }

  Result object(const AnnotatedExpr::ObjectLiteral& o) {
    std::vector<std::pair<PropertyName, Typed>> properties;
    std::map<PropertyName, Type> fields;
    for (const auto& [name, value] : o.properties) {
      Result typed = check(value);
      if (!typed) return typed;
      fields.insert_or_assign(name, type_of(*typed));
      if constexpr (kBuild) properties.emplace_back(name, std::move(typed).value());
    }
    if constexpr (kBuild) {
      return Typed{Typed::ObjectLiteral{std::move(properties), Type::record(std::move(fields))}, EmptyAnnotation{}};
    } else {
      return CheckedType(Type::record(std::move(fields)));
    }
  }

  Result negation(const AnnotatedExpr::Negation& n) {
    Result operand = check(*n.operand);
    if (!operand) return operand;
    if (!type_of(*operand).is_subtype(typed_expr::bool_type())) {
      return ExprTypeError(ExprTypeError::NegationRequiresBool{n.operand->annotation});
    }
    return make<Typed::Negation>(std::move(operand).value());
  }

  // Only the operands are typed here: the recursion keeps small frames, and
  // the operator's rules run in `combine` after it has returned.
  Result binary(const AnnotatedExpr::BinaryOp& b, const DocumentRange& range) {
    Result left = check(*b.left);
    if (!left) return left;
    Result right = check(*b.right);
    if (!right) return right;
    return combine(b, range, std::move(left).value(), std::move(right).value());
  }

  static Result combine(const AnnotatedExpr::BinaryOp& b, const DocumentRange& range, Value l,
                        Value r) {
    const DocumentRange& left_range = b.left->annotation;
    const DocumentRange& right_range = b.right->annotation;
    const Type& lt = type_of(l);
    const Type& rt = type_of(r);
    switch (b.op) {
      case BinaryOp::Eq:
      case BinaryOp::NotEq: {
        std::optional<EquatableType> le = equatable(lt);
        if (!le) return ExprTypeError(ExprTypeError::TypeNotComparable{left_range, lt});
        std::optional<EquatableType> re = equatable(rt);
        if (!re) return ExprTypeError(ExprTypeError::TypeNotComparable{right_range, rt});
        if (*le != *re) return incomparable(range, lt, rt);
        if (b.op == BinaryOp::Eq) return make<Typed::Equals>(std::move(l), std::move(r), *le);
        return make<Typed::NotEquals>(std::move(l), std::move(r), *le);
      }
      case BinaryOp::LessThan:
      case BinaryOp::GreaterThan:
      case BinaryOp::LessThanOrEqual:
      case BinaryOp::GreaterThanOrEqual: {
        std::optional<NumericType> ln = numeric(lt);
        if (!ln) return ExprTypeError(ExprTypeError::TypeNotComparable{left_range, lt});
        std::optional<NumericType> rn = numeric(rt);
        if (!rn) return ExprTypeError(ExprTypeError::TypeNotComparable{right_range, rt});
        if (*ln != *rn) return incomparable(range, lt, rt);
        switch (b.op) {
          case BinaryOp::LessThan: return make<Typed::LessThan>(std::move(l), std::move(r), *ln);
          case BinaryOp::GreaterThan: return make<Typed::GreaterThan>(std::move(l), std::move(r), *ln);
          case BinaryOp::LessThanOrEqual: return make<Typed::LessThanOrEqual>(std::move(l), std::move(r), *ln);
          default: return make<Typed::GreaterThanOrEqual>(std::move(l), std::move(r), *ln);
        }
      }
      case BinaryOp::LogicalAnd:
      case BinaryOp::LogicalOr: {
        bool is_and = b.op == BinaryOp::LogicalAnd;
        auto requires_bool = [&](const DocumentRange& at) {
          return is_and ? ExprTypeError(ExprTypeError::LogicalAndRequiresBool{at})
                        : ExprTypeError(ExprTypeError::LogicalOrRequiresBool{at});
        };
        if (!lt.is<Type::Bool>()) return requires_bool(left_range);
        if (!rt.is<Type::Bool>()) return requires_bool(right_range);
        if (is_and) return make<Typed::LogicalAnd>(std::move(l), std::move(r));
        return make<Typed::LogicalOr>(std::move(l), std::move(r));
      }
      case BinaryOp::Plus:
      case BinaryOp::Minus:
      case BinaryOp::Multiply: break;
    }

    // Arithmetic: both operands of one numeric kind, or two strings for "+".
    if (b.op == BinaryOp::Plus && lt.is<Type::String>() && rt.is<Type::String>()) {
      return make<Typed::StringConcat>(std::move(l), std::move(r));
    }
    std::optional<NumericType> ln = numeric(lt);
    std::optional<NumericType> rn = numeric(rt);
    if (ln && rn && *ln == *rn) {
      if (b.op == BinaryOp::Plus) return make<Typed::NumericAdd>(std::move(l), std::move(r), *ln);
      if (b.op == BinaryOp::Minus) return make<Typed::NumericSubtract>(std::move(l), std::move(r), *ln);
      return make<Typed::NumericMultiply>(std::move(l), std::move(r), *ln);
    }
    std::string lt_text = lt.to_string();
    std::string rt_text = rt.to_string();
    if (b.op == BinaryOp::Plus) {
      return ExprTypeError(ExprTypeError::AdditionTypeMismatch{range, lt_text, rt_text});
    }
    if (b.op == BinaryOp::Minus) {
      return ExprTypeError(ExprTypeError::SubtractionTypeMismatch{range, lt_text, rt_text});
    }
    return ExprTypeError(ExprTypeError::MultiplicationTypeMismatch{range, lt_text, rt_text});
  }

  static ExprTypeError incomparable(const DocumentRange& range, const Type& l, const Type& r) {
    return ExprTypeError::IncomparableTypes{range, l.to_string(), r.to_string()};
  }

  // Checking: where variables are looked up and what is recorded of them.
  base::Environment<Type>* environment_;
  std::vector<TypeAnnotation>* annotations_;
  // Building: the annotation the check made of the next variable.
  const TypeAnnotation* recorded_;
};

}  // namespace

base::Expected<Type, ExprTypeError> check_expr(const AnnotatedExpr& expr, base::Environment<Type>& environment,
                                               std::vector<TypeAnnotation>& annotations) {
  auto checked = Checker<false>(&environment, &annotations, nullptr).check(expr);
  if (!checked) return std::move(checked).error();
  return std::move(checked).value().take();
}

TypedExpr<> build_typed_expr(const AnnotatedExpr& expr, const TypeAnnotation* variables) {
  auto built = Checker<true>(nullptr, nullptr, variables).check(expr);
  if (!built) base::broken_invariant("an expression that checked builds");
  return std::move(built).value();
}

base::Expected<TypedExpr<>, ExprTypeError> typecheck_expr(
    const AnnotatedExpr& expr, base::Environment<Type>& environment,
    std::vector<TypeAnnotation>& annotations) {
  const std::size_t first = annotations.size();
  auto checked = check_expr(expr, environment, annotations);
  if (!checked) return std::move(checked).error();
  return build_typed_expr(expr, annotations.data() + first);
}

}  // namespace xel::type_checker
