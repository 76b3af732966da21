// Pages before and after `kiv fmt`, for the browser to compare: every
// fixture project, the storefront example, the formatter's own corpus and
// random projects whose white space lies anywhere between text, inline and
// block elements, comments, raw text, control flow and components: for
// each seed a mixed one and an inline-heavy one.
//
// Usage: fmt_pages KIV SOURCE_DIR SEEDS [FIRST_SEED]
// Writes one JSON object a line: {"name", "before", "after", "sources"} for
// each rendered page, then {"summary": {...}}. The modules of the
// repository are formatted by running `KIV fmt` on a copy, the random ones
// in-process by the same function (which the copies must agree with); each
// formatted module must format to itself. A problem
// (a module that does not format or check, a page that renders on one side
// only) is printed on standard error and makes the exit status 1.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "kiv/pretty_print.hpp"
#include "program/program.hpp"
#include "render/render.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Modules = std::map<std::string, std::string>;  // module name to text

int problems = 0;

/// The kiv binary, and a scratch directory for the files it formats.
const char* kiv_binary = nullptr;
fs::path scratch;

void problem(const std::string& message) {
  ++problems;
  std::cerr << "problem: " << message << "\n";
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

/// One project: its modules, and parameter sets by entrypoint where known
/// (others get sets made from their parameter types).
struct Project {
  std::string name;
  Modules modules;
  std::map<std::string, std::vector<json>> params;
};

Project load_project(const std::string& name, const fs::path& root) {
  Project project{name, {}, {}};
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().extension() != ".kiv") continue;
    project.modules[fs::relative(entry.path(), root).replace_extension().generic_string()] =
        read_file(entry.path());
  }
  if (fs::exists(root / "params.json")) {
    const json params = json::parse(read_file(root / "params.json"));
    for (const auto& [page, sets] : params.items()) {
      project.params[page] = sets.get<std::vector<json>>();
    }
  }
  return project;
}

// ---- Parameter values from types ---------------------------------------------

/// A value of `type`: `full` has text, true, and two array elements; the
/// other is empty, false and zero.
json value_of(const xel::Type& type, bool full) {
  return std::visit(
      [&](const auto& kind) -> json {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, xel::Type::String>) {
          return full ? "Ab  c & d" : "";
        } else if constexpr (std::is_same_v<K, xel::Type::Bool>) {
          return full;
        } else if constexpr (std::is_same_v<K, xel::Type::Int>) {
          return full ? 2 : 0;
        } else if constexpr (std::is_same_v<K, xel::Type::Float>) {
          return full ? 1.5 : 0.0;
        } else if constexpr (std::is_same_v<K, xel::Type::TrustedHTML>) {
          return full ? "<b>bold</b> <i>it</i>" : "";
        } else if constexpr (std::is_same_v<K, xel::Type::Record>) {
          json record = json::object();
          for (const auto& [field, field_type] : kind.fields) record[field.text()] = value_of(field_type, full);
          return record;
        } else {
          json array = json::array();
          if (full && kind.element) {
            array.push_back(value_of(**kind.element, true));
            array.push_back(value_of(**kind.element, true));
          }
          return array;
        }
      },
      type.kind());
}

std::vector<json> params_of(const std::vector<xel::Parameter>& parameters) {
  std::vector<json> sets;
  for (bool full : {true, false}) {
    json set = json::object();
    for (const xel::Parameter& p : parameters) set[p.var_name.text()] = value_of(p.var_type, full);
    sets.push_back(set);
  }
  return sets;
}

// ---- Rendering both sides ----------------------------------------------------

program::Program program_of(const Modules& modules) {
  std::unordered_map<kiv::ModuleName, std::string> named;
  for (const auto& [name, text] : modules) named.emplace(kiv::ModuleName::known_valid(name), text);
  return program::Program(std::move(named));
}

/// Each module's error messages, for the modules that have any.
std::map<std::string, std::vector<std::string>> errors_of(const program::Program& program) {
  std::map<std::string, std::vector<std::string>> errors;
  for (const kiv::ModuleName& name : program.module_names()) {
    for (const document::Diagnostic& d : program.get_error_diagnostics(name)) {
      errors[name.text() + ".kiv"].push_back(d.message);
    }
  }
  return errors;
}

