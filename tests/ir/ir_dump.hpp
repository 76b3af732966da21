#pragma once
// A readable text form of IR entrypoints, for golden files and failure
// messages. Expressions print as `(Kind#id operands...)`, literals and
// variables as `value#id`; statements as `Kind#id ...`, nested bodies
// indented by two spaces:
//
//     entrypoint hello-page(name: String)
//     If#5 (Equals:String#6 (EnvLookup#4 "KIV_DEV_MODE"#3) "enabled"#5)
//       Write#0 "<!DOCTYPE html>\n"
//     else
//       Write#4 "Hi"

#include <string>
#include <string_view>
#include <vector>

#include "ir/ast.hpp"

namespace ir_dump {

/// `text` in double quotes, with quotes, backslashes and control characters
/// escaped.
std::string quote_text(std::string_view text);

/// An expression on one line.
std::string expr(const ir::IrExpr& e);
/// A typed expression without ids, as the inliner leaves them.
std::string expr(const xel::TypedExpr<>& e);

/// The statements of a list, one per line.
std::string body(const std::vector<ir::IrStatement>& list);

/// A header line with the name and the parameters, then the body.
std::string entrypoint(const ir::IrEntrypoint& e);

}  // namespace ir_dump
