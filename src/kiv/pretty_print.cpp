#include "kiv/pretty_print.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/common.hpp"
#include "base/error_collector.hpp"
#include "kiv/module_name.hpp"
#include "kiv/parser.hpp"
#include "xel/parser.hpp"

namespace kiv::pretty_print {
namespace {

using document::DocumentRange;
using layout::Doc;
using Token = tokenizer::Token;
using Errors = base::ErrorCollector<parse_error::ParseError>;

constexpr std::array<std::string_view, 29> kInlineElements = {
    "a",    "abbr", "b",    "bdi",  "bdo",  "br",    "cite",   "code", "data", "dfn",
    "em",   "i",    "kbd",  "mark", "q",    "rp",    "rt",     "ruby", "s",    "samp",
    "small", "span", "strong", "sub", "sup", "time", "u",      "var",  "wbr"};

bool is_inline_element(std::string_view tag_name) {
  return std::find(kInlineElements.begin(), kInlineElements.end(), tag_name) !=
         kInlineElements.end();
}

/// HTML collapses only these; any other space (U+00A0, U+3000, VT, ...) is
/// part of the page and must survive formatting.
bool is_html_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

/// Byte length of the HTML white space that begins `text`.
std::size_t leading_white_space(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && is_html_white_space(text[at])) ++at;
  return at;
}

/// Byte length of the HTML white space that ends `text` (ASCII, so never a
/// part of a multi-byte character).
std::size_t trailing_white_space(std::string_view text) {
  std::size_t at = text.size();
  while (at > 0 && is_html_white_space(text[at - 1])) --at;
  return text.size() - at;
}

bool is_white_space_only(std::string_view text) {
  return leading_white_space(text) == text.size();
}

bool is_white_space_text(const TokenTree& tree) {
  const auto* text = tree.token.get_if<Token::Text>();
  return text != nullptr && is_white_space_only(text->range.as_str());
}

bool is_import(const TokenTree& tree) {
  const auto* tag = tree.token.get_if<Token::OpeningTag>();
  return tag != nullptr && tag->tag_name.as_str() == "import";
}

std::string_view trim(std::string_view text, bool leading, bool trailing) {
  if (leading) text.remove_prefix(leading_white_space(text));
  if (trailing) text.remove_suffix(trailing_white_space(text));
  return text;
}

Doc source_text(const DocumentRange& range) { return layout::text(std::string(range.as_str())); }

Doc format_attribute(const tokenizer::Attribute& attribute) {
  std::string out(attribute.name.as_str());
  if (!attribute.value) return layout::text(std::move(out));
  std::string_view value = attribute.value->range().as_str();
  if (attribute.value->is<tokenizer::AttributeValue::Expression>()) {
    out += "={";
    out += value;
    out += "}";
  } else {
    // A value with a double quote came between apostrophes and holds none.
    char quote = value.find('"') == std::string_view::npos ? '"' : '\'';
    out += '=';
    out += quote;
    out += value;
    out += quote;
  }
  return layout::text(std::move(out));
}

Doc format_attributes(const tokenizer::Attributes& attributes) {
  std::vector<const tokenizer::Attribute*> ordered;
  for (const auto& [name, attribute] : attributes) ordered.push_back(&attribute);
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) {
    return a->range.start < b->range.start;
  });
  std::vector<Doc> docs;
  for (const auto* attribute : ordered) docs.push_back(format_attribute(*attribute));
  return layout::join(std::move(docs), layout::text(" "));
}

/// `{a: T, b: U}` flat, one parameter per line (each with ",") when broken.
Doc format_parameters(const DocumentRange& expression) {
  auto parameters = xel::Parser::from(expression).parse_parameters();
  if (!parameters) {
    base::broken_invariant("Failed to parse component parameters during formatting");
  }
  std::vector<Doc> items;
  for (const auto& parameter : parameters.value()) {
    items.push_back(layout::text(parameter.var_name.text() + ": " +
                                 parameter.var_type.to_string()));
  }
  Doc inner = layout::concat(layout::softline(),
                             layout::join(std::move(items), layout::concat(layout::text(","),
                                                                           layout::line())),
                             layout::text_if_broken(","), layout::softline());
  return layout::concat(layout::text(" {"), layout::group(layout::nest(2, std::move(inner))),
                        layout::text("}"));
}

/// Whether the file's first line ends in CR LF: its line-ending style.
bool uses_crlf(std::string_view source) {
  std::size_t newline = source.find('\n');
  return newline != std::string_view::npos && newline > 0 && source[newline - 1] == '\r';
}

