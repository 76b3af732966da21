#pragma once
// The body of POST /render and its strict reader: members in any order or
// the two-element array form, a repeated member refused at its second name,
// nesting limited to 127 levels, whatever follows the value ignored.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"

namespace dev {

/// Which entrypoint to render, with which parameter values.
struct RenderParams {
  std::string entrypoint;
  std::unordered_map<std::string, nlohmann::json> params;
};

/// A refused request, answered as plain text: the status and the whole body.
struct Rejection {
  int status;
  std::string text;
};

/// The deepest nesting of arrays and objects that a body may have, counting
/// the body's own object or array as the first level.
inline constexpr std::size_t MAX_BODY_DEPTH = 127;

/// Reads `body` as RenderParams. Malformed JSON (syntax, or nesting beyond
/// the limit) is refused with 400, well-formed JSON of the wrong shape with
/// 422; each text names the path of the member at fault, the reader's
/// message and "at line L column C".
base::Expected<RenderParams, Rejection> read_render_params(std::string_view body);

}  // namespace dev
