#include "ir/transpile/go.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>

#include "base/cased_string.hpp"
#include "ir/transpile/go_int_fold.hpp"
#include "ir/transpile/statement_parts.hpp"

namespace ir::transpile {

namespace {

using layout::hardline;
using layout::nest;
using layout::softline;
using layout::text;

/// Go keywords, the predeclared names the printed code relies on, and the
/// names the file itself binds or imports.
constexpr std::string_view reserved_names[] = {
    "any",     "bool",   "break",   "case",    "chan",   "const",     "continue", "default",
    "defer",   "else",   "fallthrough", "false", "float64", "for",    "func",     "go",
    "goto",    "html",   "if",      "import",  "int64",  "interface", "json",     "map",
    "nil",     "os",     "output",  "package", "params", "range",     "return",   "select",
    "string",  "strings", "struct", "switch",  "true",   "type",      "var",
};

/// A block: nested by one column, a break and the statements; then a break
/// and "}" at the opening line's level.
Doc block(Doc body) { return concat(nest(1, concat(softline(), std::move(body))), softline(), text("}")); }

/// Whether `expr` is a Float sum, difference or product.
bool is_float_arithmetic(const IrExpr& expr) {
  auto is_float = [](const auto* op) { return op != nullptr && op->operand_types == xel::NumericType::Float; };
  return is_float(std::get_if<IrExpr::NumericAdd>(&expr.node)) ||
         is_float(std::get_if<IrExpr::NumericSubtract>(&expr.node)) ||
         is_float(std::get_if<IrExpr::NumericMultiply>(&expr.node));
}

/// Whether `expr` is a Go constant: it reads no variable and computes no
/// Float (`floatValue` runs). Go then types it by its default (int,
/// float64), not by the declared type.
bool is_constant(const IrExpr& expr) {
  bool constant = true;
  traverse_expr(expr, [&](const IrExpr& e) {
    if (std::holds_alternative<IrExpr::Var>(e.node) ||
        std::holds_alternative<IrExpr::PropertyAccess>(e.node) || is_float_arithmetic(e)) {
      constant = false;
    }
  });
  return constant;
}

/// Whether some expression node of the bodies passes `test`.
template <typename Test>
bool some_expression(const std::vector<IrEntrypoint>& entrypoints, Test test) {
  bool found = false;
  for (const IrEntrypoint& entrypoint : entrypoints) {
    for (const IrStatement& statement : entrypoint.body) {
      statement.traverse([&](const IrStatement& s) {
        if (found || s.expr() == nullptr) return;
        traverse_expr(*s.expr(), [&](const IrExpr& e) { found = found || test(e); });
      });
    }
  }
  return found;
}

/// Whether some Float arithmetic of the bodies has a literal operand (the
/// file then needs `floatValue`).
bool float_value_used(const std::vector<IrEntrypoint>& entrypoints) {
  return some_expression(entrypoints, [](const IrExpr& e) {
    bool literal = false;
    if (is_float_arithmetic(e)) {
      for_each_child(e, [&](const IrExpr& operand) {
        literal = literal || std::holds_alternative<IrExpr::FloatLiteral>(operand.node);
      });
    }
    return literal;
  });
}

}  // namespace

std::optional<FoldedInt> fold_int(const IrExpr& left, Operator op, const IrExpr& right) {
  auto l = fold_int(left);
  if (!l) return std::nullopt;
  auto r = fold_int(right);
  if (!r) return std::nullopt;
  FoldedInt out;
  bool overflow = false;
  switch (op) {
    case Operator::IntAdd: overflow = __builtin_add_overflow(l->value, r->value, &out.value); break;
    case Operator::IntSubtract: overflow = __builtin_sub_overflow(l->value, r->value, &out.value); break;
    case Operator::IntMultiply: overflow = __builtin_mul_overflow(l->value, r->value, &out.value); break;
    default: unreachable();
  }
  out.overflowed = overflow || l->overflowed || r->overflowed;
  return out;
}

std::optional<FoldedInt> fold_int(const IrExpr& expr) {
  if (const auto* literal = std::get_if<IrExpr::IntLiteral>(&expr.node)) return FoldedInt{literal->value, false};
  auto binary = [](const auto& kind, Operator op) -> std::optional<FoldedInt> {
    if (kind.operand_types != xel::NumericType::Int) return std::nullopt;
    return fold_int(*kind.left, op, *kind.right);
  };
  if (const auto* k = std::get_if<IrExpr::NumericAdd>(&expr.node)) return binary(*k, Operator::IntAdd);
  if (const auto* k = std::get_if<IrExpr::NumericSubtract>(&expr.node)) {
    return binary(*k, Operator::IntSubtract);
  }
  if (const auto* k = std::get_if<IrExpr::NumericMultiply>(&expr.node)) {
    return binary(*k, Operator::IntMultiply);
  }
  return std::nullopt;
}

namespace {

/// Go's nodes that `statement` prints as, at least, without its
/// expression and its bodies (each expression node prints as one or
/// more), as go 1.19 counts them for its cutoff of big functions: a write
/// is a method call on `output` with one argument, five nodes besides the
/// argument, and an escape one call more; a loop or a variable declares
/// its names.
std::size_t own_nodes(const IrStatement& statement) {
  switch (statement.statement_kind()) {
    case IrStatementKind::Write: return 6;
    case IrStatementKind::WriteExpr: return statement.get_if<IrStatement::WriteExpr>()->escape ? 7 : 5;
    case IrStatementKind::If: return 1;
    case IrStatementKind::For: return 5;
    case IrStatementKind::Let: return 4;
  }
  return 1;
}

/// A json tag naming `key`.
std::string json_tag(const std::string& key) { return "`json:\"" + key + "\"`"; }

/// Whether some node of the bodies has a type that holds trusted HTML: the
/// printed literals and conversions may then name `TrustedHTML`.
bool body_mentions_trusted_html(const std::vector<IrEntrypoint>& entrypoints) {
  return some_expression(entrypoints, [](const IrExpr& e) {
    return std::visit(
        [&](const auto& kind) {
          if constexpr (requires { kind.kind; }) {
            return GoTranspiler::type_contains_trusted_html(kind.kind);
          } else {
            return false;
          }
        },
        e.node);
  });
}

}  // namespace

std::size_t GoTranspiler::nodes_at_least(const std::vector<IrStatement>& body) {
  std::size_t nodes = 0;
  for (const IrStatement& statement : body) {
    statement.traverse([&](const IrStatement& s) {
      nodes += own_nodes(s);
      // Each expression node prints as at least one of Go's; a chain of
      // && or || may leave out a repeated operand, which holds no more
      // than the operand kept.
      if (s.expr() != nullptr) traverse_expr(*s.expr(), [&](const IrExpr&) { ++nodes; });
    });
  }
  return nodes;
}

std::string GoTranspiler::local_name(const std::string& name) {
  const bool reserved = std::find(std::begin(reserved_names), std::end(reserved_names),
                                  std::string_view(name)) != std::end(reserved_names);
  return reserved ? name + "_" : name;
}

std::string GoTranspiler::field_name(std::string_view name) {
  std::string out;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('_', start);
    if (end == std::string_view::npos) end = name.size();
    out += base::CasedString::capitalize(name.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string GoTranspiler::escape_string(std::string_view text) {
  // A Go source file may not hold NUL or a byte order mark, and an
  // interpreted literal no raw line break.
  static constexpr LiteralEscape table[] = {
      {"\\", "\\\\"}, {"\"", "\\\""}, {"\n", "\\n"}, {"\r", "\\r"}, {"\t", "\\t"},
      {"\xEF\xBB\xBF", "\\uFEFF"},
  };
  return escape_literal(text, table);
}

namespace {

/// Fails when two fields of a record at any depth of `type` get one Go
/// field name; `where` tells the record apart in the message.
base::Result<void> check_fields(const xel::Type& type, const std::string& where,
                                std::unordered_set<std::uint64_t>& checked) {
  std::vector<const xel::Type*> pending{&type};
  while (!pending.empty()) {
    const xel::Type* t = pending.back();
    pending.pop_back();
    // A type met before was checked whole, or its error already returned.
    if (!checked.insert(t->id()).second) continue;
    if (const auto* record = t->get_if<xel::Type::Record>()) {
      NameScope fields("Go");
      for (const auto& [name, field] : record->fields) {
        if (auto claimed = fields.claim(GoTranspiler::field_name(name.text()),
                                        "field " + name.text() + " of " + where);
            !claimed) {
          return claimed;
        }
        pending.push_back(&field);
      }
    } else if (const auto* array = t->get_if<xel::Type::Array>(); array && array->element) {
      pending.push_back(&**array->element);
    }
  }
  return {};
}

}  // namespace

base::Result<void> GoTranspiler::check_names(const std::vector<IrEntrypoint>& entrypoints) {
  // Every expression node carries a type, most of them the same few large
  // records: each is checked once.
  std::unordered_set<std::uint64_t> checked_types;
  NameScope file("Go");
  if (auto claimed = file.claim("TrustedHTML", "the type of trusted HTML"); !claimed) return claimed;
  for (const IrEntrypoint& entrypoint : entrypoints) {
    const std::string name = base::CasedString::split(entrypoint.name, '-').to_pascal_case();
    const std::string of = " of entrypoint " + entrypoint.name;
    if (auto claimed = file.claim(name, "the render function" + of); !claimed) return claimed;
    if (entrypoint.parameters.empty()) continue;
    if (auto claimed = file.claim(name + "Params", "the parameter type" + of); !claimed) return claimed;
    NameScope fields("Go");
    for (const auto& [var, type] : entrypoint.parameters) {
      if (auto claimed = fields.claim(field_name(var.text()), "parameter " + var.text() + of); !claimed) {
        return claimed;
      }
      for (const auto& [type_name, path] : nested_record_names(type, name + "Params", var.text(), var.text())) {
        if (auto claimed = file.claim(type_name, "the type of " + path + of); !claimed) return claimed;
      }
      if (auto checked = check_fields(type, var.text() + of, checked_types); !checked) return checked;
    }
    // Records built in the body become struct types too.
    base::Result<void> body_fields;
    const std::string in_record = "a record" + of;
    for (const IrStatement& statement : entrypoint.body) {
      statement.traverse([&](const IrStatement& s) {
        if (!body_fields || s.expr() == nullptr) return;
        traverse_expr(*s.expr(), [&](const IrExpr& e) {
          std::visit(
              [&](const auto& kind) {
                if constexpr (requires { kind.kind; }) {
                  if (body_fields) body_fields = check_fields(kind.kind, in_record, checked_types);
                }
              },
              e.node);
        });
      });
    }
    if (!body_fields) return body_fields;
  }
  return {};
}

// ---- types ----

const Spelling& GoTranspiler::spelling() {
  static constexpr Spelling go{
      .env_lookup = {"os.Getenv(", ")"},
      .json_encode = {"mustJSONMarshal(", ")"},
      .write = {"output.WriteString(", ")"},
      .escape = "html.EscapeString(",
      .trusted_html_to_string = "string(",
      .types = {"string", "bool", "int64", "float64", "TrustedHTML"},
  };
  return go;
}

Doc GoTranspiler::transpile_object_type(
    const std::map<xel::PropertyName, xel::Type>& fields) const {
  if (named_records_ != nullptr) {
    for (const auto& [type, name] : *named_records_) {
      if (type.get_if<xel::Type::Record>()->fields == fields) return text(name);
    }
  }
  std::vector<Doc> docs;
  for (const auto& [name, type] : fields) {
    docs.push_back(concat(std::vector<Doc>{text(field_name(name.text())), text(" "),
                                           transpile_type(type), text(" "),
                                           text(json_tag(name.text()))}));
  }
  return concat(text("struct{"),
                nest(1, concat(softline(), layout::join(std::move(docs), softline()), softline())),
                text("}"));
}

Doc GoTranspiler::transpile_array_type(const xel::Type* element) const {
  if (element == nullptr) return text("[]any");
  return concat(text("[]"), transpile_type(*element));
}

Doc GoTranspiler::extract_and_generate_nested_type(const xel::Type& type,
                                                   const std::string& parent_name,
                                                   const std::string& field_name,
                                                   GoNestedTypes& nested_types) const {
  NamedRecords named;
  return nested_type(type, parent_name, field_name, nested_types, named);
}

Doc GoTranspiler::nested_type(const xel::Type& type, const std::string& parent_name,
                              const std::string& field, GoNestedTypes& nested_types,
                              NamedRecords& named) const {
  if (const auto* record = type.get_if<xel::Type::Record>()) {
    const std::string name = parent_name + field_name(field);
    std::vector<Doc> docs;
    for (const auto& [key, field_type] : record->fields) {
      Doc field_doc = nested_type(field_type, name, key.text(), nested_types, named);
      docs.push_back(concat(std::vector<Doc>{text(field_name(key.text())), text(" "),
                                             std::move(field_doc), text(" "),
                                             text(json_tag(key.text()))}));
    }
    // One struct per shape: a second record of the same shape is an alias,
    // so that values of both meet in one literal or variable.
    const auto same = std::find_if(named.begin(), named.end(),
                                   [&](const auto& entry) { return entry.first == type; });
    if (same != named.end()) {
      nested_types.emplace_back(name, text("type " + name + " = " + same->second));
      return text(name);
    }
    Doc definition = concat(std::vector<Doc>{
        text("type "), text(name), text(" struct {"),
        nest(1, concat(softline(), layout::join(std::move(docs), softline()))), softline(),
        text("}")});
    nested_types.emplace_back(name, std::move(definition));
    named.emplace_back(type, name);
    return text(name);
  }
  if (const auto* array = type.get_if<xel::Type::Array>(); array && array->element) {
    return concat(text("[]"),
                  nested_type(**array->element, parent_name, field + "_item", nested_types, named));
  }
  return transpile_type(type);
}

// ---- statements ----

struct GoTranspiler::Parts {
  /// The room of the function being printed.
  StatementParts budget{max_function_statements};
  /// The parts made in the file so far, which name the next.
  std::size_t made = 0;
  /// The definitions of the parts of the render function being printed.
  std::vector<Doc> functions;
  /// What the statements of the render function being printed read from
  /// outside themselves, found once however deep their parts nest.
  StatementReads reads;
  /// What is left of `max_whole_file_statements` in the file.
  std::size_t whole_left = max_whole_file_statements;
};

Doc GoTranspiler::transpile_statements(const std::vector<IrStatement>& statements) const {
  if (parts_ == nullptr) return StatementTranspiler::transpile_statements(statements);
  GoTranspiler whole = *this;
  whole.parts_ = nullptr;
  // Parts are called only from parts: a divided render function holds
  // nothing but the call of its first.
  return parts_->budget.print(
      statements, part_printer(whole, *this, [&](const std::vector<IrStatement>& list, std::size_t from,
                                                 std::size_t to, Doc body) {
        return part_call(++parts_->made, list, from, to, std::move(body), "output");
      }));
}

Doc GoTranspiler::part_call(std::size_t number, const std::vector<IrStatement>& statements, std::size_t from,
                            std::size_t to, Doc body, const std::string& output) const {
  const std::string name = "_part" + std::to_string(number);
  std::vector<Doc> parameters{text("output *partOutput")};
  std::string arguments = output;
  for (const OutsideRead& read : reads_from_outside(statements, from, to, parts_->reads)) {
    const std::string local = local_name(read.name);
    parameters.push_back(concat(text(local + " "), transpile_type(*read.type)));
    arguments += ", " + local;
  }
  parts_->functions.push_back(concat(std::vector<Doc>{
      text("func " + name + "("), layout::join(std::move(parameters), text(", ")), text(") {"),
      nest(1, concat(hardline(), std::move(body))), hardline(), text("}"), hardline()}));
  return text(name + "(" + arguments + ")");
}

Doc GoTranspiler::transpile_if(const IrExpr& condition, const Body& body, const Body* else_body) const {
  Doc doc = concat(text("if "), transpile_expr(condition), text(" {"),
                   block(transpile_statements(body)));
  if (else_body != nullptr) doc = concat(std::move(doc), text(" else {"), block(transpile_statements(*else_body)));
  return doc;
}

Doc GoTranspiler::transpile_for(const xel::VarName& var, const IrExpr& array, const Body& body) const {
  const xel::Type* element = first_read_type(body, var.text());
  // An unread loop variable would not compile; a literal array takes the
  // element type with which the body reads it.
  const xel::Type expected = element ? xel::Type::array(*element) : xel::Type::empty_array();
  Doc head = element ? text("for _, " + local_name(var.text()) + " := range ") : text("for range ");
  return concat(std::vector<Doc>{std::move(head), transpile_value(array, element ? &expected : nullptr),
                                 text(" {"), block(transpile_statements(body))});
}

Doc GoTranspiler::transpile_let(const xel::VarName& var, const IrExpr& value, const Body& body) const {
  const std::string local = local_name(var.text());
  const xel::Type* read = first_read_type(body, var.text());
  Doc value_doc = transpile_value(value, read);
  const xel::Type& type = value.as_type();
  // An untyped constant would make an int or float64 variable where the
  // template declared int64 or float64.
  if ((type.is<xel::Type::Int>() || type.is<xel::Type::Float>()) && is_constant(value)) {
    value_doc = concat(text(type.is<xel::Type::Int>() ? "int64(" : "float64("), std::move(value_doc),
                       text(")"));
  }
  Doc doc = concat(text(local + " := "), std::move(value_doc));
  // A variable nothing reads would not compile.
  if (read == nullptr) doc = concat(std::move(doc), hardline(), text("_ = " + local));
  return concat(std::move(doc), softline(), transpile_statements(body));
}

// ---- expressions ----

Doc GoTranspiler::transpile_value(const IrExpr& expr, const xel::Type* expected) const {
  if (const auto* array = std::get_if<IrExpr::ArrayLiteral>(&expr.node)) {
    const auto* wanted = expected ? expected->get_if<xel::Type::Array>() : nullptr;
    const bool use_expected = wanted != nullptr && wanted->element.has_value();
    if (!array->kind.is<xel::Type::Array>()) unreachable();
    return array_literal(array->elements, use_expected ? *expected : array->kind);
  }
  if (const auto* object = std::get_if<IrExpr::ObjectLiteral>(&expr.node)) {
    const auto* own = object->kind.get_if<xel::Type::Record>();
    if (own == nullptr) unreachable();
    const auto* wanted = expected ? expected->get_if<xel::Type::Record>() : nullptr;
    return object_literal(object->properties, wanted ? wanted->fields : own->fields);
  }
  if (expected != nullptr) return convert(transpile_expr(expr), expr.as_type(), *expected, 1);
  return transpile_expr(expr);
}

Doc GoTranspiler::convert(Doc value, const xel::Type& from, const xel::Type& to, int depth) const {
  // Go types follow the template's types one to one, so equal types need
  // nothing; scalars are only ever equal.
  if (from == to) return value;
  if (const auto* target = to.get_if<xel::Type::Record>()) {
    const auto* source = from.get_if<xel::Type::Record>();
    if (source == nullptr) unreachable();
    // The value is a variable or a property path: reading it again is free.
    std::vector<Doc> docs;
    for (const auto& [name, type] : target->fields) {
      auto field = source->fields.find(name);
      if (field == source->fields.end()) unreachable();
      const std::string go_name = field_name(name.text());
      docs.push_back(concat(text(go_name + ": "),
                            convert(concat(value, text("." + go_name)), field->second, type, depth)));
    }
    return concat(std::vector<Doc>{transpile_type(to), text("{"),
                                   layout::join(std::move(docs), text(", ")), text("}")});
  }
  const auto* target = to.get_if<xel::Type::Array>();
  const auto* source = from.get_if<xel::Type::Array>();
  if (target == nullptr || source == nullptr || !target->element) unreachable();
  // Only the empty literal has no element type: its value is always empty.
  if (!source->element) return concat(transpile_type(to), text("{}"));
  const std::string n = std::to_string(depth);
  const std::string out = "_out" + n;
  const std::string element = "_e" + n;
  Doc type = transpile_type(to);
  return concat(std::vector<Doc>{
      text("func() "), type, text(" { " + out + " := make("), type, text(", 0, len("), value,
      text(")); for _, " + element + " := range "), value, text(" { " + out + " = append(" + out + ", "),
      convert(text(element), **source->element, **target->element, depth + 1),
      text(") }; return " + out + " }()")});
}

Doc GoTranspiler::array_literal(const std::vector<IrExpr>& elements, const xel::Type& type) const {
  const auto& array = *type.get_if<xel::Type::Array>();
  const xel::Type* element = array.element ? &**array.element : nullptr;
  std::vector<Doc> docs;
  for (const IrExpr& e : elements) docs.push_back(transpile_value(e, element));
  return concat(transpile_array_type(element), text("{"), layout::join(std::move(docs), text(", ")),
                text("}"));
}

Doc GoTranspiler::object_literal(
    const std::vector<std::pair<xel::PropertyName, IrExpr>>& properties,
    const std::map<xel::PropertyName, xel::Type>& fields) const {
  std::vector<Doc> docs;
  for (const auto& [name, value] : properties) {
    auto field = fields.find(name);
    // Only a wider literal meeting a narrower expected record lacks one; the
    // struct has no such field and nothing can read it.
    if (field == fields.end()) continue;
    docs.push_back(concat(text(field_name(name.text()) + ": "), transpile_value(value, &field->second),
                          text(",")));
  }
  return concat(std::vector<Doc>{
      transpile_object_type(fields), text("{"),
      nest(1, concat(softline(), layout::join(std::move(docs), softline()), softline())),
      text("}")});
}

Doc GoTranspiler::transpile_operand(const IrExpr& expr) const {
  // Go evaluates constant expressions exactly; a typed float64 constant is
  // rounded as the template's Float arithmetic rounds (0.1 + 0.2 != 0.3).
  if (std::holds_alternative<IrExpr::FloatLiteral>(expr.node)) {
    return concat(text("float64("), transpile_expr(expr), text(")"));
  }
  return transpile_expr(expr);
}

Doc GoTranspiler::transpile_binary(Operator op, const IrExpr& left, const IrExpr& right) const {
  if (op == Operator::And || op == Operator::Or) return logical_chain(op, left, right);
  if (is_float_arithmetic(op)) return float_arithmetic(left, op, right);
  // A constant expression that leaves int64 does not compile in Go; the
  // template's Int arithmetic wraps, so the wrapped value is printed.
  if (is_int_arithmetic(op)) {
    if (auto folded = fold_int(left, op, right); folded && folded->overflowed) {
      return text("int64(" + int_text(folded->value) + ")");
    }
  }
  return ExpressionTranspiler::transpile_binary(op, left, right);
}

Doc GoTranspiler::float_arithmetic(const IrExpr& left, Operator op, const IrExpr& right) const {
  // Go computes a constant expression exactly and refuses one whose float64
  // value overflows (1e308 * 10.0); at run time the product is +Inf, as in
  // the other targets. No Float arithmetic is left to fold once no literal
  // operand is a constant.
  auto side = [&](const IrExpr& e) {
    if (!std::holds_alternative<IrExpr::FloatLiteral>(e.node)) return transpile_expr(e);
    return concat(text("floatValue("), transpile_expr(e), text(")"));
  };
  return concat(std::vector<Doc>{text("("), side(left), spelled(token(op)), side(right), text(")")});
}

Doc GoTranspiler::transpile_property_access(const IrExpr& object,
                                            const xel::PropertyName& property) const {
  return concat(transpile_expr(object), text("."), text(field_name(property.text())));
}

Doc GoTranspiler::transpile_float_literal(double value) const {
  std::string positional = float_text(value);
  // Go holds integer constants to 512 bits: 1e300 written out in full does
  // not compile, its exponent form does.
  if (positional.size() <= 24) return text(positional);
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  return text(std::string(buffer, result.ptr));
}

Doc GoTranspiler::transpile_array_literal(const std::vector<IrExpr>& elements,
                                          const xel::Type* element) const {
  return array_literal(elements, element ? xel::Type::array(*element) : xel::Type::empty_array());
}

Doc GoTranspiler::transpile_object_literal(
    const std::vector<std::pair<xel::PropertyName, IrExpr>>& properties,
    const std::map<xel::PropertyName, xel::Type>& fields) const {
  return object_literal(properties, fields);
}

// ---- module ----

namespace {

/// The rendered text with each line's leading spaces turned into tabs and
/// exactly one final newline.
std::string tabs_for_spaces(std::string_view rendered) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < rendered.size()) {
    std::size_t end = rendered.find('\n', start);
    if (end == std::string_view::npos) end = rendered.size();
    std::string_view line = rendered.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    std::string_view line = lines[i];
    const std::size_t spaces = std::min(line.find_first_not_of(' '), line.size());
    out.append(spaces, '\t');
    out.append(line.substr(spaces));
  }
  if (out.empty() || out.back() != '\n') out += '\n';
  return out;
}

}  // namespace

bool GoTranspiler::divides(const std::vector<IrStatement>& body, std::size_t& whole_left) {
  if (StatementParts(max_function_statements).fits(body)) return false;
  if (!StatementParts(std::min(max_whole_statements, whole_left)).fits(body)) return true;
  if (nodes_at_least(body) < min_whole_nodes) return true;
  for (const IrStatement& statement : body) statement.traverse([&](const IrStatement&) { --whole_left; });
  return false;
}

Doc GoTranspiler::transpile_function(const IrEntrypoint& entrypoint, Parts& parts) const {
  const std::string name = base::CasedString::split(entrypoint.name, '-').to_pascal_case();
  NamedRecords named;
  std::vector<Doc> lines;
  for (const auto& [var, type] : entrypoint.parameters) {
    GoNestedTypes unused;
    nested_type(type, name + "Params", var.text(), unused, named);
    lines.push_back(text(local_name(var.text()) + " := params." + field_name(var.text())));
  }
  GoTranspiler body_printer = *this;
  body_printer.named_records_ = &named;
  lines.push_back(text("var output strings.Builder"));
  if (!divides(entrypoint.body, parts.whole_left)) {
    lines.push_back(body_printer.transpile_statements(entrypoint.body));
  } else {
    // The builder's own write is inlined where it is called; so the body
    // moves whole into parts, the first of which has as much room as a
    // function and is printed first.
    const std::size_t first = ++parts.made;
    parts.budget = StatementParts(max_function_statements);
    parts.reads.clear();
    body_printer.parts_ = &parts;
    Doc body = body_printer.transpile_statements(entrypoint.body);
    lines.push_back(body_printer.part_call(first, entrypoint.body, 0, entrypoint.body.size(), std::move(body),
                                           "(*partOutput)(&output)"));
    std::rotate(parts.functions.begin(), parts.functions.end() - 1, parts.functions.end());
  }
  lines.push_back(text("return output.String()"));
  Doc header = entrypoint.parameters.empty()
                   ? text("func " + name + "() string {")
                   : text("func " + name + "(params " + name + "Params) string {");
  return concat(std::vector<Doc>{std::move(header),
                                 nest(1, concat(hardline(), layout::join(std::move(lines), hardline()))),
                                 hardline(), text("}"), hardline()});
}

std::string GoTranspiler::transpile_module(const std::vector<IrEntrypoint>& entrypoints) const {
  std::set<std::string> imports;
  for (const IrEntrypoint& entrypoint : entrypoints) {
    for (const IrStatement& statement : entrypoint.body) {
      statement.traverse([&](const IrStatement& s) {
        if (const auto* write = s.get_if<IrStatement::WriteExpr>(); write && write->escape) {
          imports.insert("html");
        }
        if (s.expr() == nullptr) return;
        traverse_expr(*s.expr(), [&](const IrExpr& e) {
          if (std::holds_alternative<IrExpr::JsonEncode>(e.node)) imports.insert("encoding/json");
          if (std::holds_alternative<IrExpr::EnvLookup>(e.node)) imports.insert("os");
        });
      });
    }
  }
  // Every render function uses strings.Builder; a file without one must not
  // import what it does not use.
  if (!entrypoints.empty()) imports.insert("strings");

  bool trusted_html = body_mentions_trusted_html(entrypoints);
  for (const IrEntrypoint& entrypoint : entrypoints) {
    for (const auto& parameter : entrypoint.parameters) {
      trusted_html = trusted_html || type_contains_trusted_html(parameter.second);
    }
  }

  std::vector<Doc> file{text("package " + package), hardline(), hardline()};
  if (!imports.empty()) {
    std::vector<Doc> paths;
    for (const std::string& path : imports) paths.push_back(text("\"" + path + "\""));
    file.push_back(text("import ("));
    file.push_back(nest(1, concat(hardline(), layout::join(std::move(paths), hardline()))));
    file.push_back(concat(std::vector<Doc>{hardline(), text(")"), hardline(), hardline()}));
  }
  if (trusted_html) file.push_back(concat(text("type TrustedHTML string"), hardline(), hardline()));
  if (imports.count("encoding/json") != 0) {
    file.push_back(concat(std::vector<Doc>{
        text("func mustJSONMarshal(v any) string {"),
        nest(1, concat(std::vector<Doc>{hardline(), text("data, _ := json.Marshal(v)"), hardline(),
                                        text("return string(data)")})),
        hardline(), text("}"), hardline(), hardline()}));
  }
  if (float_value_used(entrypoints)) {
    file.push_back(concat(std::vector<Doc>{
        text("func floatValue(v float64) float64 {"), nest(1, concat(hardline(), text("return v"))),
        hardline(), text("}"), hardline(), hardline()}));
  }
  // Each function is laid out as soon as it is printed, so that one
  // function's document is held at a time; its parts follow it. Whether
  // the head declares what parts write to is known only after them.
  Parts parts;
  layout::Renderer functions(output_width);
  for (std::size_t i = 0; i < entrypoints.size(); ++i) {
    functions.add(transpile_function(entrypoints[i], parts));
    for (Doc& part : std::exchange(parts.functions, {})) functions.add(concat(hardline(), std::move(part)));
    if (i + 1 < entrypoints.size()) functions.add(hardline());
  }
  if (parts.made > 0) {
    // The builder's own write, called and never inlined, so that a part's
    // build takes time in proportion to its statements.
    file.push_back(concat(std::vector<Doc>{
        text("type partOutput strings.Builder"), hardline(), hardline(), text("//go:noinline"), hardline(),
        text("func (output *partOutput) WriteString(s string) {"),
        nest(1, concat(hardline(), text("(*strings.Builder)(output).WriteString(s)"))), hardline(), text("}"),
        hardline(), hardline()}));
  }
  for (const IrEntrypoint& entrypoint : entrypoints) {
    if (entrypoint.parameters.empty()) continue;
    const std::string params_name =
        base::CasedString::split(entrypoint.name, '-').to_pascal_case() + "Params";
    GoNestedTypes nested_types;
    NamedRecords named;
    std::vector<Doc> fields;
    for (const auto& [var, type] : entrypoint.parameters) {
      Doc type_doc = nested_type(type, params_name, var.text(), nested_types, named);
      fields.push_back(concat(std::vector<Doc>{text(field_name(var.text())), text(" "),
                                               std::move(type_doc), text(" "),
                                               text(json_tag(var.text()))}));
    }
    for (auto& [name, definition] : nested_types) {
      file.push_back(concat(definition, hardline(), hardline()));
    }
    file.push_back(concat(std::vector<Doc>{
        text("type " + params_name + " struct {"),
        nest(1, concat(hardline(), layout::join(std::move(fields), hardline()))), hardline(),
        text("}"), hardline(), hardline()}));
  }
  layout::Renderer head(output_width);
  head.add(concat(std::move(file)));
  // The head ends with a break at the top level, which the functions'
  // first text at the top level takes alike.
  std::string out = std::move(functions).finish();
  out.insert(0, std::move(head).finish());
  return tabs_for_spaces(out);
}

}  // namespace ir::transpile