/// `text` with every line ending, LF or CR LF, written in one style, so the
/// text a page keeps cannot carry the other style into the output (the next
/// run would then read a different first line ending and format again).
std::string with_line_endings(std::string_view text, bool crlf) {
  std::string out;
  out.reserve(text.size() + (crlf ? text.size() / 16 : 0));
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (crlf && text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    if (!crlf && text[i] == '\n') {
      // CR LF becomes LF; a lone CR before it was a line break of its own
      // and becomes LF too, so no CR stays in front of an LF.
      std::size_t returns = 0;
      while (!out.empty() && out.back() == '\r') out.pop_back(), ++returns;
      out.append(returns == 0 ? 1 : returns, '\n');
      continue;
    }
    out += text[i];
  }
  return out;
}

// ---- What the page shows beside white space -----------------------------------
//
// The formatter moves white space only where the browser renders the same
// text either way. HTML collapses a run of white space to one space; a run
// that begins or ends a line (beside a block boundary) is not rendered at
// all; and a line break next to a zero-width space (U+200B, which `wbr`
// also is) is dropped where a space is kept. So at each gap between two
// children (or between a child and its parent's tags) the formatter looks
// for what the page shows first on either side, through comments, hidden
// elements, inline elements and control flow, and changes the gap only as
// far as that allows.

/// The elements whose box is a block (or a list item, a table part, a
/// table cell) by the browser's default style, and `br`, which ends its line.
/// Left out: `form` (a nested one is dropped by the parser), and `option`
/// and `optgroup`.
constexpr std::array<std::string_view, 52> kBlockElements = {
    "address", "article", "aside",  "blockquote", "body",       "br",      "caption", "center",
    "col",     "colgroup", "dd",    "details",    "dir",        "div",     "dl",      "dt",
    "fieldset", "figcaption", "figure", "footer", "h1",         "h2",      "h3",      "h4",
    "h5",      "h6",      "header", "hgroup",     "hr",         "html",    "legend",  "li",
    "listing", "main",    "menu",   "nav",        "ol",         "p",       "plaintext", "pre",
    "search",  "section", "summary", "table",     "tbody",      "td",      "tfoot",   "th",
    "thead",   "tr",      "ul",     "xmp",
};

/// The elements that have no box by default: white space collapses across
/// them as if they were not there, and nothing inside them shows.
constexpr std::array<std::string_view, 16> kUnseenElements = {
    "area",     "base",   "datalist", "link",   "meta",     "noembed", "noframes", "noscript",
    "param",    "rp",     "script", "source",   "style",  "template", "title",   "track"};

/// The elements that show as one object in their line (replaced elements
/// and inline blocks): their content is not part of the text around them.
/// Not `object`, whose content shows when it cannot load, nor `svg` and
/// `math`, out of which the parser lifts some HTML tags.
constexpr std::array<std::string_view, 12> kAtomicElements = {
    "audio", "button", "canvas", "embed", "iframe", "img", "input", "meter",
    "progress", "select", "textarea", "video"};

/// The ruby elements: the browser sets their bases and annotations in
/// lines of its own making, where white space does not collapse as in the
/// text around them, so their content is kept as written and taken as not
/// known from outside.
constexpr std::array<std::string_view, 4> kRubyElements = {"rb", "rt", "rtc", "ruby"};

/// The form controls: one object in their line whatever they hold, so an
/// inline element keeps its line around them.
constexpr std::array<std::string_view, 4> kFormControls = {"button", "input", "select", "textarea"};

/// The elements whose content the page shows with its white space as
/// written, or that the browser reads as text: kept exactly.
constexpr std::array<std::string_view, 15> kPreservingElements = {
    "iframe", "kiv-x-raw", "listing", "math",     "noembed", "noframes", "noscript", "plaintext",
    "pre",    "script",    "style",   "svg",      "textarea", "title",   "xmp"};

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_select(std::string_view name) { return name == "select" || name == "datalist"; }

bool is_control_flow(std::string_view name) { return name == "if" || name == "for"; }

/// A component use (or the slot): what it renders is not known here.
bool is_component_use(std::string_view name) {
  return name.find('-') != std::string_view::npos && name != "kiv-x-raw";
}

/// Whether the parser keeps the block element `name` where its parent is
/// `parent`: table parts outside their table, a body outside the html
/// element and an html element anywhere but at the top of a page are
/// dropped, and their content flows on inline. A cell in a table or a row
/// group is kept, in the row the parser makes for it.
bool kept_by_parser(std::string_view name, std::string_view parent) {
  if (name == "td" || name == "th") {
    return parent == "tr" || parent == "table" || parent == "tbody" || parent == "thead" || parent == "tfoot";
  }
  if (name == "tr") return parent == "table" || parent == "thead" || parent == "tbody" || parent == "tfoot";
  if (name == "thead" || name == "tbody" || name == "tfoot" || name == "caption" || name == "colgroup") {
    return parent == "table";
  }
  if (name == "col") return parent == "colgroup" || parent == "table";
  if (name == "body") return parent == "html";
  if (name == "html") return parent == "#page";
  return true;
}

