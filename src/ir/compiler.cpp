#include "ir/compiler.hpp"

#include <map>
#include <string>
#include <utility>

#include "base/common.hpp"
#include "base/error.hpp"
#include "kiv/type_checker.hpp"

namespace ir {

namespace {

using kiv::InlinedAttributeValue;
using kiv::InlinedNode;

IrStatement write(Compiler& compiler, std::string content) {
  return IrStatement::Write{compiler.take_stmt_id(), std::move(content)};
}

IrExpr string_literal(Compiler& compiler, std::string value) {
  return IrExpr{IrExpr::StringLiteral{std::move(value)}, compiler.take_expr_id()};
}

bool is_escaped(const IrExpr& expr) { return !expr.as_type().is<xel::Type::TrustedHTML>(); }

/// A static attribute value between double quotes: a double quote inside
/// it would end the value, so it is written as "&quot;". Everything else,
/// "&" included, stays as the user wrote it.
std::string quote_attribute_text(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') {
      out += "&quot;";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

/// The shell page that an entrypoint writes in development mode: the
/// entrypoint's name and parameter values as JSON, and the development
/// server's script, which fetches the real page.
std::vector<IrStatement> shell_statements(Compiler& compiler, std::string_view name,
                                          const std::vector<kiv::InlinedParameter>& parameters) {
  std::vector<IrStatement> shell;
  shell.push_back(write(compiler, "<!DOCTYPE html>\n"));
  shell.push_back(write(compiler, "<script type=\"application/json\">{\"entrypoint\": \"" +
                                      std::string(name) + "\", \"params\": "));
  if (parameters.empty()) {
    shell.push_back(write(compiler, "{}"));
  } else {
    std::vector<std::pair<xel::PropertyName, IrExpr>> properties;
    std::map<xel::PropertyName, xel::Type> fields;
    for (const kiv::InlinedParameter& parameter : parameters) {
      auto property = xel::PropertyName::create(parameter.var_name.text());
      if (!property) {
        common::broken_invariant("Parameter name is not a property name: " +
                                 parameter.var_name.text());
      }
      properties.emplace_back(property.value(),
                              IrExpr{IrExpr::Var{parameter.var_name, parameter.var_type},
                                     compiler.take_expr_id()});
      fields.insert_or_assign(property.value(), parameter.var_type);
    }
    IrExpr object{IrExpr::ObjectLiteral{std::move(properties), xel::Type::record(std::move(fields))},
                  compiler.take_expr_id()};
    IrExpr encoded{IrExpr::JsonEncode{std::move(object)}, compiler.take_expr_id()};
    shell.push_back(IrStatement::WriteExpr{compiler.take_stmt_id(), std::move(encoded), false});
  }
  shell.push_back(write(compiler, "}</script>\n<script src=\""));
  return shell;
}

/// The parts of an If, For or Let, in id order: the statement's id, then
/// its expression, then its body.
struct LoweredControl {
  StatementId id;
  IrExpr expr;
  std::vector<IrStatement> body;
};

LoweredControl lower_control(Compiler& compiler, const xel::TypedExpr<>& expr,
                             std::vector<InlinedNode> children) {
  const StatementId id = compiler.take_stmt_id();
  IrExpr lowered = Compiler::compile_expr(compiler, expr);
  return {id, std::move(lowered), Compiler::compile_nodes(compiler, std::move(children))};
}

/// The end of the shell page: the script's address, from the development
/// server named in KIV_DEV_SERVER (`kiv dev` sets it to the address it
/// serves), by default the usual one. Its ids come after all others, so
/// the page keeps the ids it would have without it.
void append_script_address(Compiler& compiler, std::vector<IrStatement>& shell) {
  auto server_variable = [&] {
    IrExpr key = string_literal(compiler, std::string(development_server_variable));
    return IrExpr{IrExpr::EnvLookup{std::move(key)}, compiler.take_expr_id()};
  };
  IrExpr server = server_variable();
  IrExpr empty = string_literal(compiler, "");
  IrExpr unset{IrExpr::Equals{std::move(server), std::move(empty), xel::EquatableType::String},
               compiler.take_expr_id()};
  const StatementId choice = compiler.take_stmt_id();
  std::vector<IrStatement> fallback;
  fallback.push_back(write(compiler, std::string(development_server_default)));
  std::vector<IrStatement> configured;
  IrExpr address = server_variable();
  configured.push_back(IrStatement::WriteExpr{compiler.take_stmt_id(), std::move(address), true});
  shell.push_back(IrStatement::If{choice, std::move(unset), std::move(fallback), std::move(configured)});
  shell.push_back(write(compiler, "/development_mode.js\"></script>"));
}

}  // namespace

IrEntrypoint Compiler::compile(kiv::InlinedEntrypoint entrypoint,
                               std::optional<std::string_view> mode) {
  Compiler compiler;
  IrEntrypoint result;
  result.name = std::string(entrypoint.tag_name.as_str());
  for (const kiv::InlinedParameter& parameter : entrypoint.parameters) {
    result.parameters.emplace_back(parameter.var_name, parameter.var_type);
  }
  std::vector<IrStatement> shell = shell_statements(compiler, result.name, entrypoint.parameters);
  std::vector<IrStatement> page = compile_nodes(compiler, std::move(entrypoint.children));

  IrExpr key = string_literal(compiler, "KIV_DEV_MODE");
  IrExpr lookup{IrExpr::EnvLookup{std::move(key)}, compiler.take_expr_id()};
  IrExpr enabled = string_literal(compiler, "enabled");
  IrExpr condition{IrExpr::Equals{std::move(lookup), std::move(enabled), xel::EquatableType::String},
                   compiler.take_expr_id()};
  const StatementId if_id = compiler.take_stmt_id();

  if (mode) {
    // One binding per entrypoint; constant propagation folds its uses and
    // unused-let elimination then removes it.
    IrStatement::Let let{compiler.take_stmt_id(),
                         xel::VarName::create(kiv::kiv_mode_variable).value(),
                         string_literal(compiler, std::string(*mode)), std::move(page)};
    page.clear();
    page.push_back(std::move(let));
  }
  append_script_address(compiler, shell);
  result.body.push_back(
      IrStatement::If{if_id, std::move(condition), std::move(shell), std::move(page)});
  return result;
}

std::vector<IrStatement> Compiler::compile_nodes(Compiler& compiler,
                                                 std::vector<InlinedNode> nodes) {
  std::vector<IrStatement> result;
  for (InlinedNode& node : nodes) {
    switch (node.index()) {
      case InlinedNode::index_of<InlinedNode::Text>:
        result.push_back(
            write(compiler, std::string(node.get_if<InlinedNode::Text>()->range.as_str())));
        break;
      case InlinedNode::index_of<InlinedNode::TextExpression>: {
        IrExpr expr = compile_expr(compiler, node.get_if<InlinedNode::TextExpression>()->expression);
        const bool escape = is_escaped(expr);
        result.push_back(IrStatement::WriteExpr{compiler.take_stmt_id(), std::move(expr), escape});
        break;
      }
      case InlinedNode::index_of<InlinedNode::If>: {
        auto& n = *node.get_if<InlinedNode::If>();
        auto [id, condition, body] = lower_control(compiler, n.condition, std::move(n.children));
        result.push_back(IrStatement::If{id, std::move(condition), std::move(body), std::nullopt});
        break;
      }
      case InlinedNode::index_of<InlinedNode::For>: {
        auto& n = *node.get_if<InlinedNode::For>();
        auto [id, array, body] = lower_control(compiler, n.array, std::move(n.children));
        result.push_back(IrStatement::For{id, std::move(n.var), std::move(array), std::move(body)});
        break;
      }
      case InlinedNode::index_of<InlinedNode::Doctype>:
        result.push_back(
            write(compiler, std::string(node.get_if<InlinedNode::Doctype>()->range.as_str())));
        break;
      case InlinedNode::index_of<InlinedNode::Html>: {
        auto& n = *node.get_if<InlinedNode::Html>();
        compile_html_node(compiler, std::move(n.tag_name), std::move(n.attributes),
                          std::move(n.children), result);
        break;
      }
      case InlinedNode::index_of<InlinedNode::Let>: {
        auto& n = *node.get_if<InlinedNode::Let>();
        auto [id, value, body] = lower_control(compiler, n.value, std::move(n.children));
        result.push_back(IrStatement::Let{id, std::move(n.var), std::move(value), std::move(body)});
        break;
      }
    }
  }
  return result;
}

void Compiler::compile_html_node(Compiler& compiler, document::DocumentRange tag_name,
                                 kiv::InlinedAttributes attributes,
                                 std::vector<InlinedNode> children,
                                 std::vector<IrStatement>& output) {
  const std::string tag(tag_name.as_str());
  if (tag == "script" && attributes.find("src") == attributes.end()) return;

  output.push_back(write(compiler, "<" + tag));
  for (auto& [key, attribute] : attributes) {
    if (!attribute.value) {
      output.push_back(write(compiler, " " + key));
    } else if (const auto* text = attribute.value->get_if<InlinedAttributeValue::String>()) {
      output.push_back(write(compiler, " " + key + "=" + quote_attribute_text(text->value)));
    } else {
      output.push_back(write(compiler, " " + key + "=\""));
      IrExpr expr = compile_expr(
          compiler, attribute.value->get_if<InlinedAttributeValue::Expression>()->expression);
      const bool escape = is_escaped(expr);
      output.push_back(IrStatement::WriteExpr{compiler.take_stmt_id(), std::move(expr), escape});
      output.push_back(write(compiler, "\""));
    }
  }
  output.push_back(write(compiler, ">"));
  if (common::is_void_element(tag)) return;
  for (IrStatement& statement : compile_nodes(compiler, std::move(children))) {
    output.push_back(std::move(statement));
  }
  output.push_back(write(compiler, "</" + tag + ">"));
}

IrExpr Compiler::compile_expr(Compiler& compiler, const xel::TypedExpr<>& expression) {
  const ExprId id = compiler.take_expr_id();
  auto node = map_children<ExprId>(
      expression, [&](const xel::TypedExpr<>& child) { return compile_expr(compiler, child); });
  return IrExpr{std::move(node), id};
}

}  // namespace ir
