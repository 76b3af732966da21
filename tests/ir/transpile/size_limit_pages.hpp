#pragma once
// Pages larger than tsc follows in one function, as users write them: one
// Bool expression of many operands in each place an expression stands, and
// long rows of blocks. Shared by the TypeScript size tests and their bench.

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace size_limit_pages {

/// The entrypoint of every page.
inline constexpr const char* entrypoint = "big-page";

/// A module and the parameter objects its entrypoint renders.
struct Source {
  std::string text;
  std::vector<nlohmann::json> params;
};

/// A balanced, parenthesised && tree of `operands` reads of `show`.
inline std::string balanced_and(std::size_t operands) {
  if (operands == 1) return "show";
  const std::size_t left = operands / 2;
  return "(" + balanced_and(left) + " && " + balanced_and(operands - left) + ")";
}

/// The page `body` after the components it uses, with the parameter
/// `show: Bool` and, when `items`, `items: Array[String]`; rendered with
/// each set and unset.
inline Source page_of(const std::string& components, bool show, bool items, const std::string& body) {
  std::string parameters = show ? "show: Bool" : "";
  if (items) parameters += show ? ", items: Array[String]" : "items: Array[String]";
  Source source{components + "<big-page entrypoint {" + parameters + "}>" + body + "</big-page>\n", {}};
  for (bool set : {true, false}) {
    nlohmann::json params = nlohmann::json::object();
    if (show) params["show"] = set;
    if (items) params["items"] = set ? nlohmann::json{"a", "<b>"} : nlohmann::json::array();
    source.params.push_back(std::move(params));
  }
  return source;
}

/// A page of `show` alone.
inline Source shown(const std::string& components, const std::string& body) {
  return page_of(components, true, false, body);
}

inline const std::string flag_box = "<flag-box {on: Bool}><if {on}><b>on</b></if></flag-box>\n";

/// One place where an expression stands, the page that holds a given
/// Bool expression there, and the numbers of operands the tests build:
/// 751 failed as a component's argument, 2,049 as a condition; 8,192 take
/// functions within functions, one place of each kind.
struct Place {
  std::string label;
  Source (*page)(const std::string& expr);
  std::vector<std::size_t> tested = {751, 2049};
};

inline std::vector<Place> places() {
  return {
      {"argument", [](const std::string& t) { return shown(flag_box, "<flag-box {on: " + t + "}/>"); },
       {751, 2049, 8192}},
      {"argument_in_loop",
       [](const std::string& t) {
         return page_of(flag_box, true, true, "<for {x in items}>{x}<flag-box {on: " + t + "}/></for>");
       }},
      {"argument_in_slot",
       [](const std::string& t) {
         return shown(flag_box + "<wrap-box><div><slot-default/></div></wrap-box>\n",
                      "<wrap-box><flag-box {on: " + t + "}/></wrap-box>");
       }},
      {"record_field",
       [](const std::string& t) {
         return shown("<rec-box {r: {on: Bool}}><if {r.on}><i>rec</i></if></rec-box>\n",
                      "<rec-box {r: {on: " + t + "}}/>");
       }},
      {"array_element",
       [](const std::string& t) {
         return shown("<arr-box {flags: Array[Bool]}><for {f in flags}><if {f}><i>f</i></if></for></arr-box>\n",
                      "<arr-box {flags: [" + t + ", show]}/>");
       }},
      {"argument_passed_on",
       [](const std::string& t) {
         return shown(flag_box + "<pass-box {on: Bool}><flag-box {on: on}/><if {on}>!</if></pass-box>\n",
                      "<pass-box {on: " + t + "}/>");
       }},
      {"if_condition", [](const std::string& t) { return shown("", "<if {" + t + "}>yes</if>"); }, {751, 2049, 8192}},
      {"for_array_element",
       [](const std::string& t) {
         return shown("", "<for {f in [" + t + ", show]}><if {f}>f</if></for>");
       }},
      {"condition_in_loop",
       [](const std::string& t) { return page_of("", true, true, "<for {x in items}>{x}<if {" + t + "}>yes</if></for>"); }},
  };
}

/// A row of blocks at the page's own level, and the sizes the tests build:
/// about 1,000 if blocks failed, and 20,000 for blocks; 20,000 if blocks
/// leave more calls of parts after those called in place.
struct Row {
  std::string label;
  Source (*page)(std::size_t blocks);
  std::vector<std::size_t> tested;
};

inline std::string repeated(const std::string& text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

inline std::vector<Row> rows() {
  return {
      {"ifs", [](std::size_t n) { return shown("", repeated("<if {show}><p>x</p></if>", n)); },
       {1000, 20000}},
      {"uses", [](std::size_t n) { return shown(flag_box, repeated("<flag-box {on: show}/>", n)); },
       {1000}},
      {"fors",
       [](std::size_t n) {
         return page_of("", false, true, repeated("<for {x in items}><p>{x}</p></for>", n));
       },
       {20000}},
  };
}

/// A page of `body` after `components`, with those of the parameters
/// `t: String`, `show: Bool` and `items: Array[String]` that `names` holds,
/// rendered with each set and unset.
inline Source framed(const std::string& components, const std::vector<std::string>& names, const std::string& body) {
  const std::map<std::string, std::string> types{{"t", "String"}, {"show", "Bool"}, {"items", "Array[String]"}};
  std::string parameters;
  for (const std::string& name : names) parameters += (parameters.empty() ? "" : ", ") + name + ": " + types.at(name);
  Source source{components + "<big-page entrypoint {" + parameters + "}>" + body + "</big-page>\n", {}};
  for (bool set : {true, false}) {
    const nlohmann::json values{{"t", set ? "<t>" : ""},
                                {"show", set},
                                {"items", set ? nlohmann::json{"a", "<b>"} : nlohmann::json::array()}};
    nlohmann::json params = nlohmann::json::object();
    for (const std::string& name : names) params[name] = values[name];
    source.params.push_back(std::move(params));
  }
  return source;
}

/// Rows of what each takes a slot of the JavaScript function's frame for
/// the whole call: loop variables and the iterators of loops, component
/// arguments. One function of them overflowed node's stack when the page
/// was called 6,000 frames deep past the sizes tested (20,000 fors, some
/// 8,000 uses of a card, 60,000 of a record); the bench builds the goals.
inline std::vector<Row> frame_rows() {
  return {
      {"sibling_fors", [](std::size_t n) { return framed("", {"items"}, repeated("<for {x in items}><b>{x}</b></for>", n)); },
       {20000}},
      {"card_uses",
       [](std::size_t n) {
         return framed("<card-box {title: String, on: Bool, tags: Array[String]}><div><h2>{title}</h2>"
                       "<if {on}><p>shown</p></if><for {tag in tags}><i>{tag}</i></for></div></card-box>\n",
                       {"t", "show", "items"}, repeated("<card-box {title: t, on: show, tags: items}/>", n));
       },
       {10000}},
      {"record_uses",
       [](std::size_t n) {
         return framed("<rec-box {r: {name: String, n: Int}}><span>{r.name}</span></rec-box>\n", {"t"},
                       repeated("<rec-box {r: {name: t, n: 1}}/>", n));
       },
       {60000}},
  };
}

}  // namespace size_limit_pages