const tokenizer::Attribute* find_attribute(const tokenizer::Attributes& attributes,
                                           std::string_view name) {
  for (const auto& [key, attribute] : attributes) {
    if (key.as_str() == name) return &attribute;
  }
  return nullptr;
}

bool is_hidden(const tokenizer::Attributes& attributes) {
  return find_attribute(attributes, "hidden") != nullptr;
}

/// The element that wraps a component's output: its `as`, else a `div`;
/// empty when `as` is not a plain name.
std::string_view wrapper_of(const tokenizer::Attributes& definition) {
  const tokenizer::Attribute* as = find_attribute(definition, "as");
  if (as == nullptr) return "div";
  const bool named = as->value && as->value->is<tokenizer::AttributeValue::String>();
  return named ? as->value->range().as_str() : std::string_view();
}

/// The definition of the component `name` when `definitions` know it.
const TokenTree* definition_of(std::string_view name, const Definitions* definitions) {
  if (definitions == nullptr || !is_component_use(name)) return nullptr;
  auto found = definitions->find(name);
  return found == definitions->end() ? nullptr : found->second;
}

/// The element whose tag the parser reads for the tag `name` standing in
/// `flow`: for a use of a component of the module, its wrapper.
std::string_view element_read(std::string_view name, const Flow& flow) {
  const TokenTree* definition = definition_of(name, flow.definitions);
  return definition == nullptr ? name : wrapper_of(definition->token.get_if<Token::OpeningTag>()->attributes);
}

/// Whether the element `name` with `attributes`, standing in `flow`, is laid
/// out as a block. A `hidden` one has no box at all.
bool is_block_element(std::string_view name, const tokenizer::Attributes& attributes,
                      const Flow& flow) {
  return !flow.preserve && !flow.in_select && is_one_of(kBlockElements, name) &&
         kept_by_parser(name, flow.html_parent) && !is_hidden(attributes);
}

/// Whether the element has no box: hidden by default or by its attributes.
/// A `head` counts only in the html element; elsewhere the parser drops
/// the tag and its content shows.
bool is_unseen_element(std::string_view name, const tokenizer::Attributes& attributes,
                       const Flow& flow) {
  if (name == "head") return flow.html_parent == "html";
  if (is_one_of(kUnseenElements, name)) return true;
  if (is_hidden(attributes)) {
    // A table part's tag that the parser drops (a cell outside a table)
    // takes its `hidden` with it, and what it holds shows; a misplaced body
    // or html tag gives its attributes to the page's own.
    const std::string_view read = element_read(name, flow);
    return read == "body" || read == "html" || kept_by_parser(read, flow.html_parent);
  }
  if (name == "dialog") return find_attribute(attributes, "open") == nullptr;
  if (name == "audio") return find_attribute(attributes, "controls") == nullptr;
  if (name == "input") {
    const tokenizer::Attribute* type = find_attribute(attributes, "type");
    return type != nullptr && type->value && type->value->range().as_str() == "hidden";
  }
  return false;
}

/// Whether the parser's search for an open list item (or `dd`, `dt`) to
/// end stops at `name`: at the elements it calls special, but for
/// `address`, `div` and `p`. Taken broadly; unknown names do not stop it.
bool stops_item_search(std::string_view name) {
  if (name == "address" || name == "div" || name == "p") return false;
  return is_one_of(kBlockElements, name) || is_one_of(kAtomicElements, name) ||
         is_one_of(kUnseenElements, name) || name == "applet" || name == "form" || name == "marquee" ||
         name == "object";
}

/// Whether `trees` hold one of `names` at any depth (but not below an
/// element at which `stop` holds).
bool contains_element(TokenTrees trees, std::initializer_list<std::string_view> names,
                      bool (*stop)(std::string_view) = nullptr) {
  for (const TokenTree& tree : trees) {
    const auto* tag = tree.token.get_if<Token::OpeningTag>();
    if (tag == nullptr) continue;
    const std::string_view name = tag->tag_name.as_str();
    if (std::find(names.begin(), names.end(), name) != names.end()) return true;
    if ((stop == nullptr || !stop(name)) && contains_element(tree.children(), names, stop)) return true;
  }
  return false;
}

/// Whether the parser's search for an open `p` to end stops at `name`.
bool stops_paragraph_search(std::string_view name) {
  return name == "button" || name == "table" || name == "td" || name == "th" || name == "caption" ||
         name == "object" || name == "marquee" || name == "applet" || name == "template" ||
         name == "svg" || name == "math";
}

