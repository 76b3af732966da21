/*
 * Decides how a request is answered and builds the answers, leaving the connection to the server.
 * Router::match turns method and target into a RouteMatch, and the server calls the handler it
 * names. For a render, is_json_content_type is asked before the body is read; handle_render then
 * consults page_errors before it evaluates anything. Errors in the page's modules and a failed
 * evaluation both become a 500 answer in plain text.
 */
#include "dev/router.hpp"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "dev/development_mode_js.hpp"
#include "program/error_excerpts.hpp"
#include "render/render.hpp"
#include "terminal/style.hpp"

namespace dev {

// Leaves `constant` unset, so body() views `owned`. Take that view only once the answer is in its
// final place, as moving a short string can leave it dangling.
Answer Answer::text(int status, std::string content_type, std::string text) {
  Answer answer;
  answer.status = status;
  answer.headers.emplace_back("Content-Type", std::move(content_type));
  answer.owned = std::move(text);
  return answer;
}

Answer Answer::empty(int status) {
  Answer answer;
  answer.status = status;
  return answer;
}

RouteMatch Router::match(std::string_view method, std::string_view target) const {
  // Comes before the path lookup, so a preflight is accepted even for an unknown path. The handler
  // given here and for NotFound is a filler; `kind` decides.
  if (method == "OPTIONS") return {RouteMatch::Kind::Preflight, Handler::Render, {}, false};
  const std::string_view path = target.substr(0, target.find('?'));
  for (const Route& route : routes_) {
    if (route.path != path) continue;
    const bool get_route = route.method == "GET";
    if (method == route.method || (get_route && method == "HEAD")) {
      return {RouteMatch::Kind::Handle, route.handler, {}, method == "HEAD"};
    }
    // The first row with this path settles the matter, so a second row for the same path would
    // never be reached. GET /render yields "POST" here, and POST /event_source yields "GET,HEAD".
    return {RouteMatch::Kind::MethodNotAllowed, route.handler, get_route ? "GET,HEAD" : route.method,
            false};
  }
  return {RouteMatch::Kind::NotFound, Handler::Render, {}, false};
}

Router create_router() {
  return Router({
      {"/development_mode.js", "GET", Handler::DevelopmentModeJs},
      {"/event_source", "GET", Handler::EventSource},
      {"/render", "POST", Handler::Render},
  });
}

const std::vector<std::pair<std::string_view, std::string_view>>& cors_headers() {
  // Built once, on first use; the views point at literals, so the returned reference stays valid
  // for every later caller.
  static const std::vector<std::pair<std::string_view, std::string_view>> headers = {
      {"Access-Control-Allow-Origin", "*"},
      {"Vary", "Origin, Access-Control-Request-Method, Access-Control-Request-Headers"},
  };
  return headers;
}

const std::vector<std::pair<std::string_view, std::string_view>>& preflight_headers() {
  static const std::vector<std::pair<std::string_view, std::string_view>> headers = {
      {"Access-Control-Allow-Methods", "*"},
      {"Access-Control-Allow-Headers", "*"},
  };
  return headers;
}

Answer handle_development_mode_js() {
  Answer answer;
  answer.headers = {{"Content-Type", "application/javascript"}, {"Cache-Control", "no-cache"}};
  answer.constant = development_mode_js();
  return answer;
}

std::optional<std::string> page_errors(const program::Program& program, std::string_view entrypoint) {
  // The usual case, on every render: a project that checks cleanly needs no
  // walk of the page's imports.
  if (!program::has_errors(program)) return std::nullopt;
  const std::unordered_set<kiv::ModuleName> modules = program::entrypoint_modules(program, entrypoint);
  // Refers to `modules` by reference, so the set must live until the excerpts are written. Errors
  // in modules outside the set do not keep the page from rendering.
  program::ModuleFilter covered = [&](const kiv::ModuleName& name) { return modules.contains(name); };
  // A module that does not parse may have lost the definition itself: with
  // no module defining the page, any parse error may be the cause.
  if (modules.empty()) {
    covered = [&](const kiv::ModuleName& name) {
      auto found = program.parse_errors().find(name);
      return found != program.parse_errors().end() && !found->second.errors().empty();
    };
  }
  std::string excerpts;
  if (!program::write_error_excerpts(program, [&](std::string_view text) { excerpts += text; }, covered)) {
    return std::nullopt;
  }
  return excerpts;
}

Answer handle_render(const AppState& state, RenderParams params, const ir::evaluator::RenderLimits& limits) {
  constexpr std::string_view ERROR_PREFIX = "Error rendering component: ";
  // The whole render runs inside both reads, since `program` and css_text refer to the data they
  // guard.
  const auto rendered = state.program->read([&](const program::Program& program) {
    return state.tailwind_css->read([&](const std::optional<std::string>& css) {
      // A page built from modules with errors would pass for a working one.
      if (auto failure = page_errors(program, params.entrypoint)) {
        return Answer::text(500, "text/plain; charset=utf-8", std::string(ERROR_PREFIX) + *failure);
      }
      std::optional<std::string_view> css_text;
      if (css) css_text = *css;
      auto html = render::evaluate_ir_entrypoint(program, params.entrypoint, params.params,
                                                 "dev", css_text, limits);
      if (html) return Answer::text(200, "text/html", std::move(html).value());
      // No warning is printed while the server is stopping. With no cancel flag given, the message
      // alone decides.
      const bool stopping = limits.cancel != nullptr && limits.cancel->load();
      if (!stopping && html.error().message().starts_with(ir::evaluator::STOPPED_BY_BOUND)) {
        // The page shows it, but a page that never ends may be one nobody looks at.
        terminal::eprint(terminal::yellow("warning", terminal::Stream::Stderr) + ": rendering " +
                         params.entrypoint + ": " + html.error().message() + "\n");
      }
      // The message may echo the entrypoint's name: never let it be read as markup.
      return Answer::text(500, "text/plain; charset=utf-8",
                          std::string(ERROR_PREFIX) + html.error().message());
    });
  });
  // Either read may come back empty, the outer for the Program and the inner for the CSS, so both
  // are tested before the double dereference.
  if (rendered && *rendered) return std::move(**rendered);
  return Answer::text(
      500, "text/plain; charset=utf-8",
      std::string(ERROR_PREFIX) + "the project state is unavailable after an earlier failure");
}

namespace {

bool is_token_char(char c) {
  // The cast is needed: isalnum is undefined for a negative char.
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool iequals(std::string_view a, std::string_view b) {
  // The sizes are compared first, or std::equal could read past the end of `b`.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// For "Application/LD+JSON; charset=utf-8" the essence is "Application/LD+JSON", the subtype
// "LD+JSON", and the part after its last plus matches "json". An empty value has no slash and is
// refused.
bool is_json_content_type(std::string_view value) {
  for (char c : value) {
    // Bytes above 0x7f are refused whether char is signed (negative, so below 0x20) or unsigned
    // (above 0x7e).
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  const std::string_view essence = trim(value.substr(0, value.find(';')));
  const std::size_t slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view type = essence.substr(0, slash);
  const std::string_view subtype = essence.substr(slash + 1);
  // A second slash is no token character, so "application/json/x" fails here, as does a space
  // beside the slash.
  if (type.empty() || subtype.empty() || !std::all_of(type.begin(), type.end(), is_token_char) ||
      !std::all_of(subtype.begin(), subtype.end(), is_token_char)) {
    return false;
  }
  if (!iequals(type, "application")) return false;
  if (iequals(subtype, "json")) return true;
  const std::size_t plus = subtype.rfind('+');
  return plus != std::string_view::npos && iequals(subtype.substr(plus + 1), "json");
}

}  // namespace dev
