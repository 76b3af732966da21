#pragma once
// Lowers one inlined page to IR: markup becomes literal writes, expressions
// become value writes (escaped unless trusted HTML), control nodes become
// If, For and Let, and every expression node gets a fresh id. The page is
// wrapped in the development-mode switch: when KIV_DEV_MODE is "enabled" at
// render time, a small shell page is written instead, which loads the
// development server's script from KIV_DEV_SERVER (or the usual address).

#include <optional>
#include <string_view>

#include "ir/ast.hpp"
#include "ir/inlined_ast.hpp"

namespace ir {

/// The development server the shell page loads its script from by default.
inline constexpr std::string_view development_server_default = "http://127.0.0.1:33861";
/// The variable that names the development server, as "http://host:port".
inline constexpr std::string_view development_server_variable = "KIV_DEV_SERVER";

namespace compiler {

/// The IR of one page: one If on KIV_DEV_MODE whose body writes the shell
/// page and whose else body is the lowered page. With `mode`, the page is
/// wrapped in a Let binding `kiv_mode` to that text, so that templates
/// reading it render; that Let takes the ids after all others. Expression
/// and statement ids count from 0 in document order.
IrEntrypoint compile(ir::InlinedEntrypoint entrypoint, std::optional<std::string_view> mode = std::nullopt);

}  // namespace compiler

}  // namespace ir