/// Whether the browser reads the element `child` (with `attributes`)
/// into the table part `part` ("table", a row group, "tr" or "colgroup")
/// that holds it directly, rather than moving it out in front of the
/// table or ending the table part there.
bool fits_table_part(std::string_view child, const tokenizer::Attributes& attributes, std::string_view part) {
  if (child == "template") return true;
  if (part == "colgroup") return child == "col";
  if (child == "script" || child == "style") return true;
  if (child == "input") {
    const tokenizer::Attribute* type = find_attribute(attributes, "type");
    return type != nullptr && type->value && type->value->range().as_str() == "hidden";
  }
  if (child == "td" || child == "th") return true;
  if (part == "tr") return false;
  if (child == "tr") return true;
  if (part != "table") return false;
  return child == "caption" || child == "colgroup" || child == "col" || child == "tbody" ||
         child == "thead" || child == "tfoot";
}

bool is_table_part(std::string_view name) {
  return name == "table" || name == "tbody" || name == "thead" || name == "tfoot" || name == "tr" ||
         name == "colgroup";
}

/// Whether the table part `part` holds, directly or through its rows and
/// row groups (and through `if` and `for`), text or an element that the
/// browser moves out in front of the table, or one that ends the part.
/// The wrappers of the components in `definitions` are known; other
/// components are trusted to render what fits where they are used.
bool holds_fostered_content(std::string_view part, TokenTrees children, const Definitions* definitions) {
  for (const TokenTree& child : children) {
    if (child.token.is<Token::Comment>() || child.token.is<Token::Doctype>() || is_white_space_text(child)) {
      continue;
    }
    const auto* tag = child.token.get_if<Token::OpeningTag>();
    if (tag == nullptr) return true;  // text, or a text expression
    const std::string_view name = tag->tag_name.as_str();
    TokenTrees held = child.children();
    std::string_view element = name;
    const tokenizer::Attributes* attributes = &tag->attributes;
    const Definitions* known = definitions;
    if (is_control_flow(name)) {
      if (holds_fostered_content(part, held, definitions)) return true;
      continue;
    }
    if (is_component_use(name)) {
      const TokenTree* definition = definition_of(name, definitions);
      if (definition == nullptr) continue;
      const auto& definition_tag = *definition->token.get_if<Token::OpeningTag>();
      element = wrapper_of(definition_tag.attributes);
      if (element.empty()) continue;
      held = definition->children();
      attributes = &definition_tag.attributes;
      // The components the definition uses are trusted: no component is
      // followed into another.
      known = nullptr;
    }
    if (!fits_table_part(element, *attributes, part)) return true;
    if (is_table_part(element) && holds_fostered_content(element, held, known)) return true;
  }
  return false;
}

/// Whether `children` hold, outside a table of their own, a tag that the
/// parser takes as a part of an enclosing table: in a use inside a table
/// the browser moves the wrapper out in front of the table, and from such
/// a tag on reads the body into the table again, so that its white space
/// lands elsewhere than its layout shows.
bool holds_table_structure(TokenTrees children) {
  return contains_element(children, {"caption", "col", "colgroup", "tbody", "td", "tfoot", "th", "thead", "tr"},
                          [](std::string_view name) { return name == "table"; });
}

/// Whether the element `name` holds an element at which the parser ends it
/// (a link in a link, a list item in a list item, a block in a paragraph,
/// ...), so that what follows inside it in the source, and inside the
/// elements it ends with it, is not inside them in the page. Such an
/// element is kept exactly as written, and taken as not known from outside.
/// So is a table part that holds what the browser moves out of its table
/// (the wrappers of `definitions` are known there).
bool is_misnested(std::string_view name, TokenTrees children, const Definitions* definitions = nullptr) {
  if (is_table_part(name)) return holds_fostered_content(name, children, definitions);
  if (name == "a" || name == "button" || name == "nobr") return contains_element(children, {name});
  if (name == "p") {
    return contains_element(children,
                            {"address", "article", "aside", "blockquote", "center", "dd", "details",
                             "dialog", "dir", "div", "dl", "dt", "fieldset", "figcaption", "figure",
                             "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hgroup",
                             "hr", "li", "listing", "main", "menu", "nav", "ol", "p", "plaintext",
                             "pre", "search", "section", "summary", "table", "ul", "xmp"},
                            stops_paragraph_search);
  }
  if (name == "option") return contains_element(children, {"option", "optgroup"});
  if (name == "li") return contains_element(children, {"li"}, stops_item_search);
  if (name == "dd" || name == "dt") return contains_element(children, {"dd", "dt"}, stops_item_search);
  if (name == "select") return contains_element(children, {"select", "input", "textarea"});
  if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
    return contains_element(children, {"h1", "h2", "h3", "h4", "h5", "h6"});
  }
  return false;
}

