#pragma once
// The development server's routes and the answers that the server gives by
// itself: exact paths, one method per route (GET also serves HEAD), any
// OPTIONS answered as a cross-origin preflight.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dev/app_state.hpp"
#include "dev/render_params.hpp"
#include "ir/render_limits.hpp"

namespace dev {

/// An HTTP answer without the cross-origin headers, which the server adds
/// to every answer. The body is either `owned` or constant program data.
struct Answer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string owned;
  /// Program data served without copying; used when set.
  std::optional<std::string_view> constant;

  std::string_view body() const { return constant ? *constant : std::string_view(owned); }

  /// An answer whose body is `text`, kept inside the answer.
  static Answer text(int status, std::string content_type, std::string text);
  /// An answer with an empty body.
  static Answer empty(int status);
};

enum class Handler { DevelopmentModeJs, EventSource, Render };

/// One row of the route table.
struct Route {
  std::string_view path;
  std::string_view method;
  Handler handler;
};

/// What the router makes of a request line.
struct RouteMatch {
  enum class Kind { Preflight, NotFound, MethodNotAllowed, Handle };
  Kind kind;
  Handler handler = Handler::Render;
  /// For MethodNotAllowed: the route's methods, as the Allow header.
  std::string_view allow;
  /// A HEAD request served by a GET route: answer without the body.
  bool head = false;
};

/// The route table, checked against each request.
class Router {
 public:
  explicit Router(std::vector<Route> routes) : routes_(std::move(routes)) {}
  /// Routes `method` on `target`; the query string plays no part.
  RouteMatch match(std::string_view method, std::string_view target) const;

 private:
  std::vector<Route> routes_;
};

/// The three routes: the dev-mode script, the reload event stream and the
/// render endpoint.
Router create_router();

/// The headers every answer carries: any origin, and Vary on the three
/// preflight request headers.
const std::vector<std::pair<std::string_view, std::string_view>>& cors_headers();
/// The extra headers of a preflight answer: any method, any header.
const std::vector<std::pair<std::string_view, std::string_view>>& preflight_headers();

/// The script answer: constant text, revalidated by the browser on each load.
Answer handle_development_mode_js();

/// The excerpts of the errors in the modules the page `entrypoint` is built
/// from (its own and every module it imports, directly or not), or nothing
/// when they check cleanly. When no module defines the page, the parse
/// errors of every module count, since one of them may hide it.
std::optional<std::string> page_errors(const program::Program& program, std::string_view entrypoint);

/// The bounds of one render under the development server: far above any
/// real page, low enough that a page that never ends neither holds a
/// thread for long nor takes the machine's memory.
inline constexpr std::size_t MAX_PAGE_HTML = std::size_t{256} << 20;
inline constexpr std::chrono::milliseconds MAX_RENDER_TIME{10'000};

/// Renders the requested entrypoint under the read locks of the Program and
/// then of the CSS, within `limits`. 200 with the HTML, or 500 with the
/// error as plain text: the excerpts of `page_errors` when there are any. A
/// render that a bound stopped is named on standard error too.
Answer handle_render(const AppState& state, RenderParams params, const ir::evaluator::RenderLimits& limits = {});

/// Accepts "application/json" and "application/<x>+json", with parameters,
/// in any letter case.
bool is_json_content_type(std::string_view value);

/// The largest body POST /render reads.
inline constexpr std::size_t MAX_RENDER_BODY = 2'097'152;

}  // namespace dev