bool check_clean(const std::string& label, const program::Program& program) {
  for (const auto& [module, messages] : errors_of(program)) {
    for (const std::string& message : messages) problem(label + ": " + module + ": " + message);
  }
  return errors_of(program).empty();
}

/// One page to render: an entrypoint of the project, or a probe that uses
/// one of its other components (with its slot filled) so that every
/// component is seen in a page.
struct Page {
  std::string entrypoint;
  std::vector<json> params;
};

/// The probe modules for the components that are not entrypoints, and the
/// pages of the project.
std::vector<Page> pages_of(const Project& project, const program::Program& program, Modules& probes) {
  std::vector<Page> pages;
  int probe = 0;
  for (const kiv::ModuleName& module : program.module_names()) {
    auto typed = program.typed_asts().find(module);
    if (typed == program.typed_asts().end()) continue;
    std::string probe_text;
    for (const auto& definition : typed->second.tree->component_definitions) {
      const std::string tag(definition.tag_name.as_str());
      std::vector<xel::Parameter> parameters;
      if (definition.params) parameters = definition.params->first;
      if (definition.is_entrypoint) {
        auto known = project.params.find(tag);
        pages.push_back({tag, known != project.params.end() ? known->second : params_of(parameters)});
        continue;
      }
      const std::string name = "fmt-probe-" + std::to_string(probe++);
      std::string list, arguments;
      for (const xel::Parameter& p : parameters) {
        list += (list.empty() ? "" : ", ") + p.var_name.text() + ": " + p.var_type.to_string();
        arguments += (arguments.empty() ? "" : ", ") + p.var_name.text() + ": " + p.var_name.text();
      }
      probe_text += "<import component=\"" + tag + "\" from=\"@/" + module.text() + "\">\n";
      // A table part is used where it belongs, as its `as` says.
      std::string open, close;
      const std::string wrapper = definition.as_attr ? std::string(definition.as_attr->as_str()) : "div";
      if (wrapper == "tr" || wrapper == "td" || wrapper == "th") open = "<table><tbody>", close = "</tbody></table>";
      if (wrapper == "td" || wrapper == "th") open += "<tr>", close = "</tr>" + close;
      probe_text += "<" + name + " entrypoint" + (list.empty() ? "" : " {" + list + "}") + ">" + open;
      probe_text += "<" + tag + (arguments.empty() ? "" : " {" + arguments + "}") +
                    (definition.has_slot ? ">slot <b>text</b></" + tag + ">" : " />");
      probe_text += close + "</" + name + ">\n";
      pages.push_back({name, params_of(parameters)});
    }
    if (!probe_text.empty()) probes["fmt_probe/" + module.text()] = probe_text;
  }
  return pages;
}

struct Counts {
  int projects = 0;
  int modules = 0;
  int pages = 0;
  int not_rendered = 0;
};

/// Each text as `kiv fmt` leaves it in a file (nothing where it fails),
/// several commands at a time.
std::vector<std::optional<std::string>> run_fmt(const std::vector<std::string>& texts) {
  std::vector<std::optional<std::string>> results(texts.size());
  std::vector<std::pair<pid_t, std::size_t>> running;
  auto wait_one = [&] {
    int status = -1;
    const pid_t pid = waitpid(-1, &status, 0);
    for (auto it = running.begin(); it != running.end(); ++it) {
      if (it->first != pid) continue;
      const fs::path file = scratch / ("m" + std::to_string(it->second) + ".kiv");
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) results[it->second] = read_file(file);
      running.erase(it);
      return;
    }
  };
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::string path = (scratch / ("m" + std::to_string(i) + ".kiv")).string();
    std::ofstream(path, std::ios::binary) << texts[i];
    char fmt[] = "fmt";
    char* arguments[] = {const_cast<char*>(kiv_binary), fmt, path.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, kiv_binary, &actions, nullptr, arguments, environ) == 0) running.emplace_back(pid, i);
    if (running.size() >= 8) wait_one();
  }
  while (!running.empty()) wait_one();
  posix_spawn_file_actions_destroy(&actions);
  return results;
}