/// Where the children of a component definition stand: in its wrapper
/// element (a use trusts `as` to name one that fits where it is used), and
/// for an entrypoint in the page's body.
Flow definition_flow(const tokenizer::Attributes& attributes, TokenTrees children,
                     const Definitions* definitions) {
  const std::string_view wrapper = wrapper_of(attributes);
  const bool entrypoint = find_attribute(attributes, "entrypoint") != nullptr;
  Flow flow;
  flow.definitions = definitions;
  if (is_misnested(wrapper, children, definitions) ||
      (!entrypoint && !is_table_part(wrapper) && holds_table_structure(children))) {
    flow.preserve = true;
    return flow;
  }
  flow.preserve = is_one_of(kPreservingElements, wrapper);
  const bool unseen = !entrypoint && is_hidden(attributes);
  flow.start = flow.end = is_one_of(kBlockElements, wrapper) || unseen ? kBlock : kOpen;
  flow.html_parent = entrypoint ? "#page" : wrapper;
  flow.in_select = is_select(wrapper);
  return flow;
}

/// Whether the element `name`, standing in `flow`, shows a quotation mark
/// at each end (in a select the parser drops its tag).
bool shows_quotes(std::string_view name, const Flow& flow) { return name == "q" && !flow.in_select; }

/// Where the children of the element `name` stand, the element itself
/// standing in `outer` with `before` and `after` seen on its two sides.
/// Inline elements and control flow are transparent: their children meet
/// what lies around them (a `for` also meets itself; see `format_children`).
Flow element_flow(std::string_view name, const tokenizer::Attributes& attributes,
                  TokenTrees children, const Flow& outer, Edge before = kOpen, Edge after = kOpen) {
  Flow flow;
  flow.in_select = outer.in_select || is_select(name);
  flow.definitions = outer.definitions;
  flow.html_parent = name;
  flow.keep_line = outer.keep_line || (outer.in_inline && is_one_of(kFormControls, name));
  if (outer.preserve || is_one_of(kPreservingElements, name) || is_one_of(kRubyElements, name) ||
      is_misnested(name, children, outer.definitions)) {
    flow.preserve = true;
  } else if (is_control_flow(name)) {
    flow.html_parent = outer.html_parent == "#page" ? "#page-nested" : outer.html_parent;
    flow.in_inline = outer.in_inline;
    flow.start = before;
    flow.end = after;
  } else if (is_component_use(name)) {
    // Its children go wherever the definition's slot is.
    flow.html_parent = "";
  } else if (is_block_element(name, attributes, outer) || is_unseen_element(name, attributes, outer) ||
             is_one_of(kAtomicElements, name)) {
    // A box of its own, or nothing shown.
    flow.start = flow.end = kBlock;
  } else if (shows_quotes(name, flow)) {
    flow.in_inline = true;
    flow.start = flow.end = kChar;
  } else {
    // An inline element, or a tag the parser drops.
    if (is_one_of(kBlockElements, name)) flow.html_parent = outer.html_parent;
    flow.in_inline = is_inline_element(name);
    flow.start = before;
    flow.end = after;
  }
  return flow;
}

/// The children that print (white-space-only text left out).
std::vector<const TokenTree*> printed_children(TokenTrees children) {
  std::vector<const TokenTree*> items;
  for (const TokenTree& child : children) {
    if (!is_white_space_text(child)) items.push_back(&child);
  }
  return items;
}

/// Whether a tree is an element that the browser lays out as a block when
/// it stands in `flow`: white space beside it is never rendered.
bool is_block_token_tree(const TokenTree& tree, const Flow& flow) {
  const auto* tag = tree.token.get_if<Token::OpeningTag>();
  if (tag == nullptr) return false;
  std::string_view name = tag->tag_name.as_str();
  if (is_component_use(name)) {
    // A use of a component of this module: its wrapper element, which
    // carries the attributes of both.
    const TokenTree* definition = definition_of(name, flow.definitions);
    if (definition == nullptr || is_hidden(tag->attributes)) return false;
    const auto& definition_tag = *definition->token.get_if<Token::OpeningTag>();
    const std::string_view wrapper = wrapper_of(definition_tag.attributes);
    return is_block_element(wrapper, definition_tag.attributes, flow) &&
           !is_misnested(wrapper, definition->children(), flow.definitions);
  }
  return is_block_element(name, tag->attributes, flow) &&
         !is_misnested(name, tree.children(), flow.definitions);
}

/// Which end of a tree is looked at from the gap beside it.
enum class Side { Start, End };

bool is_zero_width_space_at(std::string_view text, Side side) {
  static constexpr std::string_view zwsp = "\u200B";
  text = trim(text, true, true);
  return side == Side::Start ? text.starts_with(zwsp) : text.ends_with(zwsp);
}

Edge seen_through(const std::vector<const TokenTree*>& items, Side side, Edge beyond, const Flow& flow);
Edge seen_through_passes(const std::vector<const TokenTree*>& passes, Side side, Edge beyond,
                         const Flow& flow);

