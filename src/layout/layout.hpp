#pragma once
// A Wadler-style layout printer: build a document from text, line breaks,
// nesting and groups, then render it at a width. One document type serves
// the type display, the formatter and the code generators.
//
// Example: a parameter list that stays on one line when it fits and puts
// one parameter per line, each followed by a comma, when it does not.
//
//     using namespace layout;
//     Doc params = group(concat(
//         text("{"),
//         nest(2, concat(softline(), text("a: Int"), text(","), line(),
//                        text("b: String"), text_if_broken(","))),
//         softline(), text("}")));
//     render(params, 80);  // "{a: Int, b: String}"
//     render(params, 10);  // "{\n  a: Int,\n  b: String,\n}"
//
// Rendering rules:
// - A text is written unchanged (line feeds inside it included) and
//   measured by its display width: ASCII counts one column a byte, other
//   characters their Unicode display width.
// - A line break writes "\n" followed by as many spaces as the nesting of
//   the piece printed next after it (a further line break included); a break
//   with nothing after it uses its own nesting. So a closing bracket after a
//   broken nest stands at the outer indentation, and two breaks in a row at
//   indentation 0 leave an empty line without spaces. Empty texts print
//   nothing and do not count as a piece.
// - `line` and `softline` outside every group always break; a `hardline`
//   always breaks.
// - A group is flat when its flat form, together with what follows it up to
//   the next certain line break (a hard line, a break of an enclosing broken
//   group, or a line feed inside a text), ends at or before column `width`;
//   a line of exactly `width` columns fits. Breaks inside later groups are
//   not certain, so those groups are measured flat. A group that holds a
//   hard line is always broken. Each group decides on its own, outermost
//   first.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace layout {

struct Node;

/// An immutable layout document. Copying one shares it; the empty document
/// prints nothing.
class Doc {
 public:
  /// The empty document.
  Doc();
  /// Same as `text(s)`.
  Doc(std::string s);
  Doc(const char* s);

  /// Appends `other` after this document.
  Doc& operator+=(Doc other);

  /// Internal node; for the renderer.
  const Node& node() const { return *node_; }
  explicit Doc(std::shared_ptr<Node> node) : node_(std::move(node)) {}

 private:
  friend struct Node;
  // Not `const Node`: a node's destructor takes apart the children it alone
  // owns, which writes to them. Readers only ever see `node()`.
  std::shared_ptr<Node> node_;
};

/// A text, never broken.
Doc text(std::string s);
/// `a` followed by `b`.
Doc concat(Doc a, Doc b);
/// The documents one after another.
Doc concat(std::vector<Doc> docs);
/// The documents one after another.
template <typename... Docs>
Doc concat(Doc first, Doc second, Doc third, Docs... rest) {
  return concat(std::vector<Doc>{std::move(first), std::move(second), std::move(third),
                                 Doc(std::move(rest))...});
}
/// The documents with `separator` between each two of them.
Doc join(std::vector<Doc> docs, const Doc& separator);
/// `a` followed by `b`.
Doc operator+(Doc a, Doc b);

/// A line break, whatever the group.
Doc hardline();
/// One space when its group is flat, a line break when broken.
Doc line();
/// Nothing when its group is flat, a line break when broken.
Doc softline();
/// `s` when its group is broken, nothing when flat.
Doc text_if_broken(std::string s);
/// `doc` with line breaks inside it indented by `columns` more.
Doc nest(std::size_t columns, Doc doc);
/// `doc` laid out flat when it fits, else with its breaks taken.
Doc group(Doc doc);

/// The document laid out at `width` columns.
std::string render(const Doc& doc, std::size_t width);

/// Lays out documents one after another into one text, as `render` lays out
/// their concatenation, so that a long file can be printed a part at a time
/// and each part freed once added. A group is measured against what follows
/// it within the same `add` only: parts added apart must not leave a group
/// whose fit depends on the next part.
class Renderer {
 public:
  explicit Renderer(std::size_t width) : width_(width) {}

  /// Lays out `doc` after what was added before.
  void add(const Doc& doc);

  /// The text; a line break at the very end takes its own nesting.
  std::string finish() &&;

 private:
  void write_text(std::string_view s, std::size_t indent);
  void write_break(std::size_t indent);

  std::size_t width_;
  std::string out_;
  // The column reached, or a line break not yet written: it is indented by
  // the nesting of the piece that follows it.
  std::size_t column_ = 0;
  bool after_break_ = false;
  std::size_t break_indent_ = 0;
};

/// Columns that `s` takes: ASCII counts one a byte, other characters their
/// Unicode display width.
std::size_t display_width(std::string_view s);

}  // namespace layout