/// Formats the project, renders every page on both sides and writes the
/// pairs. `by_command` holds what `kiv fmt` made of each module, if run.
void compare(const Project& project, bool must_check, const Modules* by_command, Counts& counts) {
  ++counts.projects;
  Modules formatted;
  for (const auto& [name, text] : project.modules) {
    auto result = kiv::pretty_print::pretty_print_from_source(text, 80);
    if (!result) {
      problem(project.name + ": " + name + ".kiv does not format: " + result.error().errors.front().message());
      return;
    }
    if (by_command != nullptr && (!by_command->contains(name) || by_command->at(name) != result.value())) {
      problem(project.name + ": kiv fmt " + name + ".kiv does not give the formatter's text");
    }
    auto again = kiv::pretty_print::pretty_print_from_source(result.value(), 80);
    if (!again || again.value() != result.value()) {
      problem(project.name + ": " + name + ".kiv does not format to itself:\n" + result.value());
    }
    formatted[name] = result.value();
    ++counts.modules;
  }
  program::Program before = program_of(project.modules);
  if (must_check && !check_clean(project.name, before)) return;
  Modules probes;
  const std::vector<Page> pages = pages_of(project, before, probes);
  Modules original = project.modules;
  for (const auto& [name, text] : probes) original[name] = text, formatted[name] = text;
  before = program_of(original);
  const program::Program after = program_of(formatted);
  if (errors_of(after) != errors_of(before)) {
    problem(project.name + ": the formatted modules check differently");
    check_clean(project.name + " formatted", after);
    return;
  }

  json sources = json::object();
  for (const auto& [name, text] : project.modules) sources[name] = {{"before", text}, {"after", formatted[name]}};
  for (const Page& page : pages) {
    for (std::size_t i = 0; i < page.params.size(); ++i) {
      std::unordered_map<std::string, json> arguments;
      for (const auto& [key, value] : page.params[i].items()) arguments.emplace(key, value);
      auto html_before = render::evaluate_ir_entrypoint(before, page.entrypoint, arguments, "prod", std::nullopt);
      auto html_after = render::evaluate_ir_entrypoint(after, page.entrypoint, arguments, "prod", std::nullopt);
      const std::string label = project.name + " " + page.entrypoint + " #" + std::to_string(i);
      if (html_before.ok() != html_after.ok()) {
        problem(label + " renders on one side only: " +
                (html_before.ok() ? html_after.error().message() : html_before.error().message()));
        continue;
      }
      if (!html_before.ok()) {
        ++counts.not_rendered;
        std::cerr << "not rendered: " << label << ": " << html_before.error().message() << "\n";
        continue;
      }
      std::cout << json{{"name", label}, {"before", html_before.value()}, {"after", html_after.value()},
                        {"sources", sources}}
                       .dump()
                << "\n";
      ++counts.pages;
    }
  }
}

// ---- Random projects ------------------------------------------------------------

/// A random project: an entrypoint and four components (one holding table
/// parts, used in tables too when in the page's module), in one module or
/// split over two, with random white space between every two nodes; table
/// parts stand outside tables too, hidden or not. An inline-heavy one fills
/// its lines mostly with inline elements (quotes, ruby, bidi isolates, ...),
/// control flow, text expressions, form controls and tables holding stray
/// content, at any depth.
class Generator {
 public:
  Generator(std::uint64_t seed, bool inline_heavy) : rng_(seed), inline_heavy_(inline_heavy) {}