/// What the page shows first of `item`, looked at from its `side` end,
/// given `beyond` for what lies past it: the item may show nothing.
Edge seen_at(const TokenTree& item, Side side, Edge beyond, const Flow& flow) {
  if (const auto* text = item.token.get_if<Token::Text>()) {
    return is_zero_width_space_at(text->range.as_str(), side) ? kOpen : kChar;
  }
  // A value's text may be empty; it is taken not to begin or end with a
  // zero-width space.
  if (item.token.is<Token::TextExpression>()) return kChar | beyond;
  const auto* tag = item.token.get_if<Token::OpeningTag>();
  if (tag == nullptr) return beyond;  // a comment or a doctype
  const std::string_view name = tag->tag_name.as_str();
  if (is_misnested(name, item.children(), flow.definitions)) return kOpen;
  if (is_block_token_tree(item, flow)) return kBlock;
  if (is_unseen_element(name, tag->attributes, flow)) return beyond;
  if (is_component_use(name) || name == "kiv-x-raw" || name == "wbr" || name == "svg" || name == "math" ||
      is_one_of(kRubyElements, name)) {
    return kOpen;
  }
  if (is_one_of(kAtomicElements, name) || shows_quotes(name, flow)) return kChar;
  const Flow inner = element_flow(name, tag->attributes, item.children(), flow);
  const std::vector<const TokenTree*> children = printed_children(item.children());
  if (name == "if") return beyond | seen_through(children, side, beyond, inner);
  if (name == "for") return seen_through_passes(children, side, beyond, inner);
  // Where the parent is not known, a hidden tag that the parser drops
  // elsewhere may stay, and then nothing of it shows.
  const Edge hidden = is_hidden(tag->attributes) && flow.html_parent.empty() ? beyond : 0;
  return hidden | seen_through(children, side, beyond, inner);
}

/// What the page shows first of `items`, looked at from their `side` end.
Edge seen_through(const std::vector<const TokenTree*>& items, Side side, Edge beyond, const Flow& flow) {
  Edge seen = beyond;
  if (side == Side::End) {
    for (const TokenTree* item : items) seen = seen_at(*item, side, seen, flow);
  } else {
    for (auto it = items.rbegin(); it != items.rend(); ++it) seen = seen_at(**it, side, seen, flow);
  }
  return seen;
}

/// What the page shows first of a loop's `passes`, looked at from their
/// `side` end: any number of passes, each after the one before.
Edge seen_through_passes(const std::vector<const TokenTree*>& passes, Side side, Edge beyond,
                         const Flow& flow) {
  Edge seen = beyond;
  for (Edge last = 0; seen != last;) last = seen, seen = beyond | seen_through(passes, side, seen, flow);
  return seen;
}

/// The document of a whole element whose children stand in `inner`.
Doc element_doc(const DocumentRange& tag_name, const tokenizer::Attributes& attributes,
                const std::optional<DocumentRange>& expression, bool self_closing,
                TokenTrees children, bool has_closing_tag, bool definition, const Flow& inner) {
  std::string_view name = tag_name.as_str();
  std::vector<Doc> docs;
  docs.push_back(layout::text("<" + std::string(name)));
  if (!attributes.empty()) {
    docs.push_back(layout::text(" "));
    docs.push_back(format_attributes(attributes));
  }
  if (expression) {
    if (definition) {
      docs.push_back(format_parameters(*expression));
    } else {
      docs.push_back(layout::text(" {" + std::string(expression->as_str()) + "}"));
    }
  }
  if (self_closing) docs.push_back(layout::text(" /"));
  docs.push_back(layout::text(">"));
  docs.push_back(format_children(children, inner));
  if (has_closing_tag) docs.push_back(layout::text("</" + std::string(name) + ">"));
  return layout::concat(std::move(docs));
}

/// The components defined in `trees` by name, less the names that an
/// import brings in too.
Definitions module_definitions(TokenTrees trees) {
  Definitions definitions;
  std::vector<std::string_view> imported;
  for (const TokenTree& tree : trees) {
    const auto* tag = tree.token.get_if<Token::OpeningTag>();
    if (tag == nullptr) continue;
    std::string_view name = tag->tag_name.as_str();
    if (name == "import") {
      const tokenizer::Attribute* component = find_attribute(tag->attributes, "component");
      if (component != nullptr && component->value) imported.push_back(component->value->range().as_str());
    } else if (name.find('-') != std::string_view::npos) {
      definitions.emplace(name, &tree);
    }
  }
  for (std::string_view name : imported) definitions.erase(name);
  return definitions;
}

/// The document of one tree; `flow` is where it stands (at the top, only
/// its `definitions` count).
Doc tree_doc(const TokenTree& tree, bool top_level, const Flow& flow) {
  return std::visit(
      [&](const auto& token) -> Doc {
        using K = std::decay_t<decltype(token)>;
        if constexpr (std::is_same_v<K, Token::OpeningTag>) {
          return format_opening_tag(token.tag_name, token.attributes, token.expression,
                                    token.self_closing, tree.children(),
                                    tree.closing_tag().has_value(), top_level, flow);
        } else if constexpr (std::is_same_v<K, Token::ClosingTag>) {
          base::broken_invariant("A closing tag never forms a token tree of its own");
        } else if constexpr (std::is_same_v<K, Token::Text>) {
          std::string_view text = token.range.as_str();
          if (is_white_space_only(text)) return Doc();
          return layout::text(std::string(top_level ? trim(text, true, true) : text));
        } else {
          return source_text(token.range);
        }
      },
      tree.token.kind());
}

