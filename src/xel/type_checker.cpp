#include "xel/type_checker.hpp"

#include <map>
#include <optional>
#include <ostream>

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
using Result = base::Expected<Typed, ExprTypeError>;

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

Result node(Typed::Kind kind) { return Typed{std::move(kind), EmptyAnnotation{}}; }

class Checker {
 public:
  Checker(base::Environment<Type>& environment, std::vector<TypeAnnotation>& annotations)
      : environment_(environment), annotations_(annotations) {}

  // A switch rather than std::visit keeps one frame per tree level.
  Result check(const AnnotatedExpr& expr) {
    const AnnotatedExpr::Kind& n = expr.node;
    switch (n.index()) {
      case AnnotatedExpr::index_of<AnnotatedExpr::Var>: return var(std::get<AnnotatedExpr::Var>(n), expr.annotation);
      case AnnotatedExpr::index_of<AnnotatedExpr::PropertyAccess>: return property_access(std::get<AnnotatedExpr::PropertyAccess>(n), expr.annotation);
      case AnnotatedExpr::index_of<AnnotatedExpr::StringLiteral>: return node(Typed::StringLiteral{std::get<AnnotatedExpr::StringLiteral>(n).value});
      case AnnotatedExpr::index_of<AnnotatedExpr::BooleanLiteral>: return node(Typed::BooleanLiteral{std::get<AnnotatedExpr::BooleanLiteral>(n).value});
      case AnnotatedExpr::index_of<AnnotatedExpr::IntLiteral>: return node(Typed::IntLiteral{std::get<AnnotatedExpr::IntLiteral>(n).value});
      case AnnotatedExpr::index_of<AnnotatedExpr::FloatLiteral>: return node(Typed::FloatLiteral{std::get<AnnotatedExpr::FloatLiteral>(n).value});
      case AnnotatedExpr::index_of<AnnotatedExpr::ArrayLiteral>: return array(std::get<AnnotatedExpr::ArrayLiteral>(n));
      case AnnotatedExpr::index_of<AnnotatedExpr::ObjectLiteral>: return object(std::get<AnnotatedExpr::ObjectLiteral>(n));
      case AnnotatedExpr::index_of<AnnotatedExpr::BinaryOp>: return binary(std::get<AnnotatedExpr::BinaryOp>(n), expr.annotation);
      default: return negation(std::get<AnnotatedExpr::Negation>(n));
    }
  }

 private:
  Result var(const AnnotatedExpr::Var& v, const DocumentRange& range) {
    const Type* bound = environment_.lookup(v.name.text());
    if (!bound) return ExprTypeError(ExprTypeError::UndefinedVariable{range, v.name.text()});
    annotations_.push_back(TypeAnnotation{*bound, v.name.text(), range});
    return node(Typed::Var{v.name, *bound});
  }

  Result property_access(const AnnotatedExpr::PropertyAccess& p, const DocumentRange& range) {
    Result object = check(*p.object);
    if (!object) return object;
    const Type& t = object->as_type();
    const Type::Record* record = t.get_if<Type::Record>();
    if (!record) {
      return ExprTypeError(ExprTypeError::NotAnObject{p.object->annotation, t.to_string()});
    }
    auto field = record->fields.find(p.property);
    if (field == record->fields.end()) {
      return ExprTypeError(ExprTypeError::PropertyNotFound{range, t, p.property.text()});
    }
    Type kind = field->second;
    return node(Typed::PropertyAccess{std::move(object).value(), p.property, std::move(kind)});
  }

  Result array(const AnnotatedExpr::ArrayLiteral& a) {
    std::vector<Typed> elements;
    elements.reserve(a.elements.size());
    for (const AnnotatedExpr& element : a.elements) {
      Result typed = check(element);
      if (!typed) return typed;
      // The first element alone fixes the element type; others must equal it.
      if (!elements.empty() && !(typed->as_type() == elements.front().as_type())) {
        return ExprTypeError(ExprTypeError::ArrayElementTypeMismatch{
            element.annotation, elements.front().as_type().to_string(),
            typed->as_type().to_string()});
      }
      elements.push_back(std::move(typed).value());
    }
    Type kind = elements.empty() ? Type::empty_array() : Type::array(elements.front().as_type());
    return node(Typed::ArrayLiteral{std::move(elements), std::move(kind)});
  }

  Result object(const AnnotatedExpr::ObjectLiteral& o) {
    std::vector<std::pair<PropertyName, Typed>> properties;
    std::map<PropertyName, Type> fields;
    for (const auto& [name, value] : o.properties) {
      Result typed = check(value);
      if (!typed) return typed;
      fields.insert_or_assign(name, typed->as_type());
      properties.emplace_back(name, std::move(typed).value());
    }
    return node(Typed::ObjectLiteral{std::move(properties), Type::record(std::move(fields))});
  }

