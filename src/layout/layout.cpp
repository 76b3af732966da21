#include "layout/layout.hpp"

#include <utf8proc.h>

#include <cstdint>
#include <variant>

namespace layout {

namespace {

struct Text {
  std::string text;
};
struct Concat {
  std::vector<Doc> parts;
};
enum class LineKind { Hard, Space, Soft };
struct Line {
  LineKind kind;
};
struct IfBroken {
  std::string text;
};
struct Nest {
  std::size_t columns;
  Doc doc;
};
struct Group {
  Doc doc;
};

}  // namespace

struct Node {
  std::variant<Text, Concat, Line, IfBroken, Nest, Group> kind;
  /// Whether a hard line lies anywhere inside; such a group cannot be flat.
  bool has_hardline = false;

  Node(decltype(kind) k, bool hard) : kind(std::move(k)), has_hardline(hard) {}
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  ~Node();

 private:
  // Moves the pointers to this node's children into `out`.
  void take_children(std::vector<std::shared_ptr<Node>>& out);
  // Whether some child is owned by this node alone and has children of its
  // own, so that freeing it would recurse.
  bool owns_deeper_children() const;
};

void Node::take_children(std::vector<std::shared_ptr<Node>>& out) {
  std::visit(
      [&](auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Concat>) {
          for (Doc& d : k.parts) {
            if (d.node_) out.push_back(std::move(d.node_));
          }
        } else if constexpr (std::is_same_v<K, Nest> || std::is_same_v<K, Group>) {
          if (k.doc.node_) out.push_back(std::move(k.doc.node_));
        }
      },
      kind);
}

namespace {

bool has_children(const Node& node) {
  return !std::holds_alternative<Text>(node.kind) && !std::holds_alternative<Line>(node.kind) &&
         !std::holds_alternative<IfBroken>(node.kind);
}

}  // namespace

bool Node::owns_deeper_children() const {
  auto deeper = [](const Doc& d) { return d.node_ && d.node_.use_count() == 1 && has_children(*d.node_); };
  return std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Concat>) {
          for (const Doc& d : k.parts) {
            if (deeper(d)) return true;
          }
          return false;
        } else if constexpr (std::is_same_v<K, Nest> || std::is_same_v<K, Group>) {
          return deeper(k.doc);
        } else {
          return false;
        }
      },
      kind);
}

// Long chains of concatenations would otherwise be freed by a recursion as
// deep as the chain: children that are owned by this node alone are taken
// apart one at a time instead. A node whose children are leaves or shared
// frees them directly, with no list to keep.
Node::~Node() {
  if (!owns_deeper_children()) return;
  std::vector<std::shared_ptr<Node>> pending;
  take_children(pending);
  while (!pending.empty()) {
    std::shared_ptr<Node> child = std::move(pending.back());
    pending.pop_back();
    if (child.use_count() == 1) child->take_children(pending);
  }
}

namespace {

template <typename Kind>
Doc make(Kind kind, bool has_hardline) {
  return Doc(std::make_shared<Node>(std::move(kind), has_hardline));
}

const Doc& empty_doc() {
  static const Doc empty = make(Text{""}, false);
  return empty;
}

}  // namespace

Doc::Doc() : node_(empty_doc().node_) {}
Doc::Doc(std::string s) : Doc(text(std::move(s))) {}
Doc::Doc(const char* s) : Doc(text(s)) {}

Doc& Doc::operator+=(Doc other) { return *this = concat(std::move(*this), std::move(other)); }

Doc text(std::string s) {
  if (s.empty()) return Doc();
  return make(Text{std::move(s)}, false);
}

Doc concat(Doc a, Doc b) { return concat(std::vector<Doc>{std::move(a), std::move(b)}); }

