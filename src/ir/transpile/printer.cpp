#include "ir/transpile/printer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <tuple>

#include "base/cased_string.hpp"
#include "base/error.hpp"
#include "xel/token.hpp"

namespace ir::transpile {

void unreachable() { common::broken_invariant("internal error: entered unreachable code"); }

std::string int_text(std::int64_t value) { return std::to_string(value); }

std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  // Literals print as xel shows them: shortest round-trip digits, positional.
  return xel::token::format_float(value);
}

bool escape_used(const std::vector<IrEntrypoint>& entrypoints) {
  for (const IrEntrypoint& entrypoint : entrypoints) {
    for (const IrStatement& statement : entrypoint.body) {
      bool found = false;
      statement.traverse([&](const IrStatement& s) {
        if (const auto* write = s.get_if<IrStatement::WriteExpr>()) found = found || write->escape;
      });
      if (found) return true;
    }
  }
  return false;
}

IntOperations int_operations_used(const std::vector<IrEntrypoint>& entrypoints) {
  IntOperations used;
  for (const IrEntrypoint& entrypoint : entrypoints) {
    for (const IrStatement& statement : entrypoint.body) {
      statement.traverse([&](const IrStatement& s) {
        if (s.expr() == nullptr) return;
        traverse_expr(*s.expr(), [&](const IrExpr& e) {
          auto is_int = [](const auto* op) { return op != nullptr && op->operand_types == xel::NumericType::Int; };
          used.add = used.add || is_int(std::get_if<IrExpr::NumericAdd>(&e.node));
          used.subtract = used.subtract || is_int(std::get_if<IrExpr::NumericSubtract>(&e.node));
          used.multiply = used.multiply || is_int(std::get_if<IrExpr::NumericMultiply>(&e.node));
        });
      });
    }
  }
  return used;
}

std::string escape_literal(std::string_view text, std::span<const LiteralEscape> table) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::string_view rest = text.substr(i);
    const auto row = std::find_if(table.begin(), table.end(),
                                  [&](const LiteralEscape& e) { return rest.starts_with(e.raw); });
    if (row != table.end()) {
      out += row->spelling;
      i += row->raw.size();
      continue;
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      out += hex[byte >> 4];
      out += hex[byte & 0xf];
    } else {
      out += text[i];
    }
    ++i;
  }
  return out;
}

const xel::Type* first_read_type(const std::vector<IrStatement>& body, const std::string& name) {
  const xel::Type* found = nullptr;
  for (const IrStatement& statement : body) {
    statement.traverse([&](const IrStatement& s) {
      if (found != nullptr || s.expr() == nullptr) return;
      traverse_expr(*s.expr(), [&](const IrExpr& e) {
        const auto* var = std::get_if<IrExpr::Var>(&e.node);
        if (found == nullptr && var != nullptr && var->name.text() == name) found = &var->kind;
      });
    });
    if (found != nullptr) break;
  }
  return found;
}

common::Result<void> NameScope::claim(const std::string& name, const std::string& owner) {
  auto [it, inserted] = owners_.try_emplace(name, owner);
  if (inserted || it->second == owner) return {};
  return common::CommandError("The " + language_ + " name " + name + " is given to " + it->second +
                              " and to " + owner);
}

std::vector<std::pair<std::string, std::string>> nested_record_names(const xel::Type& type,
                                                                     const std::string& parent,
                                                                     const std::string& field,
                                                                     const std::string& path) {
  std::vector<std::pair<std::string, std::string>> out;
  // (type, parent, field, path) still to visit; iterative, as types nest
  // as deep as the template writes them.
  std::vector<std::tuple<const xel::Type*, std::string, std::string, std::string>> pending{
      {&type, parent, field, path}};
  while (!pending.empty()) {
    auto [t, p, f, at] = std::move(pending.back());
    pending.pop_back();
    if (const auto* record = t->get_if<xel::Type::Record>()) {
      std::string name = p + common::CasedString::split(f, '_').to_pascal_case();
      for (auto it = record->fields.rbegin(); it != record->fields.rend(); ++it) {
        pending.emplace_back(&it->second, name, it->first.text(), at + "." + it->first.text());
      }
      out.emplace_back(std::move(name), at);
    } else if (const auto* array = t->get_if<xel::Type::Array>(); array && array->element) {
      pending.emplace_back(&**array->element, p, f + "_item", at + "[]");
    }
  }
  return out;
}

Doc join_lines(std::vector<Doc> docs) { return layout::join(std::move(docs), layout::hardline()); }

}  // namespace ir::transpile
