#pragma once
// Lowers one inlined page to IR: markup becomes literal writes, expressions
// become value writes (escaped unless trusted HTML), control nodes become
// If, For and Let, and every expression node gets a fresh id. The page is
// wrapped in the development-mode switch: when KIV_DEV_MODE is "enabled" at
// render time, a small shell page is written instead, which loads the
// development server's script from KIV_DEV_SERVER (or the usual address).

#include <optional>
#include <string_view>
#include <vector>

#include "ir/ast.hpp"
#include "ir/inlined_ast.hpp"

namespace ir {

/// The development server the shell page loads its script from by default.
inline constexpr std::string_view development_server_default = "http://127.0.0.1:33861";
/// The variable that names the development server, as "http://host:port".
inline constexpr std::string_view development_server_variable = "KIV_DEV_SERVER";

/// The id counters of one entrypoint; both start at 0.
class Compiler {
 public:
  ExprId next_expr_id = 0;
  StatementId next_stmt_id = 0;

  /// The next expression id (the counter's value, which then grows by 1).
  ExprId take_expr_id() { return next_expr_id++; }
  /// The next statement id.
  StatementId take_stmt_id() { return next_stmt_id++; }

  /// The IR of one page: one If on KIV_DEV_MODE whose body writes the shell
  /// page and whose else body is the lowered page. With `mode`, the page is
  /// wrapped in a Let binding `kiv_mode` to that text, so that templates
  /// reading it render; that Let takes the ids after all others.
  static IrEntrypoint compile(kiv::InlinedEntrypoint entrypoint,
                              std::optional<std::string_view> mode = std::nullopt);

  /// Lowers `nodes` in order, advancing the counters in document order.
  static std::vector<IrStatement> compile_nodes(Compiler& compiler,
                                                std::vector<kiv::InlinedNode> nodes);

  /// Appends the statements of one element to `output`: "<" and the tag,
  /// the attributes in name order, ">", then unless it is a void element the
  /// children and the closing tag. A script without "src" yields nothing.
  static void compile_html_node(Compiler& compiler, document::DocumentRange tag_name,
                                kiv::InlinedAttributes attributes,
                                std::vector<kiv::InlinedNode> children,
                                std::vector<IrStatement>& output);

  /// A copy of `expression` whose nodes carry fresh ids in pre-order.
  static IrExpr compile_expr(Compiler& compiler, const xel::TypedExpr<>& expression);
};

}  // namespace ir