  Result negation(const AnnotatedExpr::Negation& n) {
    Result operand = check(*n.operand);
    if (!operand) return operand;
    if (!operand->as_type().is_subtype(typed_expr::bool_type())) {
      return ExprTypeError(ExprTypeError::NegationRequiresBool{n.operand->annotation});
    }
    return node(Typed::Negation{std::move(operand).value()});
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

  static Result combine(const AnnotatedExpr::BinaryOp& b, const DocumentRange& range, Typed l,
                        Typed r) {
    const DocumentRange& left_range = b.left->annotation;
    const DocumentRange& right_range = b.right->annotation;
    switch (b.op) {
      case BinaryOp::Eq:
      case BinaryOp::NotEq: {
        std::optional<EquatableType> le = equatable(l.as_type());
        if (!le) return ExprTypeError(ExprTypeError::TypeNotComparable{left_range, l.as_type()});
        std::optional<EquatableType> re = equatable(r.as_type());
        if (!re) return ExprTypeError(ExprTypeError::TypeNotComparable{right_range, r.as_type()});
        if (*le != *re) return incomparable(range, l, r);
        if (b.op == BinaryOp::Eq) return node(Typed::Equals{std::move(l), std::move(r), *le});
        return node(Typed::NotEquals{std::move(l), std::move(r), *le});
      }
      case BinaryOp::LessThan:
      case BinaryOp::GreaterThan:
      case BinaryOp::LessThanOrEqual:
      case BinaryOp::GreaterThanOrEqual: {
        std::optional<NumericType> ln = numeric(l.as_type());
        if (!ln) return ExprTypeError(ExprTypeError::TypeNotComparable{left_range, l.as_type()});
        std::optional<NumericType> rn = numeric(r.as_type());
        if (!rn) return ExprTypeError(ExprTypeError::TypeNotComparable{right_range, r.as_type()});
        if (*ln != *rn) return incomparable(range, l, r);
        switch (b.op) {
          case BinaryOp::LessThan: return node(Typed::LessThan{std::move(l), std::move(r), *ln});
          case BinaryOp::GreaterThan:
            return node(Typed::GreaterThan{std::move(l), std::move(r), *ln});
          case BinaryOp::LessThanOrEqual:
            return node(Typed::LessThanOrEqual{std::move(l), std::move(r), *ln});
          default: return node(Typed::GreaterThanOrEqual{std::move(l), std::move(r), *ln});
        }
      }
      case BinaryOp::LogicalAnd:
      case BinaryOp::LogicalOr: {
        bool is_and = b.op == BinaryOp::LogicalAnd;
        auto requires_bool = [&](const DocumentRange& at) {
          return is_and ? ExprTypeError(ExprTypeError::LogicalAndRequiresBool{at})
                        : ExprTypeError(ExprTypeError::LogicalOrRequiresBool{at});
        };
        if (!l.as_type().is<Type::Bool>()) return requires_bool(left_range);
        if (!r.as_type().is<Type::Bool>()) return requires_bool(right_range);
        if (is_and) return node(Typed::LogicalAnd{std::move(l), std::move(r)});
        return node(Typed::LogicalOr{std::move(l), std::move(r)});
      }
      case BinaryOp::Plus:
      case BinaryOp::Minus:
      case BinaryOp::Multiply: break;
    }

    // Arithmetic: both operands of one numeric kind, or two strings for "+".
    if (b.op == BinaryOp::Plus && l.as_type().is<Type::String>() &&
        r.as_type().is<Type::String>()) {
      return node(Typed::StringConcat{std::move(l), std::move(r)});
    }
    std::optional<NumericType> ln = numeric(l.as_type());
    std::optional<NumericType> rn = numeric(r.as_type());
    if (ln && rn && *ln == *rn) {
      if (b.op == BinaryOp::Plus) return node(Typed::NumericAdd{std::move(l), std::move(r), *ln});
      if (b.op == BinaryOp::Minus) {
        return node(Typed::NumericSubtract{std::move(l), std::move(r), *ln});
      }
      return node(Typed::NumericMultiply{std::move(l), std::move(r), *ln});
    }
    std::string lt_text = l.as_type().to_string();
    std::string rt_text = r.as_type().to_string();
    if (b.op == BinaryOp::Plus) {
      return ExprTypeError(ExprTypeError::AdditionTypeMismatch{range, lt_text, rt_text});
    }
    if (b.op == BinaryOp::Minus) {
      return ExprTypeError(ExprTypeError::SubtractionTypeMismatch{range, lt_text, rt_text});
    }
    return ExprTypeError(ExprTypeError::MultiplicationTypeMismatch{range, lt_text, rt_text});
  }

  static ExprTypeError incomparable(const DocumentRange& range, const Typed& l, const Typed& r) {
    return ExprTypeError::IncomparableTypes{range, l.as_type().to_string(),
                                            r.as_type().to_string()};
  }

  base::Environment<Type>& environment_;
  std::vector<TypeAnnotation>& annotations_;
};

}  // namespace

base::Expected<TypedExpr<>, ExprTypeError> typecheck_expr(
    const AnnotatedExpr& expr, base::Environment<Type>& environment,
    std::vector<TypeAnnotation>& annotations) {
  return Checker(environment, annotations).check(expr);
}

}  // namespace xel::type_checker
