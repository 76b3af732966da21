#pragma once
// The formatter behind `kiv fmt`: lays out the token trees of a module that
// parses without error, reprinting every token from its source text except
// the inside of opening tags and the parameter lists of definitions.

#include <cstddef>
#include <map>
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
using FormatResult = base::Expected<std::string, FormatErrors>;

/// `source` laid out at `width` columns (`fmt` passes 80), ending with one
/// line feed, after the UTF-8 byte order mark if `source` begins with one;
/// or every parse error of `source` (past the mark), in which case nothing
/// is formatted. `source` must be valid UTF-8.
FormatResult pretty_print_from_source(std::string_view source, std::size_t width);

/// A module's component definitions, by name.
using Definitions = std::map<std::string_view, const TokenTree*>;

/// What the page may show first, looking away from a gap between two
/// children: a set of possibilities, one for each way the page can come out.
using Edge = unsigned;
/// A block boundary (at the edge of a block-level parent): white space
/// beside it begins or ends a line and is never rendered.
constexpr Edge kBlock = 1;
/// A character or an object (an image, a button).
constexpr Edge kChar = 2;
/// Anything: a zero-width space, or something not known here.
constexpr Edge kOpen = 4;

/// Where a list of children stands in the page, as far as white space goes:
/// what the formatter must know to move only white space that the browser
/// does not render.
struct Flow {
  /// The children are kept exactly as written: inside `pre`, `textarea`,
  /// the raw-text elements and the others whose white space shows, and in
  /// a component body that holds table parts outside a table.
  bool preserve = false;
  /// What the page shows first before the start of the children and after
  /// their end.
  Edge start = kOpen;
  Edge end = kOpen;
  /// The element the browser reads the children into, seen through `if`
  /// and `for`; empty when not known (the content of a component use).
  /// "#page" for the direct children of an entrypoint.
  std::string_view html_parent;
  /// Inside `select` or `datalist`, whose parsing drops most tags.
  bool in_select = false;
  /// Inside an inline element (seen through `if` and `for`), which keeps
  /// its line around control flow and form controls too.
  bool in_inline = false;
  /// Inside a form control that stands in an inline element: it keeps the
  /// element's line, so nothing in it takes a line of its own.
  bool keep_line = false;
  /// The components that the module defines, whose wrapper elements are
  /// known; null when not known.
  const Definitions* definitions = nullptr;
};

/// The document of one tree; `top_level` is true for the trees at the top of
/// the text (there a tag whose name holds "-" is a component definition, and
/// text is trimmed at both ends).
layout::Doc to_doc_with_context(const TokenTree& tree, bool top_level);

/// The document of a whole element: the opening tag (attributes in source
/// order, then the expression), the children, and the closing tag when one
/// was matched. `flow` is where the element itself stands; it is unused at
/// the top level.
layout::Doc format_opening_tag(const document::DocumentRange& tag_name,
                               const tokenizer::Attributes& attributes,
                               const std::optional<document::DocumentRange>& expression,
                               bool self_closing, TokenTrees children, bool has_closing_tag,
                               bool top_level, const Flow& flow = {});

/// The document of a list of children standing in `flow`, as it stands
/// between the parent's tags, indented by 2 where lines break. When a child
/// is not inline (in an inline element: not inline content), each run of
/// inline children and each other child takes a line; otherwise all stay on
/// the line of the opening tag. That layout
/// holds wherever the page shows the same: a boundary between two children
/// (or between a child and its parent's tags) may change its white space
/// only where none of it is rendered (beside a block boundary); elsewhere
/// white space stays white space (one space, or a line break), a line break
/// stays one and a space a space beside a possible zero-width space, and
/// children joined in the source stay joined.
layout::Doc format_children(TokenTrees children, const Flow& flow);

/// Whether a tree may stay on the line of its neighbours: text, text
/// expressions, and the inline elements (`b`, `span`, ...) whose children are
/// all inline content.
bool is_inline_token_tree(const TokenTree& tree);

/// Whether a tree may stay on the line of its neighbours inside an inline
/// element: what is inline anywhere, form controls whatever they hold, and
/// `if` and `for` whose children are all inline content.
bool is_inline_content(const TokenTree& tree);

}  // namespace kiv::pretty_print