  Project run(const std::string& name) {
    Project project{name, {}, {}};
    split_ = chance(2);
    std::string parts;
    parts += component("x-chip", " {label: String}", wrapper(false), {"label"});
    parts += slot_component();
    parts += "<x-row {label: String} as=\"tr\">" + space() + "<td>{label}</td>" + space() + "<td>" +
             text() + "</td>" + space() + "</x-row>\n\n";
    parts += cells_component();
    std::string index;
    if (split_) {
      for (const char* tag : {"x-chip", "x-box", "x-row", "x-cells"}) {
        index += std::string("<import component=\"") + tag + "\" from=\"@/parts\">\n";
      }
      project.modules["parts"] = parts;
    } else {
      index += parts;
    }
    // Every parameter must be read, and every loop variable.
    Scope scope{{"title"}, "words", 0, true, true, true};
    std::string body = nodes(scope, 0, {"{title}", if_node(scope, 0, "{n > 0}"), if_node(scope, 0, "{flag}"),
                                        for_node(scope, 0, "words")});
    if (chance(4)) {
      body = "<html>" + space() + "<head>" + space() + "<title>{title}" + text() + "</title>" + space() +
             "</head>" + space() + "<body>" + body + "</body>" + space() + "</html>";
    }
    index += "<p-page entrypoint {title: String, words: Array[String], flag: Bool, n: Int}>" + body +
             "</p-page>\n";
    project.modules["index"] = index;
    project.params["p-page"] = {
        {{"title", "Title"}, {"words", {"one", "two", "three"}}, {"flag", true}, {"n", 2}},
        {{"title", ""}, {"words", json::array()}, {"flag", false}, {"n", 0}},
        {{"title", "T"}, {"words", {"solo"}}, {"flag", true}, {"n", 0}},
    };
    return project;
  }

 private:
  /// What a body may use: its variables, its array, how deep loops go, and
  /// whether components and blocks may stand in it.
  struct Scope {
    std::vector<std::string> vars;
    std::string array;  // empty: loop over a literal array
    int loops = 0;
    bool components = false;
    bool blocks = true;
    bool page = false;  // the entrypoint's body, which reads its parameters
  };

  std::size_t pick(std::size_t n) { return rng_() % n; }
  bool chance(std::size_t one_in) { return pick(one_in) == 0; }
  template <std::size_t N>
  const char* any(const char* const (&options)[N]) {
    return options[pick(N)];
  }

  std::string space() {
    static const char* const spaces[] = {"", "", "", " ", "  ", "\n", "\n  ", "\n\n    ", "\t", " \n "};
    return any(spaces);
  }

  std::string text() {
    static const char* const texts[] = {"one", "two words", "Total:", "a", "end.", " lead", "trail ",
                                        " both  sides ", "x\n  y"};
    return any(texts);
  }

  /// A component's wrapper; one that holds a slot holds any content, so
  /// that no page needs the parser to lift the slot's content out of it.
  std::string wrapper(bool holds_slot) {
    static const char* const wrappers[] = {"", "", " as=\"span\"", " as=\"b\"", " as=\"section\"", " hidden",
                                           " as=\"li\"", " as=\"p\""};
    if (inline_heavy_ && chance(3)) return chance(2) ? " as=\"q\"" : " as=\"bdi\"";
    return wrappers[pick(std::size(wrappers) - (holds_slot ? 2 : 0))];
  }

  std::string component(const std::string& tag, const std::string& params, const std::string& attributes,
                        std::vector<std::string> vars) {
    Scope scope{std::move(vars), {}, 0, false, true, false};
    std::vector<std::string> reads;
    for (const std::string& var : scope.vars) reads.push_back("{" + var + "}");
    return "<" + tag + attributes + params + ">" + nodes(scope, 1, reads) + "</" + tag + ">\n\n";
  }

  /// `x-box`: a body with one slot somewhere in it.
  std::string slot_component() {
    Scope scope{{}, {}, 0, false, true, false};
    std::string before = nodes(scope, 2), after = nodes(scope, 2);
    std::string slot = space() + (chance(2) ? "<slot-default />" : "<slot-default>") + space();
    if (chance(2)) {
      static const char* const holders[] = {"span", "div", "b"};
      const std::string holder = any(holders);
      slot = "<" + holder + ">" + slot + "</" + holder + ">";
    }
    return "<x-box" + wrapper(true) + ">" + before + slot + after + "</x-box>\n\n";
  }

  /// `x-cells`: a body that holds table parts among other nodes, which the
  /// page uses inside a table too.
  std::string cells_component() {
    Scope scope{{}, {}, 0, false, true, false};
    std::vector<std::string> parts;
    for (std::size_t count = 1 + pick(3); count > 0; --count) parts.push_back(table_part());
    return "<x-cells" + wrapper(false) + ">" + nodes(scope, 2, std::move(parts)) + "</x-cells>\n\n";
  }

