/*
 * Builds IR expression, statement and entrypoint trees from plain values. Arguments are taken by
 * value and moved into the new node, so a tree is written inside out, with inner calls finished
 * before the node that holds them. Ids and types go in just as the caller gives them: nothing here
 * numbers nodes, checks ids for repeats or compares a type argument with the operands.
 */
#pragma once
// Short constructors for IR in tests: expressions take their id last.
//
//     using namespace ir_builders;
//     IrStatement s = let(3, "x", str("a", 0), {write_expr(4, var("x", 1))});

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ir/ast.hpp"

namespace ir_builders {

using ir::ExprId;
using ir::IrEntrypoint;
using ir::IrExpr;
using ir::IrStatement;
using ir::StatementId;
using Stmts = std::vector<IrStatement>;

// Unwraps the result of create with value() and no check first, so the text must be one that
// VarName::create accepts.
inline xel::VarName name(const std::string& text) { return xel::VarName::create(text).value(); }
inline xel::PropertyName prop(const std::string& text) {
  return xel::PropertyName::create(text).value();
}

// The type is stored on the node and is not looked up from any binding, so a variable that is not
// a string needs it passed.
inline IrExpr var(const std::string& n, ExprId id, xel::Type type = xel::Type::String{}) {
  return IrExpr{IrExpr::Var{name(n), std::move(type)}, id};
}
inline IrExpr str(std::string value, ExprId id) {
  return IrExpr{IrExpr::StringLiteral{std::move(value)}, id};
}
inline IrExpr boolean(bool value, ExprId id) { return IrExpr{IrExpr::BooleanLiteral{value}, id}; }
inline IrExpr integer(std::int64_t value, ExprId id) {
  return IrExpr{IrExpr::IntLiteral{value}, id};
}
inline IrExpr floating(double value, ExprId id) { return IrExpr{IrExpr::FloatLiteral{value}, id}; }
inline IrExpr concat(IrExpr l, IrExpr r, ExprId id) {
  return IrExpr{IrExpr::StringConcat{std::move(l), std::move(r)}, id};
}
// The operand type is not derived from l and r: comparing two integers needs EquatableType::Int,
// or the node says String.
inline IrExpr eq(IrExpr l, IrExpr r, ExprId id,
                 xel::EquatableType type = xel::EquatableType::String) {
  return IrExpr{IrExpr::Equals{std::move(l), std::move(r), type}, id};
}
inline IrExpr neq(IrExpr l, IrExpr r, ExprId id,
                  xel::EquatableType type = xel::EquatableType::String) {
  return IrExpr{IrExpr::NotEquals{std::move(l), std::move(r), type}, id};
}
inline IrExpr negate(IrExpr operand, ExprId id) {
  return IrExpr{IrExpr::Negation{std::move(operand)}, id};
}
inline IrExpr logical_and(IrExpr l, IrExpr r, ExprId id) {
  return IrExpr{IrExpr::LogicalAnd{std::move(l), std::move(r)}, id};
}
inline IrExpr logical_or(IrExpr l, IrExpr r, ExprId id) {
  return IrExpr{IrExpr::LogicalOr{std::move(l), std::move(r)}, id};
}
inline IrExpr add(IrExpr l, IrExpr r, ExprId id, xel::NumericType type = xel::NumericType::Int) {
  return IrExpr{IrExpr::NumericAdd{std::move(l), std::move(r), type}, id};
}
inline IrExpr less(IrExpr l, IrExpr r, ExprId id, xel::NumericType type = xel::NumericType::Int) {
  return IrExpr{IrExpr::LessThan{std::move(l), std::move(r), type}, id};
}
inline IrExpr env(IrExpr key, ExprId id) { return IrExpr{IrExpr::EnvLookup{std::move(key)}, id}; }
inline IrExpr json(IrExpr value, ExprId id) {
  return IrExpr{IrExpr::JsonEncode{std::move(value)}, id};
}
// The type is that of the property being read, not of the object, and it is not looked up in the
// object's record type.
inline IrExpr get(IrExpr object, const std::string& property, ExprId id,
                  xel::Type type = xel::Type::String{}) {
  return IrExpr{IrExpr::PropertyAccess{std::move(object), prop(property), std::move(type)}, id};
}
inline IrExpr array(std::vector<IrExpr> elements, ExprId id,
                    xel::Type element = xel::Type::String{}) {
  // An empty list gets the empty-array type and ignores the element argument. Otherwise element is
  // used as given, not read from the elements, so array({integer(1, 0)}, 1) would be typed as an
  // array of strings.
  xel::Type type = elements.empty() ? xel::Type::empty_array() : xel::Type::array(element);
  return IrExpr{IrExpr::ArrayLiteral{std::move(elements), std::move(type)}, id};
}
inline xel::Type array_of(xel::Type element) { return xel::Type::array(std::move(element)); }
/// An object literal of `properties` in that order; its type is the
/// record of their types.
inline IrExpr record_literal(std::vector<std::pair<std::string, IrExpr>> properties, ExprId id) {
  std::vector<std::pair<xel::PropertyName, IrExpr>> entries;
  std::map<xel::PropertyName, xel::Type> fields;
  for (auto& [n, value] : properties) {
    // The type has to be read before the next line moves the value away. If a name occurs twice,
    // entries keeps both values but the record type keeps only the later type.
    fields.insert_or_assign(prop(n), value.as_type());
    entries.emplace_back(prop(n), std::move(value));
  }
  return IrExpr{IrExpr::ObjectLiteral{std::move(entries), xel::Type::record(std::move(fields))}, id};
}

inline IrStatement write(StatementId id, std::string content) {
  return IrStatement::Write{id, std::move(content)};
}
inline IrStatement write_expr(StatementId id, IrExpr e, bool escape = true) {
  return IrStatement::WriteExpr{id, std::move(e), escape};
}
// Leaving out else_body differs from passing an empty list: the first stores no else branch, the
// second stores one with no statements.
inline IrStatement if_(StatementId id, IrExpr condition, Stmts body,
                       std::optional<Stmts> else_body = std::nullopt) {
  return IrStatement::If{id, std::move(condition), std::move(body), std::move(else_body)};
}
inline IrStatement for_(StatementId id, const std::string& v, IrExpr array, Stmts body) {
  return IrStatement::For{id, name(v), std::move(array), std::move(body)};
}
inline IrStatement let(StatementId id, const std::string& v, IrExpr value, Stmts body) {
  return IrStatement::Let{id, name(v), std::move(value), std::move(body)};
}

/// `count` loops x0, x1, ... over the string array `xs`, each inside the
/// one before, around `innermost`.
inline Stmts nested_loops(std::size_t count, Stmts innermost) {
  // Builds from the inside out, testing i before lowering it so the unsigned counter stops at
  // zero. With count 2, x1 (statement 2) wraps innermost first, then x0 (statement 1) wraps that.
  // Statement ids 1 to count are therefore taken, and every xs expression has id 1. A count of 0
  // returns innermost unchanged.
  for (std::size_t i = count; i-- > 0;) {
    innermost = Stmts{for_(static_cast<StatementId>(i + 1), "x" + std::to_string(i),
                           var("xs", 1, xel::Type::array(xel::Type::String{})), std::move(innermost))};
  }
  return innermost;
}

inline IrEntrypoint entrypoint(Stmts body,
                               std::vector<std::pair<std::string, xel::Type>> params = {}) {
  IrEntrypoint e{"test-page", {}, std::move(body)};
  for (auto& [n, t] : params) e.parameters.emplace_back(name(n), std::move(t));
  return e;
}

}  // namespace ir_builders
