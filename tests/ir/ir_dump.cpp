/*
 * Renders IR as stable, readable text: expressions in prefix form within parentheses, statements
 * one to a line with two spaces of indent per nesting level. The entry points body and entrypoint
 * start at depth 0 and append to a single string, which statements and statement pass down as they
 * call each other. Each statement hands its expressions to expr, whose two overloads share one
 * template and recurse through it. Ids follow the name they belong to as "#n", while expressions
 * with an empty annotation print without them.
 */
#include "ir/ir_dump.hpp"

#include <cstddef>
#include <type_traits>

#include "ir/evaluator.hpp"

namespace ir_dump {

// Escapes the quote, the backslash and three whitespace characters, and copies other bytes
// unchanged. Escaping newlines keeps a statement on one line of the dump, and escaping quotes and
// backslashes keeps the end of the literal clear.
std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

namespace {

const char* type_name(xel::NumericType t) {
  return t == xel::NumericType::Int ? "Int" : "Float";
}

const char* type_name(xel::EquatableType t) {
  switch (t) {
    case xel::EquatableType::String: return "String";
    case xel::EquatableType::Bool: return "Bool";
    case xel::EquatableType::Int: return "Int";
    case xel::EquatableType::Float: return "Float";
  }
  // Reached only by a value outside the listed kinds. With no default case, a compiler that checks
  // enum switches can point out a kind added later.
  return "?";
}

template <typename A>
std::string annotation_suffix(const A& annotation) {
  // The branch must be chosen at compile time, because std::to_string has no overload for
  // EmptyAnnotation and the other branch would not compile for it.
  if constexpr (std::is_same_v<A, xel::EmptyAnnotation>) {
    (void)annotation;
    return "";
  } else {
    return "#" + std::to_string(annotation);
  }
}

template <typename A>
std::string expr_text(const xel::TypedExpr<A>& e) {
  using E = xel::TypedExpr<A>;
  const std::string id = annotation_suffix(e.annotation);
  // Shared layout for nodes with left and right operands: name, suffix, id, then both operands.
  // For example, eq(var("x", 1), str("a", 2), 3) gives (Equals:String#3 x#1 "a"#2).
  auto op = [&](const char* name, std::string suffix, const auto& k) {
    return "(" + std::string(name) + suffix + id + " " + expr(*k.left) + " " + expr(*k.right) +
           ")";
  };
  // Operators with an operand kind print it after the name: Equals:String.
  auto typed_op = [&](const char* name, const auto& k) {
    return op(name, std::string(":") + type_name(k.operand_types), k);
  };
  // Each case must fetch the same alternative it tests for, since std::get throws on a mismatch.
  // An alternative without a case falls through to the "?" at the end.
  switch (e.node.index()) {
    case E::template index_of<typename E::Var>: return std::get<typename E::Var>(e.node).name.text() + id;
    case E::template index_of<typename E::PropertyAccess>: {
      const auto& k = std::get<typename E::PropertyAccess>(e.node);
      // The property is a bare name without an id of its own, as in (Get#2 p#1 title).
      return "(Get" + id + " " + expr(*k.object) + " " + k.property.text() + ")";
    }
    case E::template index_of<typename E::StringLiteral>: return quote_text(std::get<typename E::StringLiteral>(e.node).value) + id;
    case E::template index_of<typename E::BooleanLiteral>: return std::string(std::get<typename E::BooleanLiteral>(e.node).value ? "true" : "false") + id;
    // Uses the evaluator's own formatting, so a change to float_text also changes the dumps.
    case E::template index_of<typename E::FloatLiteral>: return ir::evaluator::float_text(std::get<typename E::FloatLiteral>(e.node).value) + id;
    case E::template index_of<typename E::IntLiteral>: return std::to_string(std::get<typename E::IntLiteral>(e.node).value) + id;
    // Elements follow in order, and an empty array is just (Array#5). The array's type is not
    // printed, so two literals that differ only in type dump the same.
    case E::template index_of<typename E::ArrayLiteral>: {
      std::string out = "(Array" + id;
      for (const E& element : std::get<typename E::ArrayLiteral>(e.node).elements) {
        out += " " + expr(element);
      }
      return out + ")";
    }
    case E::template index_of<typename E::ObjectLiteral>: {
      std::string out = "(Object" + id;
      // Follows the order of the literal's property list, so reordering properties changes the
      // dump.
      for (const auto& [name, value] : std::get<typename E::ObjectLiteral>(e.node).properties) {
        out += " " + name.text() + ": " + expr(value);
      }
      return out + ")";
    }
    case E::template index_of<typename E::JsonEncode>: return "(JsonEncode" + id + " " + expr(*std::get<typename E::JsonEncode>(e.node).value) + ")";
    case E::template index_of<typename E::EnvLookup>: return "(EnvLookup" + id + " " + expr(*std::get<typename E::EnvLookup>(e.node).key) + ")";
    case E::template index_of<typename E::StringConcat>: return op("StringConcat", "", std::get<typename E::StringConcat>(e.node));
    case E::template index_of<typename E::NumericAdd>: return typed_op("Add", std::get<typename E::NumericAdd>(e.node));
    case E::template index_of<typename E::NumericSubtract>: return typed_op("Subtract", std::get<typename E::NumericSubtract>(e.node));
    case E::template index_of<typename E::NumericMultiply>: return typed_op("Multiply", std::get<typename E::NumericMultiply>(e.node));
    case E::template index_of<typename E::Negation>: return "(Not" + id + " " + expr(*std::get<typename E::Negation>(e.node).operand) + ")";
    case E::template index_of<typename E::Equals>: return typed_op("Equals", std::get<typename E::Equals>(e.node));
    case E::template index_of<typename E::NotEquals>: return typed_op("NotEquals", std::get<typename E::NotEquals>(e.node));
    case E::template index_of<typename E::LessThan>: return typed_op("Less", std::get<typename E::LessThan>(e.node));
    case E::template index_of<typename E::GreaterThan>: return typed_op("Greater", std::get<typename E::GreaterThan>(e.node));
    case E::template index_of<typename E::LessThanOrEqual>: return typed_op("LessEq", std::get<typename E::LessThanOrEqual>(e.node));
    case E::template index_of<typename E::GreaterThanOrEqual>: return typed_op("GreaterEq", std::get<typename E::GreaterThanOrEqual>(e.node));
    case E::template index_of<typename E::LogicalAnd>: return op("And", "", std::get<typename E::LogicalAnd>(e.node));
    case E::template index_of<typename E::LogicalOr>: return op("Or", "", std::get<typename E::LogicalOr>(e.node));
  }
  return "?";
}

// Declared ahead because statements and statement call each other.
void statement(std::string& out, const ir::IrStatement& s, int depth);

void statements(std::string& out, const std::vector<ir::IrStatement>& list, int depth) {
  for (const ir::IrStatement& s : list) statement(out, s, depth);
}

void statement(std::string& out, const ir::IrStatement& s, int depth) {
  // Depth must not be negative, as the cast would turn it into a huge length. The string is kept
  // because an else line needs the same indent again.
  const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  const std::string id = "#" + std::to_string(s.id());
  // The indent is written before the kind is known, so each branch below has to add the rest of
  // its line and the newline.
  out += indent;
  if (const auto* w = s.get_if<ir::IrStatement::Write>()) {
    out += "Write" + id + " " + quote_text(w->content) + "\n";
  } else if (const auto* w = s.get_if<ir::IrStatement::WriteExpr>()) {
    // The escape flag is always spelled out: write_expr(4, var("x", 1)) gives "WriteExpr#4 escape
    // x#1", and passing false gives "raw" instead.
    out += "WriteExpr" + id + (w->escape ? " escape " : " raw ") + expr(w->expr) + "\n";
  } else if (const auto* i = s.get_if<ir::IrStatement::If>()) {
    out += "If" + id + " " + expr(i->condition) + "\n";
    statements(out, i->body, depth + 1);
    // Tests whether an else branch exists, not whether it has statements, so an empty one still
    // prints its "else" line. That line aligns with the If and has no id.
    if (i->else_body) {
      out += indent + "else\n";
      statements(out, *i->else_body, depth + 1);
    }
  } else if (const auto* f = s.get_if<ir::IrStatement::For>()) {
    out += "For" + id + " " + f->var.text() + " in " + expr(f->array) + "\n";
    statements(out, f->body, depth + 1);
  } else if (const auto* l = s.get_if<ir::IrStatement::Let>()) {
    out += "Let" + id + " " + l->var.text() + " = " + expr(l->value) + "\n";
    // The body is indented below its binding. A Let 3 of x to "a" around that WriteExpr prints
    // Let#3 x = "a"#0 and then the write two spaces in, if the literal has id 0.
    statements(out, l->body, depth + 1);
  }
}

}  // namespace

// The template calls these overloads for its child nodes, before their definitions here, so both
// need their declarations in the included header.
std::string expr(const ir::IrExpr& e) { return expr_text(e); }
std::string expr(const xel::TypedExpr<>& e) { return expr_text(e); }

std::string body(const std::vector<ir::IrStatement>& list) {
  std::string out;
  statements(out, list, 0);
  return out;
}

std::string entrypoint(const ir::IrEntrypoint& e) {
  std::string out = "entrypoint " + e.name + "(";
  for (std::size_t i = 0; i < e.parameters.size(); ++i) {
    // The separator goes before every parameter but the first, so an empty list prints as "()".
    if (i > 0) out += ", ";
    out += e.parameters[i].first.text() + ": " + e.parameters[i].second.to_string();
  }
  out += ")\n";
  // Starts at depth 0, so the statements line up with the header line and match what body gives
  // for the same list.
  statements(out, e.body, 0);
  return out;
}

}  // namespace ir_dump