  /// A table cell, row, row group or caption, hidden or not, holding text:
  /// outside a table the parser drops its tag and its `hidden` with it.
  std::string table_part() {
    static const char* const cells[] = {"td", "th", "caption"};
    const std::string hidden = chance(2) ? " hidden" : "";
    switch (pick(4)) {
      case 0: return "<tr" + hidden + ">" + space() + "<td>" + text() + "</td>" + space() + "</tr>";
      case 1: return "<tbody" + hidden + "><tr><td>" + text() + "</td></tr></tbody>";
      default: {
        const std::string cell = any(cells);
        return "<" + cell + hidden + ">" + text() + "</" + cell + ">";
      }
    }
  }

  /// Some nodes with white space around each; `required` stand among them.
  std::string nodes(Scope& scope, int depth, std::vector<std::string> required = {}) {
    std::vector<std::string> items;
    for (std::size_t count = pick(depth > 3 ? 2 : 5); count > 0; --count) items.push_back(node(scope, depth));
    for (std::string& item : required) {
      items.insert(items.begin() + static_cast<std::ptrdiff_t>(pick(items.size() + 1)), std::move(item));
    }
    std::string out = space();
    for (const std::string& item : items) out += item + space();
    return out;
  }

  std::string if_node(Scope& scope, int depth, const std::string& condition) {
    return "<if " + condition + ">" + nodes(scope, depth + 1) + "</if>";
  }

  /// A loop over `array`, or over a literal array when empty.
  std::string for_node(const Scope& scope, int depth, const std::string& array) {
    const std::string var = "w" + std::to_string(scope.loops);
    Scope inner = scope;
    inner.vars.push_back(var);
    ++inner.loops;
    return "<for {" + var + " in " + (array.empty() ? "[\"p\", \"q\"]" : array) + "}>" +
           nodes(inner, depth + 1, {"{" + var + "}"}) + "</for>";
  }

  std::string children(const std::string& name, const Scope& scope, int depth, const std::string& attributes = "") {
    Scope inner = scope;
    // A component's output may hold blocks, links and buttons, which the
    // parser would lift out of these; the formatter sees one file only.
    static const char* const phrasing[] = {"p", "a", "button", "h2", "li", "label"};
    if (std::find(std::begin(phrasing), std::end(phrasing), name) != std::end(phrasing)) inner.components = false;
    return "<" + name + attributes + ">" + nodes(inner, depth + 1) + "</" + name + ">";
  }

  std::string expression(const Scope& scope) {
    if (scope.vars.empty()) return "{\"lit\"}";
    return "{" + scope.vars[pick(scope.vars.size())] + "}";
  }

  /// Text that a table holds directly, which the browser moves out in
  /// front of it; or nothing.
  std::string stray(Scope& scope, int depth) {
    switch (pick(6)) {
      case 0: return text();
      case 1: return expression(scope);
      case 2: return "<b>" + text() + "</b>";
      case 3: return "<if " + std::string(scope.page ? "{flag}" : "{true}") + ">" + space() + text() + space() + "</if>";
      case 4: return inline_node(scope, depth + 1);
      default: return "";
    }
  }