bool has_line_break(std::string_view white_space) {
  return white_space.find_first_of("\n\r") != std::string_view::npos;
}

/// `pretty_print_from_source` for a text without a byte order mark.
FormatResult format_module(std::string_view source, std::size_t width) {
  ModuleName module_name = ModuleName::known_valid("formatter");

  // One document for both readings; it outlives the trees and the errors.
  const document::DocumentInfoPtr document = document::DocumentInfo::create(std::string(source));
  Errors parse_errors;
  (void)parser::parse(std::move(module_name), tokenizer::Tokenizer(document), parse_errors);
  if (!parse_errors.empty()) return FormatErrors{document, parse_errors.errors()};

  Errors tree_errors;
  const TokenForest forest = token_tree::build_tree(tokenizer::Tokenizer(document), tree_errors);
  if (!tree_errors.empty()) return FormatErrors{document, tree_errors.errors()};
  const TokenTrees trees = forest.roots();

  const Definitions definitions = module_definitions(trees);
  Flow top;
  top.definitions = &definitions;
  std::vector<Doc> docs;
  const TokenTree* previous = nullptr;
  for (const TokenTree& tree : trees) {
    if (is_white_space_text(tree)) continue;
    if (previous != nullptr) {
      docs.push_back(layout::hardline());
      if (!(is_import(*previous) && is_import(tree))) docs.push_back(layout::hardline());
    }
    docs.push_back(tree_doc(tree, true, top));
    previous = &tree;
  }
  docs.push_back(layout::hardline());
  std::string rendered = layout::render(layout::concat(std::move(docs)), width);
  const bool crlf = uses_crlf(source);
  // Most files are LF throughout: nothing to rewrite then.
  if (!crlf && rendered.find('\r') == std::string::npos) return rendered;
  return with_line_endings(rendered, crlf);
}

}  // namespace

FormatResult pretty_print_from_source(std::string_view source, std::size_t width) {
  // A byte order mark is no template text: it stays the first bytes.
  static constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
  if (!source.starts_with(byte_order_mark)) {
    auto formatted = format_module(source, width);
    // A U+FEFF that is text must not become the first bytes, where it would
    // be read back as a mark: such a module is left as it is written.
    if (formatted && formatted.value().starts_with(byte_order_mark)) return std::string(source);
    return formatted;
  }
  auto formatted = format_module(source.substr(byte_order_mark.size()), width);
  if (formatted) formatted.value().insert(0, byte_order_mark);
  return formatted;
}

Doc to_doc_with_context(const TokenTree& tree, bool top_level) {
  return tree_doc(tree, top_level, Flow{});
}

Doc format_opening_tag(const DocumentRange& tag_name, const tokenizer::Attributes& attributes,
                       const std::optional<DocumentRange>& expression, bool self_closing,
                       TokenTrees children, bool has_closing_tag, bool top_level,
                       const Flow& flow) {
  std::string_view name = tag_name.as_str();
  const bool definition = top_level && name.find('-') != std::string_view::npos;
  Flow inner;
  if (definition) {
    inner = definition_flow(attributes, children, flow.definitions);
  } else if (!top_level) {
    inner = element_flow(name, attributes, children, flow);
  }
  return element_doc(tag_name, attributes, expression, self_closing, children, has_closing_tag,
                     definition, inner);
}

