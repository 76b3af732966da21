#include "kiv/pretty_print.hpp"

#include <algorithm>
#include <array>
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
using Errors = common::ErrorCollector<parse_error::ParseError>;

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
    common::broken_invariant("Failed to parse component parameters during formatting");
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

bool all_inline(const std::vector<TokenTree>& children) {
  return std::all_of(children.begin(), children.end(), is_inline_token_tree);
}

/// One line of a block, or the only line of an inline layout, being built.
class Run {
 public:
  explicit Run(ChildLayout child_layout) : child_layout_(child_layout) {}

  bool empty() const { return items_.empty(); }

  /// White space stood in the source before the next child.
  void mark_gap() {
    if (!items_.empty()) gap_ = true;
  }

  void push(const TokenTree& child) {
    if (gap_) items_.push_back(Item{nullptr});
    gap_ = false;
    items_.push_back(Item{&child});
  }

  /// The run's document; it is emptied. In a block, text at the ends of the
  /// line loses its white space: the line breaks stand in for it.
  Doc take() {
    std::vector<Doc> docs;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      const TokenTree* tree = items_[i].tree;
      if (tree == nullptr) {
        docs.push_back(layout::text(" "));
        continue;
      }
      const auto* text = tree->token.get_if<Token::Text>();
      if (text != nullptr && child_layout_ == ChildLayout::Block) {
        docs.push_back(layout::text(
            std::string(trim(text->range.as_str(), i == 0, i + 1 == items_.size()))));
      } else {
        docs.push_back(to_doc_with_context(*tree, false));
      }
    }
    items_.clear();
    gap_ = false;
    return layout::concat(std::move(docs));
  }

 private:
  /// A child, or (null) one separating space.
  struct Item {
    const TokenTree* tree;
  };
  ChildLayout child_layout_;
  std::vector<Item> items_;
  bool gap_ = false;
};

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

}  // namespace

FormatResult pretty_print_from_source(std::string_view source, std::size_t width) {
  ModuleName module_name = ModuleName::known_valid("formatter");

  // One document for both readings; it outlives the trees and the errors.
  const document::DocumentInfoPtr document = document::DocumentInfo::create(std::string(source));
  Errors parse_errors;
  (void)parser::parse(std::move(module_name), tokenizer::Tokenizer(document), parse_errors);
  if (!parse_errors.empty()) return FormatErrors{document, parse_errors.errors()};

  Errors tree_errors;
  std::vector<TokenTree> trees = token_tree::build_tree(tokenizer::Tokenizer(document), tree_errors);
  if (!tree_errors.empty()) return FormatErrors{document, tree_errors.errors()};

  std::vector<Doc> docs;
  const TokenTree* previous = nullptr;
  for (const TokenTree& tree : trees) {
    if (is_white_space_text(tree)) continue;
    if (previous != nullptr) {
      docs.push_back(layout::hardline());
      if (!(is_import(*previous) && is_import(tree))) docs.push_back(layout::hardline());
    }
    docs.push_back(to_doc_with_context(tree, true));
    previous = &tree;
  }
  docs.push_back(layout::hardline());
  std::string rendered = layout::render(layout::concat(std::move(docs)), width);
  const bool crlf = uses_crlf(source);
  // Most files are LF throughout: nothing to rewrite then.
  if (!crlf && rendered.find('\r') == std::string::npos) return rendered;
  return with_line_endings(rendered, crlf);
}

Doc to_doc_with_context(const TokenTree& tree, bool top_level) {
  return std::visit(
      [&](const auto& token) -> Doc {
        using K = std::decay_t<decltype(token)>;
        if constexpr (std::is_same_v<K, Token::OpeningTag>) {
          return format_opening_tag(token.tag_name, token.attributes, token.expression,
                                    token.self_closing, tree.children,
                                    tree.closing_tag.has_value(), top_level);
        } else if constexpr (std::is_same_v<K, Token::ClosingTag>) {
          common::broken_invariant("A closing tag never forms a token tree of its own");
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

Doc format_opening_tag(const DocumentRange& tag_name, const tokenizer::Attributes& attributes,
                       const std::optional<DocumentRange>& expression, bool self_closing,
                       const std::vector<TokenTree>& children, bool has_closing_tag,
                       bool top_level) {
  std::string_view name = tag_name.as_str();
  std::vector<Doc> docs;
  docs.push_back(layout::text("<" + std::string(name)));
  if (!attributes.empty()) {
    docs.push_back(layout::text(" "));
    docs.push_back(format_attributes(attributes));
  }
  if (expression) {
    if (top_level && name.find('-') != std::string_view::npos) {
      docs.push_back(format_parameters(*expression));
    } else {
      docs.push_back(layout::text(" {" + std::string(expression->as_str()) + "}"));
    }
  }
  if (self_closing) docs.push_back(layout::text(" /"));
  docs.push_back(layout::text(">"));
  if (all_inline(children)) {
    docs.push_back(format_children(children, ChildLayout::Inline));
  } else {
    docs.push_back(layout::nest(
        2, layout::concat(layout::hardline(), format_children(children, ChildLayout::Block))));
    docs.push_back(layout::hardline());
  }
  if (has_closing_tag) docs.push_back(layout::text("</" + std::string(name) + ">"));
  return layout::concat(std::move(docs));
}

Doc format_children(const std::vector<TokenTree>& children, ChildLayout child_layout) {
  std::vector<Doc> lines;
  Run run(child_layout);
  for (const TokenTree& child : children) {
    if (is_white_space_text(child)) {
      run.mark_gap();
    } else if (is_inline_token_tree(child)) {
      run.push(child);
    } else {
      if (!run.empty()) lines.push_back(run.take());
      lines.push_back(to_doc_with_context(child, false));
    }
  }
  if (!run.empty()) lines.push_back(run.take());
  return layout::join(std::move(lines), layout::hardline());
}

bool is_inline_token_tree(const TokenTree& tree) {
  if (tree.token.is<Token::Text>() || tree.token.is<Token::TextExpression>()) return true;
  const auto* tag = tree.token.get_if<Token::OpeningTag>();
  return tag != nullptr && is_inline_element(tag->tag_name.as_str()) && all_inline(tree.children);
}

}  // namespace kiv::pretty_print