  /// A node of an inline-heavy page.
  std::string inline_node(Scope& scope, int depth) {
    static const char* const names[] = {"q",    "q",   "abbr", "b",    "bdi", "cite", "code", "data", "dfn",
                                        "em",   "i",   "kbd",  "mark", "s",   "samp", "small", "span", "strong",
                                        "sub",  "sup", "time", "u",    "var"};
    static const char* const texts[] = {" lead", "trail ", " both ", "\u200B", "x\u200B", "\u200By", "word"};
    switch (pick(depth > 3 ? 3 : 16)) {
      case 0: return any(texts);
      case 1: return expression(scope);
      case 2: return any(texts) + space() + expression(scope) + space() + any(texts);
      case 3:
      case 4:
      case 5: return children(any(names), scope, depth);
      case 6: return chance(2) ? children("bdo", scope, depth, " dir=\"rtl\"") : children("a", scope, depth, " href=\"#\"");
      case 7: {
        // No component in ruby: the browser lays out an annotation's
        // content as no other, which a component's file does not show.
        Scope inner = scope;
        inner.components = false;
        return "<ruby>" + nodes(inner, depth + 1) + (chance(2) ? "<rp>(</rp>" : "") + children("rt", inner, depth) +
               (chance(2) ? "<rp>)</rp>" : "") + space() + "</ruby>";
      }
      case 8: return if_node(scope, depth, scope.page ? (chance(2) ? "{flag}" : "{n > 0}") : "{true}");
      case 9: return for_node(scope, depth, scope.loops == 0 ? scope.array : "");
      case 10: {
        std::string options;
        for (std::size_t count = 1 + pick(2); count > 0; --count) {
          options += space() + "<option>" + space() + (chance(2) ? text() : expression(scope)) + space() + "</option>";
        }
        if (chance(3)) options = "<if {true}>" + options + space() + "</if>";
        return "<select>" + options + space() + "</select>";
      }
      case 11: {
        Scope inner = scope;
        inner.blocks = false;
        return children("button", inner, depth);
      }
      case 12:
        return chance(2) ? "<input value=\"v\">"
                         : "<textarea>" + space() + text() + space() + expression(scope) + "</textarea>";
      case 13:
        return "<table>" + space() + stray(scope, depth) + space() + "<tr>" + space() + "<td>" +
               nodes(scope, depth + 1) + "</td>" + space() + "</tr>" + space() + stray(scope, depth) + space() +
               "</table>";
      case 14: {
        if (!scope.blocks) return any(texts);
        static const char* const blocks[] = {"p", "div", "li", "h2"};
        return children(any(blocks), scope, depth);
      }
      default: {
        static const char* const marks[] = {"<br>", "<wbr>", "<!-- c -->", "<img alt=\"\">"};
        return any(marks);
      }
    }
  }

  std::string node(Scope& scope, int depth) {
    if (inline_heavy_ && !chance(4)) return inline_node(scope, depth);
    switch (pick(depth > 3 ? 3 : 17)) {
      case 0: return text();
      case 1: return expression(scope);
      case 2: {
        static const char* const inline_names[] = {"b", "i", "span", "em", "code", "strong", "small"};
        if (chance(6)) return children("a", scope, depth, " href=\"#\"");
        return children(any(inline_names), scope, depth);
      }
      case 3: {
        static const char* const atoms[] = {"<img alt=\"\">", "<input value=\"v\">", "<br>", "<br />",
                                            "<wbr>", "<img alt=\"\" />"};
        if (chance(3)) return children("button", scope, depth);
        return any(atoms);
      }
      case 4:
      case 5: {
        if (!scope.blocks) return text();
        static const char* const blocks[] = {"div", "p", "section", "h2", "blockquote", "li", "article"};
        if (chance(6)) return "<hr>";
        if (chance(5)) return "<ul>" + space() + children("li", scope, depth) + space() + children("li", scope, depth) + space() + "</ul>";
        return children(any(blocks), scope, depth);
      }
      case 6: return chance(2) ? "<!-- c -->" : "<!--x-->";
      case 7: return chance(2) ? "<script>var x = 1;</script>" : "<style>.z{}</style>";
      case 8: return children(chance(2) ? "div" : "span", scope, depth, " hidden");
      case 9: {
        static const char* const conditions[] = {"{true}", "{false}"};
        return if_node(scope, depth, scope.page ? (chance(2) ? "{flag}" : "{n > 0}") : any(conditions));
      }
      case 10: return for_node(scope, depth, scope.loops == 0 ? scope.array : "");
      case 11: {
        if (!scope.components) return expression(scope);
        switch (pick(4)) {
          case 0: return "<x-chip {label: " + std::string(chance(2) ? "\"L\"" : "title") + "} />";
          case 1: return chance(3) ? "<x-box />" : "<x-box>" + nodes(scope, depth + 1) + "</x-box>";
          case 2: {
            // In a table, a row group or a row, beside stray text or not.
            // Its wrapper does not fit there: only in its own module can the
            // formatter see that, and keep the table as written; elsewhere
            // it trusts a component to fit where it is used.
            static const char* const opens[] = {"", "<table>", "<table><tbody>", "<table><tr>"};
            static const char* const closes[] = {"", "</table>", "</tbody></table>", "</tr></table>"};
            const std::size_t at = split_ ? 0 : pick(std::size(opens));
            return std::string(opens[at]) + space() + "<x-cells />" + space() + (chance(2) ? text() : "") +
                   closes[at];
          }
          default:
            return "<table>" + space() + "<tbody>" + space() + "<x-row {label: \"r\"} />" + space() +
                   "<for {r in [\"s\", \"t\"]}><tr>" + space() + "<td>{r}</td>" + space() + "</tr></for>" +
                   "</tbody>" + space() + "</table>";
        }
      }
      case 12: {
        // Preformatted text, with inline content and white space inside.
        Scope inner = scope;
        inner.blocks = false;
        inner.components = false;
        return "<pre>" + nodes(inner, depth + 1) + text() + space() + "</pre>";
      }
      case 13: return "<textarea>" + space() + text() + space() + expression(scope) + space() + "</textarea>";
      case 14: return table_part();  // outside a table: the tags are dropped
      case 15: return "<select>" + space() + "<option>" + text() + "</option>" + space() + "<option>" + space() +
                      text() + "</option>" + space() + "</select>";
      default: return "<label>" + text() + space() + "<input>" + "</label>";
    }
  }