Doc concat(std::vector<Doc> docs) {
  // Texts side by side print as one text, and are kept as one: an
  // expression's document then takes about the room of its text rather
  // than a node per token. Only up to a length, so that a document that
  // grows by a piece at a time does not copy its text again each time.
  constexpr std::size_t max_joined_text = 4096;
  std::size_t joined_length = 0;
  for (const Doc& d : docs) {
    const auto* piece = std::get_if<Text>(&d.node().kind);
    if (piece == nullptr || (joined_length += piece->text.size()) > max_joined_text) {
      joined_length = SIZE_MAX;
      break;
    }
  }
  if (joined_length != SIZE_MAX) {
    std::string joined;
    joined.reserve(joined_length);
    for (const Doc& d : docs) joined += std::get<Text>(d.node().kind).text;
    return text(std::move(joined));
  }
  bool hard = false;
  for (const Doc& d : docs) hard = hard || d.node().has_hardline;
  return make(Concat{std::move(docs)}, hard);
}

Doc join(std::vector<Doc> docs, const Doc& separator) {
  std::vector<Doc> parts;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    if (i > 0) parts.push_back(separator);
    parts.push_back(std::move(docs[i]));
  }
  return concat(std::move(parts));
}

Doc operator+(Doc a, Doc b) { return concat(std::move(a), std::move(b)); }

Doc hardline() { return make(Line{LineKind::Hard}, true); }
Doc line() { return make(Line{LineKind::Space}, false); }
Doc softline() { return make(Line{LineKind::Soft}, false); }

Doc text_if_broken(std::string s) { return make(IfBroken{std::move(s)}, false); }

Doc nest(std::size_t columns, Doc doc) {
  const bool hard = doc.node().has_hardline;
  return make(Nest{columns, std::move(doc)}, hard);
}

Doc group(Doc doc) {
  const bool hard = doc.node().has_hardline;
  return make(Group{std::move(doc)}, hard);
}

std::size_t display_width(std::string_view s) {
  std::size_t width = 0;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t offset = 0;
  const auto size = static_cast<utf8proc_ssize_t>(s.size());
  while (offset < size) {
    if (bytes[offset] < 0x80) {
      ++width;
      ++offset;
      continue;
    }
    utf8proc_int32_t code_point = 0;
    utf8proc_ssize_t length = utf8proc_iterate(bytes + offset, size - offset, &code_point);
    if (length <= 0) {  // not UTF-8: count the byte and go on
      ++width;
      ++offset;
      continue;
    }
    width += static_cast<std::size_t>(utf8proc_charwidth(code_point));
    offset += length;
  }
  return width;
}

namespace {

enum class Mode { Flat, Break };

struct Item {
  std::size_t indent;
  Mode mode;
  const Node* node;
};

// Where the output stands: its column, or "after a break", in which case the
// next piece decides the column by its own indentation.
struct Position {
  std::size_t column = 0;
  bool after_break = false;

