#pragma once
// The token tree: the template tokens with every opening tag paired with
// its closing tag and owning what lies between. Broken nesting is reported
// and repaired, so later stages always get a complete forest.

#include <cstddef>
#include <optional>
#include <vector>

#include "document/document_cursor.hpp"
#include "base/error_collector.hpp"
#include "kiv/parse_error.hpp"
#include "kiv/tokenizer.hpp"

namespace kiv {

/// One node of the forest: a token, and for an element its children and
/// the name range of its closing tag.
struct TokenTree {
  /// For an element its opening tag; otherwise the token itself. Never a
  /// closing tag.
  tokenizer::Token token;
  /// What was written between the opening and the closing tag, in order.
  std::vector<TokenTree> children;
  /// The name inside the matching closing tag (`div` in `</div>`); absent
  /// for leaves, void and self-closing elements and unclosed elements.
  std::optional<document::DocumentRange> closing_tag;
  /// The token's range, widened to the end of the closing tag when closed.
  document::DocumentRange range;

  /// A node for `token` without children or closing tag.
  explicit TokenTree(tokenizer::Token token);

  /// Closes the element with `closing` (which must be a closing tag).
  void set_closing_tag(tokenizer::Token closing);
};

namespace token_tree {

/// Elements nested deeper than this are reported ("Element is nested too
/// deeply") and left out with their content, so that no later stage
/// recurses without bound. The same limit as the xel parser's nesting.
inline constexpr std::size_t max_nesting = 256;

/// Reads `tokenizer` to its end and returns the top-level trees in source
/// order. Appends each step's tokenizer errors, then the errors about
/// nesting: void elements closed by a tag, unmatched closing tags, elements
/// closed by an outer closing tag (kept without closing tag) and elements
/// never closed (dropped, with all inside them).
std::vector<TokenTree> build_tree(tokenizer::Tokenizer tokenizer,
                                  base::ErrorCollector<parse_error::ParseError>& errors);

}  // namespace token_tree
}  // namespace kiv
