#include "ir/compiler.hpp"

#include <map>
#include <string>
#include <utility>

#include "base/common.hpp"
#include "base/error.hpp"
#include "kiv/type_checker.hpp"

namespace ir::compiler {

namespace {

using ir::InlinedAttributeValue;
using ir::InlinedNode;

/// The id counters of one entrypoint; both start at 0.
struct Ids {
  ExprId next_expr_id = 0;
  StatementId next_stmt_id = 0;

  /// The next expression id (the counter's value, which then grows by 1).
  ExprId take_expr_id() { return next_expr_id++; }
  /// The next statement id.
  StatementId take_stmt_id() { return next_stmt_id++; }
};

/// Lowers `nodes` in order, advancing the counters in document order.
std::vector<IrStatement> compile_nodes(Ids& ids, std::vector<InlinedNode> nodes);
/// The same, appended to `result`: an element's children go straight into
/// the list that holds the element's tags.
void compile_nodes_into(Ids& ids, std::vector<InlinedNode> nodes, std::vector<IrStatement>& result);

/// A copy of `expression` whose nodes carry fresh ids in pre-order.
IrExpr compile_expr(Ids& ids, const xel::TypedExpr<>& expression);

void compile_html_node(Ids& ids, document::DocumentRange tag_name, ir::InlinedAttributes attributes,
                       std::vector<InlinedNode> children, std::vector<IrStatement>& output);

IrStatement write(Ids& ids, std::string content) {
  return IrStatement::Write{ids.take_stmt_id(), std::move(content)};
}

IrExpr string_literal(Ids& ids, std::string value) {
  return IrExpr{IrExpr::StringLiteral{std::move(value)}, ids.take_expr_id()};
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
std::vector<IrStatement> shell_statements(Ids& ids, std::string_view name,
                                          const std::vector<ir::InlinedParameter>& parameters) {
  std::vector<IrStatement> shell;
  shell.push_back(write(ids, "<!DOCTYPE html>\n"));
  shell.push_back(write(ids, "<script type=\"application/json\">{\"entrypoint\": \"" +
                                      std::string(name) + "\", \"params\": "));
  if (parameters.empty()) {
    shell.push_back(write(ids, "{}"));
  } else {
    std::vector<std::pair<xel::PropertyName, IrExpr>> properties;
    std::map<xel::PropertyName, xel::Type> fields;
    for (const ir::InlinedParameter& parameter : parameters) {
      auto property = xel::PropertyName::create(parameter.var_name.text());
      if (!property) {
        base::broken_invariant("Parameter name is not a property name: " +
                                 parameter.var_name.text());
      }
      properties.emplace_back(property.value(),
                              IrExpr{IrExpr::Var{parameter.var_name, parameter.var_type},
                                     ids.take_expr_id()});
      fields.insert_or_assign(property.value(), parameter.var_type);
    }
    IrExpr object{IrExpr::ObjectLiteral{std::move(properties), xel::Type::record(std::move(fields))},
                  ids.take_expr_id()};
    IrExpr encoded{IrExpr::JsonEncode{std::move(object)}, ids.take_expr_id()};
    shell.push_back(IrStatement::WriteExpr{ids.take_stmt_id(), std::move(encoded), false});
  }
  shell.push_back(write(ids, "}</script>\n<script src=\""));
  return shell;
}

/// The parts of an If, For or Let, in id order: the statement's id, then
/// its expression, then its body.
struct LoweredControl {
  StatementId id;
  IrExpr expr;
  std::vector<IrStatement> body;
};

LoweredControl lower_control(Ids& ids, const xel::TypedExpr<>& expr,
                             std::vector<InlinedNode> children) {
  const StatementId id = ids.take_stmt_id();
  IrExpr lowered = compile_expr(ids, expr);
  return {id, std::move(lowered), compile_nodes(ids, std::move(children))};
}

/// The end of the shell page: the script's address, from the development
/// server named in KIV_DEV_SERVER (`kiv dev` sets it to the address it
/// serves), by default the usual one. Its ids come after all others, so
/// the page keeps the ids it would have without it.
void append_script_address(Ids& ids, std::vector<IrStatement>& shell) {
  auto server_variable = [&] {
    IrExpr key = string_literal(ids, std::string(development_server_variable));
    return IrExpr{IrExpr::EnvLookup{std::move(key)}, ids.take_expr_id()};
  };
  IrExpr server = server_variable();
  IrExpr empty = string_literal(ids, "");
  IrExpr unset{IrExpr::Equals{std::move(server), std::move(empty), xel::EquatableType::String},
               ids.take_expr_id()};
  const StatementId choice = ids.take_stmt_id();
  std::vector<IrStatement> fallback;
  fallback.push_back(write(ids, std::string(development_server_default)));
  std::vector<IrStatement> configured;
  IrExpr address = server_variable();
  configured.push_back(IrStatement::WriteExpr{ids.take_stmt_id(), std::move(address), true});
  shell.push_back(IrStatement::If{choice, std::move(unset), std::move(fallback), std::move(configured)});
  shell.push_back(write(ids, "/development_mode.js\"></script>"));
}

std::vector<IrStatement> compile_nodes(Ids& ids, std::vector<InlinedNode> nodes) {
  std::vector<IrStatement> result;
  compile_nodes_into(ids, std::move(nodes), result);
  return result;
}

void compile_nodes_into(Ids& ids, std::vector<InlinedNode> nodes, std::vector<IrStatement>& result) {
  for (InlinedNode& slot : nodes) {
    // Freed once lowered, so that a page's inlined tree and its IR are not
    // held whole at once.
    InlinedNode node = std::move(slot);
    switch (node.inlined_kind()) {
      case InlinedNodeKind::Text:
        result.push_back(
            write(ids, std::string(node.get_if<InlinedNode::Text>()->range.as_str())));
        break;
      case InlinedNodeKind::TextExpression: {
        IrExpr expr = compile_expr(ids, node.get_if<InlinedNode::TextExpression>()->expression);
        const bool escape = is_escaped(expr);
        result.push_back(IrStatement::WriteExpr{ids.take_stmt_id(), std::move(expr), escape});
        break;
      }
      case InlinedNodeKind::If: {
        auto& n = *node.get_if<InlinedNode::If>();
        auto [id, condition, body] = lower_control(ids, n.condition, std::move(n.children));
        result.push_back(IrStatement::If{id, std::move(condition), std::move(body), std::nullopt});
        break;
      }
      case InlinedNodeKind::For: {
        auto& n = *node.get_if<InlinedNode::For>();
        auto [id, array, body] = lower_control(ids, n.array, std::move(n.children));
        result.push_back(IrStatement::For{id, std::move(n.var), std::move(array), std::move(body)});
        break;
      }
      case InlinedNodeKind::Doctype:
        result.push_back(
            write(ids, std::string(node.get_if<InlinedNode::Doctype>()->range.as_str())));
        break;
      case InlinedNodeKind::Html: {
        auto& n = *node.get_if<InlinedNode::Html>();
        compile_html_node(ids, std::move(n.tag_name), std::move(n.attributes),
                          std::move(n.children), result);
        break;
      }
      case InlinedNodeKind::Let: {
        auto& n = *node.get_if<InlinedNode::Let>();
        auto [id, value, body] = lower_control(ids, n.value, std::move(n.children));
        result.push_back(IrStatement::Let{id, std::move(n.var), std::move(value), std::move(body)});
        break;
      }
    }
  }
}

/// Appends the statements of one element to `output`: "<" and the tag,
/// the attributes in name order, ">", then unless it is a void element the
/// children and the closing tag. A script without "src" yields nothing.
void compile_html_node(Ids& ids, document::DocumentRange tag_name, ir::InlinedAttributes attributes,
                       std::vector<InlinedNode> children, std::vector<IrStatement>& output) {
  const std::string tag(tag_name.as_str());
  if (tag == "script" && attributes.find("src") == attributes.end()) return;

  output.push_back(write(ids, "<" + tag));
  for (auto& [key, attribute] : attributes) {
    if (!attribute.value) {
      output.push_back(write(ids, " " + key));
    } else if (const auto* text = attribute.value->get_if<InlinedAttributeValue::String>()) {
      output.push_back(write(ids, " " + key + "=" + quote_attribute_text(text->value)));
    } else {
      output.push_back(write(ids, " " + key + "=\""));
      IrExpr expr = compile_expr(
          ids, attribute.value->get_if<InlinedAttributeValue::Expression>()->expression);
      const bool escape = is_escaped(expr);
      output.push_back(IrStatement::WriteExpr{ids.take_stmt_id(), std::move(expr), escape});
      output.push_back(write(ids, "\""));
    }
  }
  output.push_back(write(ids, ">"));
  if (base::is_void_element(tag)) return;
  compile_nodes_into(ids, std::move(children), output);
  output.push_back(write(ids, "</" + tag + ">"));
}

IrExpr compile_expr(Ids& ids, const xel::TypedExpr<>& expression) {
  const ExprId id = ids.take_expr_id();
  auto node = map_children<ExprId>(
      expression, [&](const xel::TypedExpr<>& child) { return compile_expr(ids, child); });
  return IrExpr{std::move(node), id};
}

}  // namespace

IrEntrypoint compile(ir::InlinedEntrypoint entrypoint, std::optional<std::string_view> mode) {
  Ids ids;
  IrEntrypoint result;
  result.name = std::string(entrypoint.tag_name.as_str());
  for (const ir::InlinedParameter& parameter : entrypoint.parameters) {
    result.parameters.emplace_back(parameter.var_name, parameter.var_type);
  }
  std::vector<IrStatement> shell = shell_statements(ids, result.name, entrypoint.parameters);
  std::vector<IrStatement> page = compile_nodes(ids, std::move(entrypoint.children));

  IrExpr key = string_literal(ids, "KIV_DEV_MODE");
  IrExpr lookup{IrExpr::EnvLookup{std::move(key)}, ids.take_expr_id()};
  IrExpr enabled = string_literal(ids, "enabled");
  IrExpr condition{IrExpr::Equals{std::move(lookup), std::move(enabled), xel::EquatableType::String},
                   ids.take_expr_id()};
  const StatementId if_id = ids.take_stmt_id();

  if (mode) {
    // One binding per entrypoint; constant propagation folds its uses and
    // unused-let elimination then removes it.
    IrStatement::Let let{ids.take_stmt_id(),
                         xel::VarName::create(kiv::kiv_mode_variable).value(),
                         string_literal(ids, std::string(*mode)), std::move(page)};
    page.clear();
    page.push_back(std::move(let));
  }
  append_script_address(ids, shell);
  result.body.push_back(
      IrStatement::If{if_id, std::move(condition), std::move(shell), std::move(page)});
  return result;
}

}  // namespace ir::compiler
