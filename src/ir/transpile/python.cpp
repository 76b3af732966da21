#include "ir/transpile/python.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "base/cased_string.hpp"

namespace ir::transpile {

struct PythonTranspiler::Printing {
  /// The functions that deep blocks moved into.
  BlockMover blocks{max_blocks};
  /// Values hoisted so far in the module.
  std::size_t value_names = 0;
  /// Levels of the expression open around what is printed.
  std::size_t depth = 0;
  /// Where the statement being printed collects its hoisted assignments;
  /// null outside a statement's expression.
  std::vector<Doc>* hoisted = nullptr;
};

namespace {

using layout::hardline;
using layout::nest;
using layout::softline;
using layout::text;

/// Columns by which blocks nest.
constexpr std::size_t indent = 4;

/// Python keywords that a lower-case name can spell.
constexpr std::string_view keywords[] = {
    "and",   "as",    "assert", "async",    "await",  "break",  "class",  "continue",
    "def",   "del",   "elif",   "else",     "except", "finally", "for",   "from",
    "global", "if",   "import", "in",       "is",     "lambda", "nonlocal", "not",
    "or",    "pass",  "raise",  "return",   "try",    "while",  "with",   "yield",
};

/// Names the module binds or the printed code calls inside functions.
constexpr std::string_view module_names[] = {
    "html_escape", "json", "os", "output", "params", "str", "vars", "SimpleNamespace", "dataclass",
    "NewType", "TrustedHTML", "wrap_int",
};

template <std::size_t N>
bool contains(const std::string_view (&names)[N], std::string_view name) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

/// `statement` after the lines in `before`.
Doc after(std::vector<Doc> before, Doc statement) {
  if (before.empty()) return statement;
  before.push_back(std::move(statement));
  return layout::join(std::move(before), hardline());
}

/// "@dataclass", then the class with its field lines (`pass` for none).
Doc dataclass(const std::string& name, std::vector<Doc> fields) {
  Doc body = fields.empty() ? text("pass") : layout::join(std::move(fields), hardline());
  return concat(std::vector<Doc>{text("@dataclass"), hardline(), text("class " + name + ":"),
                                 nest(indent, concat(hardline(), std::move(body)))});
}

}  // namespace

std::string PythonTranspiler::local_name(const std::string& name) {
  return contains(keywords, name) || contains(module_names, name) ? name + "_" : name;
}

std::string PythonTranspiler::attribute_name(const std::string& name) {
  return contains(keywords, name) ? name + "_" : name;
}

std::string PythonTranspiler::escape_string(std::string_view text) {
  // Python refuses a source file that holds NUL, and reads a byte order
  // mark or a raw line break inside a literal as the end of it.
  static constexpr LiteralEscape table[] = {
      {"\\", "\\\\"}, {"\"", "\\\""}, {"\n", "\\n"}, {"\r", "\\r"}, {"\t", "\\t"},
      {"\xEF\xBB\xBF", "\\ufeff"}, {"\xE2\x80\xA8", "\\u2028"}, {"\xE2\x80\xA9", "\\u2029"},
  };
  return escape_literal(text, table);
}

base::Result<void> PythonTranspiler::check_names(const std::vector<IrEntrypoint>& entrypoints) {
  NameScope file("Python");
  for (const std::string_view name : module_names) {
    if (auto claimed = file.claim(std::string(name), "a name the module uses"); !claimed) return claimed;
  }
  for (const IrEntrypoint& entrypoint : entrypoints) {
    const std::string of = " of entrypoint " + entrypoint.name;
    if (auto claimed = file.claim(function_name(entrypoint.name), "the render function" + of); !claimed) {
      return claimed;
    }
    if (entrypoint.parameters.empty()) continue;
    const std::string class_name = base::CasedString::split(entrypoint.name, '-').to_pascal_case() + "Params";
    if (auto claimed = file.claim(class_name, "the parameter class" + of); !claimed) return claimed;
    for (const auto& [var, type] : entrypoint.parameters) {
      for (const auto& [name, path] : nested_record_names(type, class_name, var.text(), var.text())) {
        if (auto claimed = file.claim(name, "the class of " + path + of); !claimed) return claimed;
      }
    }
  }
  return {};
}

std::string PythonTranspiler::function_name(std::string_view entrypoint_name) {
  std::string name(entrypoint_name);
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

bool PythonTranspiler::type_contains_trusted_html(const xel::Type& type) { return holds_trusted_html(type); }

Doc PythonTranspiler::get_python_type(const xel::Type& type) {
  if (type.is<xel::Type::String>()) return text("str");
  if (type.is<xel::Type::Bool>()) return text("bool");
  if (type.is<xel::Type::Int>()) return text("int");
  if (type.is<xel::Type::Float>()) return text("float");
  if (type.is<xel::Type::TrustedHTML>()) return text("TrustedHTML");
  if (type.is<xel::Type::Record>()) return text("dict");
  const auto& array = *type.get_if<xel::Type::Array>();
  if (!array.element) return text("list");
  return concat(text("list["), get_python_type(**array.element), text("]"));
}

Doc PythonTranspiler::extract_and_generate_nested_type(const xel::Type& type,
                                                       const std::string& parent_name,
                                                       const std::string& field_name,
                                                       PythonNestedTypes& nested_types, std::size_t lists) {
  if (const auto* record = type.get_if<xel::Type::Record>()) {
    const std::string name =
        parent_name + base::CasedString::split(field_name, '_').to_pascal_case();
    std::vector<Doc> fields;
    for (const auto& [key, field_type] : record->fields) {
      fields.push_back(concat(text(attribute_name(key.text()) + ": "),
                              extract_and_generate_nested_type(field_type, name, key.text(),
                                                               nested_types)));
    }
    nested_types.emplace_back(name, dataclass(name, std::move(fields)));
    return text(name);
  }
  if (const auto* array = type.get_if<xel::Type::Array>(); array && array->element) {
    if (lists == max_annotation_lists) {
      // Named after its place among the module's definitions, which every
      // entrypoint's appends to: no template name starts with "_".
      Doc aliased = extract_and_generate_nested_type(type, parent_name, field_name, nested_types);
      std::string name = "_list" + std::to_string(nested_types.size() + 1);
      nested_types.emplace_back(name, concat(text(name + " = "), std::move(aliased)));
      return text(std::move(name));
    }
    // Records at any depth of nested arrays get their classes: the body
    // reads their fields as attributes.
    Doc inner = extract_and_generate_nested_type(**array->element, parent_name,
                                                 field_name + "_item", nested_types, lists + 1);
    return concat(text("list["), std::move(inner), text("]"));
  }
  return get_python_type(type);
}

void PythonTranspiler::collect_usage(const std::vector<IrStatement>& statements,
                                     PythonUsage& usage) {
  for (const IrStatement& statement : statements) {
    statement.traverse([&](const IrStatement& s) {
      if (s.expr() == nullptr) return;
      traverse_expr(*s.expr(), [&](const IrExpr& e) {
        if (std::holds_alternative<IrExpr::JsonEncode>(e.node)) usage.json_encode_used = true;
        if (std::holds_alternative<IrExpr::ObjectLiteral>(e.node)) usage.object_literal_used = true;
        if (std::holds_alternative<IrExpr::EnvLookup>(e.node)) usage.env_lookup_used = true;
      });
    });
  }
}

Doc PythonTranspiler::transpile_params_field(const xel::VarName& name, const xel::Type& type,
                                             const std::string& class_name,
                                             PythonNestedTypes& nested_types) {
  Doc annotation = extract_and_generate_nested_type(type, class_name, name.text(), nested_types);
  return concat(text(attribute_name(name.text()) + ": "), std::move(annotation));
}

const Spelling& PythonTranspiler::spelling() {
  static constexpr OperatorToken tokens[] = {{Operator::And, " and "}, {Operator::Or, " or "}};
  static constexpr Spelling python{
      .tokens = tokens,
      .negation = {"not (", ")"},
      .true_literal = "True",
      .false_literal = "False",
      .env_lookup = {"os.environ.get(", ", \"\")"},
      // Namespaces and data classes encode as their attributes, under the
      // names the template wrote (a keyword attribute carries a trailing
      // "_"), sorted as the other targets write them. Non-ASCII stays as it
      // is, but <, >, &, U+2028 and U+2029 are escaped so that the text
      // cannot end the <script> element that holds it.
      .json_encode = {"json.dumps(",
                      ", separators=(',', ':'), sort_keys=True, ensure_ascii=False, "
                      "default=lambda o: {k.rstrip('_'): v for k, v in vars(o).items()})"
                      ".replace('<', '\\\\u003c').replace('>', '\\\\u003e').replace('&', '\\\\u0026')"
                      ".replace('\\u2028', '\\\\u2028').replace('\\u2029', '\\\\u2029')"},
      .write = {"output.append(", ")"},
      .escape = "html_escape(",
      .trusted_html_to_string = "str(",
  };
  return python;
}

// ---- statements ----

Doc PythonTranspiler::transpile_write_expr(const IrExpr& expr, bool escape) const {
  auto [before, value] = statement_expr(expr);
  return after(std::move(before), write_value(std::move(value), expr.as_type(), escape));
}

Doc PythonTranspiler::block(const std::vector<IrStatement>& body) const {
  // Python accepts no empty block.
  if (body.empty()) return nest(indent, concat(softline(), text("pass")));
  if (printing_ != nullptr) printing_->blocks.enter();
  Doc printed = transpile_statements(body);
  if (printing_ != nullptr) printing_->blocks.leave();
  return nest(indent, concat(softline(), std::move(printed)));
}

Doc PythonTranspiler::moved_out(const std::function<std::vector<OutsideRead>()>& reads,
                                const std::function<Doc()>& print) const {
  if (printing_ == nullptr || !printing_->blocks.too_deep()) return print();
  // The block keeps reading the variables of the function it leaves: each
  // is passed by its local name, with the list the page is written to.
  std::string arguments = "output";
  for (const OutsideRead& read : reads()) arguments += ", " + local_name(read.name);
  const std::string name = printing_->blocks.move(print, [&](const std::string& name, Doc body) {
    return concat(text("def " + name + "(" + arguments + ") -> None:"), nest(indent, concat(hardline(), std::move(body))),
                  hardline());
  });
  return text(name + "(" + arguments + ")");
}

Doc PythonTranspiler::transpile_if(const IrExpr& condition, const Body& body, const Body* else_body) const {
  return moved_out([&] { return outside_reads(condition, {&body, else_body}); }, [&] {
    auto [before, test] = statement_expr(condition);
    Doc doc = concat(text("if "), std::move(test), text(":"), block(body));
    if (else_body != nullptr) {
      doc = concat(std::vector<Doc>{std::move(doc), softline(), text("else:"), block(*else_body)});
    }
    return after(std::move(before), std::move(doc));
  });
}

Doc PythonTranspiler::transpile_for(const xel::VarName& var, const IrExpr& array, const Body& body) const {
  return moved_out([&] { return outside_reads(array, {&body}, var.text()); }, [&] {
    auto [before, elements] = statement_expr(array);
    return after(std::move(before),
                 concat(std::vector<Doc>{text("for " + local_name(var.text()) + " in "), std::move(elements),
                                         text(":"), block(body)}));
  });
}

Doc PythonTranspiler::transpile_let(const xel::VarName& var, const IrExpr& value, const Body& body) const {
  auto [before, bound] = statement_expr(value);
  return concat(std::vector<Doc>{after(std::move(before), concat(text(local_name(var.text()) + " = "), std::move(bound))),
                                 softline(), transpile_statements(body)});
}

// ---- expressions ----

Doc PythonTranspiler::transpile_expr(const IrExpr& expr) const {
  if (printing_ == nullptr || printing_->hoisted == nullptr) {
    return ExpressionTranspiler<PythonTranspiler>::transpile_expr(expr);
  }
  Printing& printing = *printing_;
  bool leaf = true;
  for_each_child(expr, [&](const IrExpr&) { leaf = false; });
  // A leaf nests nothing further, so it is never worth a name of its own.
  if (printing.depth < max_expression_depth || leaf) {
    ++printing.depth;
    Doc doc = ExpressionTranspiler<PythonTranspiler>::transpile_expr(expr);
    --printing.depth;
    return doc;
  }
  // Nothing the expression holds has an effect, so computing a part before
  // the statement (where `and` or `or` might not have needed it) changes
  // nothing the page shows.
  const std::size_t depth = std::exchange(printing.depth, 0);
  Doc doc = transpile_expr(expr);
  printing.depth = depth;
  const std::string name = "_value" + std::to_string(++printing.value_names);
  printing.hoisted->push_back(concat(text(name + " = "), std::move(doc)));
  return text(name);
}

std::pair<std::vector<Doc>, Doc> PythonTranspiler::statement_expr(const IrExpr& expr) const {
  std::vector<Doc> hoisted;
  if (printing_ == nullptr) return {std::move(hoisted), transpile_expr(expr)};
  std::vector<Doc>* outer = std::exchange(printing_->hoisted, &hoisted);
  const std::size_t depth = std::exchange(printing_->depth, 0);
  Doc doc = transpile_expr(expr);
  printing_->hoisted = outer;
  printing_->depth = depth;
  return {std::move(hoisted), std::move(doc)};
}

Doc PythonTranspiler::transpile_operand(const IrExpr& expr) const {
  // `not` binds more loosely than every comparison and arithmetic operator,
  // so `a == not (b)` is not Python: a `not` operand goes in parentheses.
  Doc doc = transpile_expr(expr);
  if (!std::holds_alternative<IrExpr::Negation>(expr.node)) return doc;
  return concat(text("("), std::move(doc), text(")"));
}

Doc PythonTranspiler::transpile_property_access(const IrExpr& object,
                                                const xel::PropertyName& property) const {
  return concat(transpile_expr(object), text("." + attribute_name(property.text())));
}

Doc PythonTranspiler::transpile_float_literal(double value) const {
  // An integral float written without a point is a Python int: exact and
  // unbounded, so 9007199254740992.0 + 1.0 or 1e300 * 1e300 would no longer
  // compute what a 64-bit float computes.
  std::string printed = float_text(value);
  if (std::isfinite(value) && printed.find('.') == std::string::npos) printed += ".0";
  return text(printed);
}

Doc PythonTranspiler::transpile_object_literal(
    const std::vector<std::pair<xel::PropertyName, IrExpr>>& properties,
    const std::map<xel::PropertyName, xel::Type>&) const {
  std::vector<Doc> docs;
  for (const auto& [name, value] : properties) {
    docs.push_back(concat(text(attribute_name(name.text()) + "="), transpile_expr(value)));
  }
  return concat(text("SimpleNamespace("), layout::join(std::move(docs), text(", ")), text(")"));
}

Doc PythonTranspiler::transpile_binary(Operator op, const IrExpr& left, const IrExpr& right) const {
  if (!is_int_arithmetic(op)) return ExpressionTranspiler::transpile_binary(op, left, right);
  // Python integers never overflow; Int arithmetic wraps at 64 bits.
  return concat(std::vector<Doc>{text("wrap_int("), transpile_expr(left), spelled(token(op)), transpile_expr(right),
                                 text(")")});
}

// ---- module ----

Doc PythonTranspiler::transpile_function(const IrEntrypoint& entrypoint, Printing& printing) const {
  const std::string name = function_name(entrypoint.name);
  const std::string class_name =
      base::CasedString::split(entrypoint.name, '-').to_pascal_case() + "Params";
  std::vector<Doc> lines;
  for (const auto& [var, type] : entrypoint.parameters) {
    lines.push_back(text(local_name(var.text()) + " = params." + attribute_name(var.text())));
  }
  lines.push_back(text("output = []"));
  PythonTranspiler body_printer = *this;
  body_printer.printing_ = &printing;
  if (!entrypoint.body.empty()) lines.push_back(body_printer.transpile_statements(entrypoint.body));
  lines.push_back(text("return ''.join(output)"));
  Doc header = entrypoint.parameters.empty()
                   ? text("def " + name + "() -> str:")
                   : text("def " + name + "(params: " + class_name + ") -> str:");
  std::vector<Doc> functions{concat(std::move(header),
                                    nest(indent, concat(hardline(), layout::join(std::move(lines), hardline()))),
                                    hardline())};
  for (Doc& part : printing.blocks.take()) functions.push_back(std::move(part));
  return layout::join(std::move(functions), hardline());
}

std::string PythonTranspiler::transpile_module(const std::vector<IrEntrypoint>& entrypoints) const {
  PythonUsage usage;
  for (const IrEntrypoint& entrypoint : entrypoints) {
    usage.parameters_used = usage.parameters_used || !entrypoint.parameters.empty();
    for (const auto& parameter : entrypoint.parameters) {
      usage.trusted_html_used = usage.trusted_html_used || type_contains_trusted_html(parameter.second);
    }
    collect_usage(entrypoint.body, usage);
  }
  usage.escape_used = escape_used(entrypoints);

  std::vector<Doc> file;
  const std::pair<bool, const char*> header[] = {
      {usage.parameters_used, "from dataclasses import dataclass"},
      {usage.trusted_html_used, "from typing import NewType"},
      {usage.object_literal_used, "from types import SimpleNamespace"},
      {usage.json_encode_used, "import json"},
      {usage.env_lookup_used, "import os"},
      {usage.escape_used, "from html import escape as html_escape"},
  };
  bool any_header = false;
  for (const auto& [used, line] : header) {
    if (!used) continue;
    file.push_back(concat(text(line), hardline()));
    any_header = true;
  }
  if (any_header) file.push_back(hardline());
  if (usage.trusted_html_used) {
    file.push_back(concat(text("TrustedHTML = NewType('TrustedHTML', str)"), hardline(), hardline()));
  }
  if (int_operations_used(entrypoints).any()) {
    file.push_back(concat(std::vector<Doc>{
        text("def wrap_int(value: int) -> int:"),
        nest(indent, concat(hardline(), text("return (value + 0x8000000000000000) % 0x10000000000000000 - "
                                             "0x8000000000000000"))),
        hardline(), hardline()}));
  }
  PythonNestedTypes nested_types;
  for (const IrEntrypoint& entrypoint : entrypoints) {
    if (entrypoint.parameters.empty()) continue;
    const std::string class_name =
        base::CasedString::split(entrypoint.name, '-').to_pascal_case() + "Params";
    const std::size_t printed = nested_types.size();
    std::vector<Doc> fields;
    for (const auto& [var, type] : entrypoint.parameters) {
      fields.push_back(transpile_params_field(var, type, class_name, nested_types));
    }
    for (std::size_t i = printed; i < nested_types.size(); ++i) {
      file.push_back(concat(std::move(nested_types[i].second), hardline(), hardline()));
    }
    file.push_back(concat(dataclass(class_name, std::move(fields)), hardline(), hardline()));
  }
  // Each function is laid out as soon as it is printed, so that one
  // function's document is held at a time.
  layout::Renderer out(output_width);
  out.add(concat(std::move(file)));
  Printing printing;
  for (std::size_t i = 0; i < entrypoints.size(); ++i) {
    out.add(transpile_function(entrypoints[i], printing));
    if (i + 1 < entrypoints.size()) out.add(hardline());
  }
  return std::move(out).finish();
}

}  // namespace ir::transpile