  std::mt19937_64 rng_;
  bool inline_heavy_;
  bool split_ = false;  // the components in a module of their own
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::cerr << "usage: fmt_pages KIV SOURCE_DIR SEEDS [FIRST_SEED]\n";
    return 2;
  }
  kiv_binary = argv[1];
  std::string pattern = (fs::temp_directory_path() / "kiv-fmt-pages-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::cerr << "cannot make a scratch directory\n";
    return 2;
  }
  scratch = pattern;
  ::unsetenv("KIV_DEV_MODE");  // pages, not the development shell
  const fs::path source = argv[2];
  const int seeds = std::atoi(argv[3]);
  const int first_seed = argc == 5 ? std::atoi(argv[4]) : 0;
  Counts counts;

  std::vector<std::pair<std::string, fs::path>> roots;
  for (const auto& entry : fs::directory_iterator(source / "tests/fixtures/projects")) {
    roots.emplace_back("fixture " + entry.path().filename().string(), entry.path());
  }
  for (const char* name : {"hello", "hello-changed", "app"}) {
    roots.emplace_back(std::string("dev fixture ") + name, source / "tests/dev/fixtures" / name);
  }
  roots.emplace_back("storefront", source / "examples/storefront");
  std::sort(roots.begin(), roots.end());
  // The formatter's own corpus does not all check; what renders is compared.
  roots.emplace_back("formatter corpus", source / "tests/kiv/pretty_print/corpus");
  std::vector<Project> projects;
  std::vector<std::string> texts;
  for (const auto& [name, root] : roots) {
    projects.push_back(load_project(name, root));
    for (const auto& [module, text] : projects.back().modules) texts.push_back(text);
  }
  // The repository's modules go through the command itself.
  const std::vector<std::optional<std::string>> commanded = run_fmt(texts);
  std::size_t next = 0;
  for (const Project& project : projects) {
    Modules by_command;
    for (const auto& [module, text] : project.modules) {
      if (commanded[next]) by_command[module] = *commanded[next];
      ++next;
    }
    compare(project, project.name != "formatter corpus", &by_command, counts);
  }

  for (int seed = first_seed; seed < first_seed + seeds; ++seed) {
    const auto seed_value = static_cast<std::uint64_t>(seed);
    compare(Generator(seed_value, false).run("seed " + std::to_string(seed)), true, nullptr, counts);
    compare(Generator(seed_value, true).run("inline seed " + std::to_string(seed)), true, nullptr, counts);
  }
  std::cout << json{{"summary",
                     {{"projects", counts.projects}, {"modules", counts.modules}, {"pages", counts.pages},
                      {"seeds", seeds}, {"random_projects", 2 * seeds}, {"not_rendered", counts.not_rendered}, {"problems", problems}}}}
                   .dump()
            << "\n";
  fs::remove_all(scratch);
  return problems == 0 ? 0 : 1;
}
