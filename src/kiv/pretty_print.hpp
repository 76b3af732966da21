#pragma once
// The formatter behind `kiv fmt`: lays out the token trees of a module that
// parses without error, reprinting every token from its source text except
// the inside of opening tags and the parameter lists of definitions.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/document_cursor.hpp"
#include "base/error.hpp"
#include "kiv/parse_error.hpp"
#include "kiv/token_tree.hpp"
#include "kiv/tokenizer.hpp"
#include "layout/layout.hpp"

namespace kiv::pretty_print {

/// The parse errors of a text that cannot be formatted, in collection order,
/// with the document their ranges point into.
struct FormatErrors {
  document::DocumentInfoPtr document;
  std::vector<parse_error::ParseError> errors;

  auto begin() const { return errors.begin(); }
  auto end() const { return errors.end(); }
};

/// The formatted text, or the module's parse errors.
using FormatResult = common::Expected<std::string, FormatErrors>;

/// `source` laid out at `width` columns (`fmt` passes 80), ending with one
/// line feed; or every parse error of `source`, in which case nothing is
/// formatted. `source` must be valid UTF-8.
FormatResult pretty_print_from_source(std::string_view source, std::size_t width);

/// The document of one tree; `top_level` is true for the trees at the top of
/// the text (there a tag whose name holds "-" is a component definition, and
/// text is trimmed at both ends).
layout::Doc to_doc_with_context(const TokenTree& tree, bool top_level);

/// The document of a whole element: the opening tag (attributes in source
/// order, then the expression), the children, and the closing tag when one
/// was matched.
layout::Doc format_opening_tag(const document::DocumentRange& tag_name,
                               const tokenizer::Attributes& attributes,
                               const std::optional<document::DocumentRange>& expression,
                               bool self_closing,
                               const std::vector<TokenTree>& children,
                               bool has_closing_tag, bool top_level);

/// How a list of children is laid out by its element.
enum class ChildLayout {
  /// Every child is inline: all of them on the line of the opening tag, text
  /// kept as written.
  Inline,
  /// One line per run of inline children and per other child; text is
  /// trimmed where a line begins or ends, so a second run adds nothing.
  Block,
};

/// The document of a list of children: runs of inline children joined (by
/// one space where the source had white space between them) into lines,
/// lines joined by hard breaks. Adds no nest; the caller does.
layout::Doc format_children(const std::vector<TokenTree>& children,
                            ChildLayout child_layout);

/// Whether a tree may stay on the line of its neighbours: text, text
/// expressions, and the inline elements (`b`, `span`, ...) whose children are
/// all inline.
bool is_inline_token_tree(const TokenTree& tree);

}  // namespace kiv::pretty_print
