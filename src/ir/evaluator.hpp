#pragma once
// Renders an optimised entrypoint straight to HTML from JSON parameter
// values, for the development server's render endpoint.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.hpp"
#include "ir/ast.hpp"
#include "ir/render_limits.hpp"

namespace ir::evaluator {

/// The page of `entrypoint` for the given parameter values (by parameter
/// name; missing ones stay unbound, extra ones are ignored), read where they
/// are: no value is copied to be read. The first failure ("Undefined
/// variable: x", "EnvLookup key must be a string", "String concatenation
/// requires two strings") is the result, and the output so far is dropped.
/// Operands of the wrong kind are read leniently (false, 0, 0.0 or the
/// empty text) rather than failing. The development switch is decided by
/// this process's KIV_DEV_MODE. `mode` is not read: the pipeline has
/// already bound `kiv_mode`. Past one of `limits` the render stops with a
/// message that begins with `STOPPED_BY_BOUND` and names the bound.
base::Result<std::string> evaluate_entrypoint(
    const IrEntrypoint& entrypoint, const std::unordered_map<std::string, nlohmann::json>& arguments,
    std::string_view mode, const RenderLimits& limits = {});

/// The compact JSON text of `value` that `TypedExpr::JsonEncode` produces:
/// no whitespace; object members in ascending byte order of their names;
/// floats in their shortest round-trip form (plain decimals from 1e-5 up to
/// below 1e16, "2.0" for whole numbers, otherwise "1e16" or "1.5e-7"), an
/// infinity or NaN as null; in
/// strings `"` and `\` escaped, \b \t \n \f \r, other control characters
/// as \u00XX, and `<`, `>`, `&`, U+2028 and U+2029 as \u003c, \u003e,
/// \u0026, \u2028 and \u2029, so that the text can stand inside a <script>
/// element of a page.
std::string json_text(const nlohmann::json& value);

/// The shortest decimal text of a finite float that reads back as the same
/// float, laid out as in `json_text`.
std::string float_text(double value);

}  // namespace ir::evaluator