Doc format_children(TokenTrees children, const Flow& flow) {
  if (flow.preserve) {
    std::vector<Doc> docs;
    for (const TokenTree& child : children) {
      const auto* text = child.token.get_if<Token::Text>();
      docs.push_back(text != nullptr ? source_text(text->range) : tree_doc(child, false, flow));
    }
    return layout::concat(std::move(docs));
  }

  // The children that print, and the gaps around them: gap i lies before
  // items[i], gap items.size() after the last. `blank` holds the
  // white-space-only text of each gap.
  std::vector<const TokenTree*> items;
  std::vector<std::string_view> blank(1);
  for (const TokenTree& child : children) {
    if (is_white_space_text(child)) {
      blank.back() = child.token.get_if<Token::Text>()->range.as_str();
    } else {
      items.push_back(&child);
      blank.emplace_back();
    }
  }
  const std::size_t n = items.size();
  // What the page shows first from gap i: before[i] to the left, after[i]
  // to the right.
  std::vector<Edge> before(n + 1, flow.start), after(n + 1, flow.end);
  for (std::size_t i = 0; i < n; ++i) before[i + 1] = seen_at(*items[i], Side::End, before[i], flow);
  for (std::size_t i = n; i-- > 0;) after[i] = seen_at(*items[i], Side::Start, after[i + 1], flow);
  // The white space the source has in gap i.
  auto white_space = [&](std::size_t i) {
    std::string out(blank[i]);
    if (i > 0 && items[i - 1]->token.is<Token::Text>()) {
      std::string_view text = items[i - 1]->token.get_if<Token::Text>()->range.as_str();
      out += text.substr(text.size() - trailing_white_space(text));
    }
    if (i < n && items[i]->token.is<Token::Text>()) {
      std::string_view text = items[i]->token.get_if<Token::Text>()->range.as_str();
      out += text.substr(0, leading_white_space(text));
    }
    return out;
  };

  enum class Gap { Joined, Space, Break };
  auto inline_here = [&](const TokenTree& tree) {
    return flow.in_inline ? is_inline_content(tree) : is_inline_token_tree(tree);
  };
  const bool block_layout = !flow.keep_line && !std::all_of(children.begin(), children.end(), inline_here);
  std::vector<Gap> gaps(n + 1, Gap::Joined);
  for (std::size_t i = 0; i <= n; ++i) {
    const bool edge = i == 0 || i == n;
    const bool wants_break = block_layout && (edge || !inline_here(*items[i - 1]) || !inline_here(*items[i]));
    const std::string source = white_space(i);
    if (before[i] == kBlock || after[i] == kBlock) {
      // It begins or ends a line in every page: none of it is rendered.
      if (wants_break) {
        gaps[i] = Gap::Break;
      } else if (!blank[i].empty() && !edge) {
        gaps[i] = Gap::Space;
      }
    } else if (source.empty()) {
      // Rendered if there were any: the neighbours stay joined.
    } else if ((before[i] | after[i]) & kOpen && has_line_break(source) != wants_break) {
      // Beside a zero-width space a line break is not rendered where a
      // space is, so it stays what it was.
      gaps[i] = has_line_break(source) ? Gap::Break : blank[i].empty() ? Gap::Joined : Gap::Space;
    } else if (wants_break) {
      gaps[i] = Gap::Break;  // all of it collapses to one space
    } else if (!blank[i].empty()) {
      gaps[i] = Gap::Space;
    }
  }

  auto gap_doc = [&](std::size_t i) {
    switch (gaps[i]) {
      case Gap::Break: return layout::hardline();
      case Gap::Space: return layout::text(" ");
      case Gap::Joined: break;
    }
    return Doc();
  };
  if (n == 0) return gap_doc(0);
  std::vector<Doc> docs;
  for (std::size_t i = 0; i < n; ++i) {
    docs.push_back(gap_doc(i));
    const TokenTree& item = *items[i];
    if (const auto* text = item.token.get_if<Token::Text>()) {
      // A line break takes the place of the white space at a line's ends.
      docs.push_back(layout::text(std::string(
          trim(text->range.as_str(), gaps[i] == Gap::Break, gaps[i + 1] == Gap::Break))));
    } else if (const auto* tag = item.token.get_if<Token::OpeningTag>()) {
      const std::string_view name = tag->tag_name.as_str();
      Flow inner = element_flow(name, tag->attributes, item.children(), flow, before[i], after[i + 1]);
      if (name == "for" && !inner.preserve) {
        // Each pass also follows the one before and precedes the next.
        const std::vector<const TokenTree*> passes = printed_children(item.children());
        inner.start = seen_through_passes(passes, Side::End, before[i], inner);
        inner.end = seen_through_passes(passes, Side::Start, after[i + 1], inner);
      }
      docs.push_back(element_doc(tag->tag_name, tag->attributes, tag->expression, tag->self_closing,
                                 item.children(), item.closing_tag().has_value(), false, inner));
    } else {
      docs.push_back(tree_doc(item, false, flow));
    }
  }
  return layout::concat(layout::nest(2, layout::concat(std::move(docs))), gap_doc(n));
}

bool is_inline_token_tree(const TokenTree& tree) {
  if (tree.token.is<Token::Text>() || tree.token.is<Token::TextExpression>()) return true;
  const auto* tag = tree.token.get_if<Token::OpeningTag>();
  if (tag == nullptr || !is_inline_element(tag->tag_name.as_str())) return false;
  TokenTrees children = tree.children();
  return std::all_of(children.begin(), children.end(), is_inline_content);
}

bool is_inline_content(const TokenTree& tree) {
  if (is_inline_token_tree(tree)) return true;
  const auto* tag = tree.token.get_if<Token::OpeningTag>();
  if (tag == nullptr) return false;
  const std::string_view name = tag->tag_name.as_str();
  if (is_one_of(kFormControls, name)) return true;
  TokenTrees children = tree.children();
  return is_control_flow(name) && std::all_of(children.begin(), children.end(), is_inline_content);
}

}  // namespace kiv::pretty_print