  /// Advances past `s` printed at `indent`; false when a line feed in it
  /// ended the current line.
  bool advance(std::string_view s, std::size_t indent) {
    if (after_break) column = indent, after_break = false;
    const std::size_t feed = s.find('\n');
    if (feed == std::string_view::npos) {
      column += display_width(s);
      return true;
    }
    column += display_width(s.substr(0, feed));
    return false;
  }
};

// Whether the group `group` at `indent`, laid out flat, and what follows it
// on `rest` up to the next certain line break end by `width`.
bool fits(const Item& group, const std::vector<Item>& rest, Position position,
          std::size_t width) {
  std::vector<Item> work{group};
  std::size_t next_rest = rest.size();
  while (true) {
    if (work.empty()) {
      if (next_rest == 0) return true;
      work.push_back(rest[--next_rest]);
    }
    const Item item = work.back();
    work.pop_back();
    bool more = true;  // false once a certain line break is reached
    std::visit(
        [&](const auto& kind) {
          using K = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<K, Text>) {
            if (!kind.text.empty()) more = position.advance(kind.text, item.indent);
          } else if constexpr (std::is_same_v<K, Concat>) {
            for (auto it = kind.parts.rbegin(); it != kind.parts.rend(); ++it) {
              work.push_back({item.indent, item.mode, &it->node()});
            }
          } else if constexpr (std::is_same_v<K, Line>) {
            if (kind.kind == LineKind::Hard || item.mode == Mode::Break) {
              more = false;
            } else if (kind.kind == LineKind::Space) {
              position.advance(" ", item.indent);
            }
          } else if constexpr (std::is_same_v<K, IfBroken>) {
            if (item.mode == Mode::Break) more = position.advance(kind.text, item.indent);
          } else if constexpr (std::is_same_v<K, Nest>) {
            work.push_back({item.indent + kind.columns, item.mode, &kind.doc.node()});
          } else if constexpr (std::is_same_v<K, Group>) {
            // A later group may still break; only a hard line makes it certain.
            const Mode mode = item.node->has_hardline ? Mode::Break : Mode::Flat;
            work.push_back({item.indent, item.mode == Mode::Flat ? Mode::Flat : mode,
                            &kind.doc.node()});
          }
        },
        item.node->kind);
    if (position.column > width) return false;
    if (!more) return true;
  }
}

}  // namespace

void Renderer::write_text(std::string_view s, std::size_t indent) {
  if (s.empty()) return;
  if (after_break_) {
    out_ += '\n';
    out_.append(indent, ' ');
  }
  out_ += s;
  Position position{column_, after_break_};
  if (!position.advance(s, indent)) {
    // The column after a multi-line text is that of its last line.
    position.column = display_width(s.substr(s.rfind('\n') + 1));
  }
  column_ = position.column;
  after_break_ = false;
}

void Renderer::write_break(std::size_t indent) {
  // A break followed by a break is indented by the second one's nesting.
  if (after_break_) {
    out_ += '\n';
    out_.append(indent, ' ');
  }
  after_break_ = true;
  break_indent_ = indent;
}

void Renderer::add(const Doc& doc) {
  std::vector<Item> stack{{0, Mode::Break, &doc.node()}};
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    std::visit(
        [&](const auto& kind) {
          using K = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<K, Text>) {
            write_text(kind.text, item.indent);
          } else if constexpr (std::is_same_v<K, Concat>) {
            for (auto it = kind.parts.rbegin(); it != kind.parts.rend(); ++it) {
              stack.push_back({item.indent, item.mode, &it->node()});
            }
          } else if constexpr (std::is_same_v<K, Line>) {
            if (kind.kind == LineKind::Hard || item.mode == Mode::Break) {
              write_break(item.indent);
            } else if (kind.kind == LineKind::Space) {
              write_text(" ", item.indent);
            }
          } else if constexpr (std::is_same_v<K, IfBroken>) {
            if (item.mode == Mode::Break) write_text(kind.text, item.indent);
          } else if constexpr (std::is_same_v<K, Nest>) {
            stack.push_back({item.indent + kind.columns, item.mode, &kind.doc.node()});
          } else if constexpr (std::is_same_v<K, Group>) {
            Mode mode = item.mode;
            if (mode == Mode::Break) {
              const Item flat{item.indent, Mode::Flat, &kind.doc.node()};
              mode = !item.node->has_hardline && fits(flat, stack, Position{column_, after_break_}, width_)
                         ? Mode::Flat
                         : Mode::Break;
            }
            stack.push_back({item.indent, mode, &kind.doc.node()});
          }
        },
        item.node->kind);
  }
}

std::string Renderer::finish() && {
  if (after_break_) {
    out_ += '\n';
    out_.append(break_indent_, ' ');
    after_break_ = false;
  }
  return std::move(out_);
}

std::string render(const Doc& doc, std::size_t width) {
  Renderer renderer(width);
  renderer.add(doc);
  return std::move(renderer).finish();
}

}  // namespace layout
