#pragma once
// Template nodes of the syntax tree, generic over the expression type (the
// parser's `Node<xel::AnnotatedExpr>`; the type checker keeps its results in
// tables keyed by these nodes). Plain values: copies are deep.

#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/variant_index.hpp"
#include "document/document_cursor.hpp"
#include "kiv/ast_attribute.hpp"
#include "kiv/module_name.hpp"
#include "xel/expr.hpp"
#include "xel/parser.hpp"
#include "xel/var_name.hpp"

namespace kiv {

template <typename E>
class DepthFirstNodes;

/// The children of a container node: an array of exactly their number,
/// two words where a vector takes three, which puts the container kinds
/// in a smaller size class of the allocator. Read as a
/// `std::span<const N>`; copies are deep.
template <typename N>
class NodeList {
 public:
  NodeList() = default;
  /// Takes over the nodes, in their order.
  NodeList(std::vector<N>&& nodes) { assign(std::make_move_iterator(nodes.begin()), nodes.size()); }
  NodeList(const NodeList& other) { assign(other.begin(), other.size()); }
  NodeList(NodeList&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  NodeList& operator=(NodeList other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  ~NodeList() { clear(); }

  const N* begin() const { return data_; }
  const N* end() const { return data_ + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const N& operator[](std::size_t i) const { return data_[i]; }
  const N& front() const { return data_[0]; }
  operator std::span<const N>() const { return {data_, size_}; }

  void clear() {
    if (data_ == nullptr) return;
    std::destroy_n(data_, size_);
    std::allocator<N>().deallocate(data_, size_);
    data_ = nullptr;
    size_ = 0;
  }

 private:
  template <typename It>
  void assign(It from, std::size_t count) {
    if (count == 0) return;
    // The size is kept in 32 bits; texts are refused long before a node
    // could have this many children.
    if (count > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("too many child nodes");
    N* data = std::allocator<N>().allocate(count);
    try {
      std::uninitialized_copy_n(from, count, data);
    } catch (...) {
      std::allocator<N>().deallocate(data, count);
      throw;
    }
    data_ = data;
    size_ = static_cast<std::uint32_t>(count);
  }

  N* data_ = nullptr;
  std::uint32_t size_ = 0;
};

/// The node kinds' numbers, in the order of `Node::Kind`: a `switch` on
/// `node_kind()` lists every kind, so the compiler names each place a new
/// kind must reach.
enum class NodeKind : std::uint8_t {
#define KIV_NODE(Name) Name,
#include "kiv/node_kind.def"
};

/// The name of each node kind, by kind number.
inline constexpr std::string_view node_kind_names[] = {
#define KIV_NODE(Name) #Name,
#include "kiv/node_kind.def"
};

/// One template node: the nine kinds of node_kind.def, in that order. The
/// element range of a node runs from its opening "<" to the ">" of its
/// closing tag, or covers the opening tag alone when there is none (void,
/// self-closing, or closed by repair, whose children then lie outside the
/// range).
///
/// A node is three words: the kinds no larger than a range (text, doctype,
/// slot) are held in place, the others on the heap. Most nodes of a module
/// are text, and a slot as large as the largest kind made every one of them
/// ten times its size.
template <typename E = xel::AnnotatedExpr>
class Node {
 public:
  using DocumentRange = document::DocumentRange;

  /// Text as written, white space included: its range is its value.
  struct Text {
    DocumentRange range;
    const DocumentRange& value() const { return range; }
  };
  /// `{...}` in text; `range` covers the braces.
  struct TextExpression {
    E expression;
    DocumentRange range;
  };
  /// An element whose name contains a dash.
  struct ComponentReference {
    DocumentRange tag_name;
    std::optional<DocumentRange> closing_tag_name;
    /// The module defining the component, when a definition or import above
    /// the reference names it. (On the heap, as `args`: they would make
    /// every node of the tree, text included, a third larger.)
    base::HeapOptional<ModuleName> definition_module;
    /// The `{...}` argument list with the range between the braces; absent
    /// when missing or broken.
    base::HeapOptional<std::pair<std::vector<xel::Argument<E>>, DocumentRange>> args;
    ast::Attributes<E> attributes;
    NodeList<Node> children;
    DocumentRange range;
  };
  /// `<slot-default>`; `range` is its tag's.
  struct SlotDefinition {
    DocumentRange range;
  };
  /// `<if {condition}>`.
  struct If {
    E condition;
    NodeList<Node> children;
    DocumentRange range;
  };
  /// `<for {var_name in array_expr}>`.
  struct For {
    xel::VarName var_name;
    DocumentRange var_name_range;
    E array_expr;
    NodeList<Node> children;
    DocumentRange range;
  };
  /// `<!doctype ...>`: its range covers the whole declaration and is its
  /// value.
  struct Doctype {
    DocumentRange range;
    const DocumentRange& value() const { return range; }
  };
  /// Any other element.
  struct Html {
    DocumentRange tag_name;
    std::optional<DocumentRange> closing_tag_name;
    ast::Attributes<E> attributes;
    NodeList<Node> children;
    DocumentRange range;
  };
  /// Stands where an element was reported as broken; keeps the children
  /// built for it (none for a refused "kiv-" tag).
  struct Placeholder {
    NodeList<Node> children;
    DocumentRange range;
  };

  /// The kinds in the order of node_kind.def.
  using Kind = typename base::VariantOfRest<void
#define KIV_NODE(Name) , Name
#include "kiv/node_kind.def"
                                            >::type;
  /// The named kind of alternative K: `case index_of<K>:` in a switch on `index()`.
  template <typename K>
  static constexpr std::size_t index_of = base::variant_index<Kind, K>;
#define KIV_NODE(Name)                                                       \
  static_assert(index_of<Name> == static_cast<std::size_t>(NodeKind::Name), \
                #Name " is numbered as its alternative");
#include "kiv/node_kind.def"

  /// The kind's name as written in node_kind.def, e.g. "ComponentReference".
  std::string_view kind_name() const { return node_kind_names[kind_.index()]; }

  /// Any kind converts to a node: `Node<> n = Node<>::Text{range};`.
  template <typename K>
    requires(!std::is_same_v<std::remove_cvref_t<K>, Node> &&
             std::is_constructible_v<Kind, K>)
  Node(K&& kind)
      : kind_(std::in_place_index<index_of<std::remove_cvref_t<K>>>, std::forward<K>(kind)) {}

  // Defined below the class and made once for both trees (node.cpp):
  // copying or dropping a node walks every kind, attributes and expressions
  // included, which is too much to compile again in every file.
  Node(const Node&);
  Node(Node&&) noexcept;
  Node& operator=(const Node&);
  Node& operator=(Node&&) noexcept;
  ~Node();

  /// The kind's position in `Kind`.
  std::size_t index() const { return kind_.index(); }
  NodeKind node_kind() const { return static_cast<NodeKind>(kind_.index()); }
  template <typename K>
  bool is() const { return kind_.index() == index_of<K>; }
  template <typename K>
  const K* get_if() const {
    const auto* held = std::get_if<index_of<K>>(&kind_);
    if (held == nullptr) return nullptr;
    if constexpr (is_boxed<K>) {
      return &**held;
    } else {
      return held;
    }
  }
  template <typename K>
  K* get_if() {
    return const_cast<K*>(std::as_const(*this).template get_if<K>());
  }

  /// Calls `f` with the node's kind (one of the structs above).
  template <typename F>
  decltype(auto) visit(F&& f) const {
    return std::visit([&](const auto& held) -> decltype(auto) { return f(unboxed(held)); }, kind_);
  }

  /// The `range` field of the node's kind.
  const DocumentRange& range() const {
    return visit([](const auto& kind) -> const DocumentRange& { return kind.range; });
  }

  /// The children of the five container kinds; empty for the others.
  std::span<const Node> children() const {
    return visit([](const auto& kind) -> std::span<const Node> {
      if constexpr (requires { kind.children; }) {
        return kind.children;
      } else {
        return {};
      }
    });
  }

  /// This node and all its descendants in document pre-order, walked with
  /// an explicit stack (never recursing):
  ///
  ///     for (const Node<>& n : node.iter_depth_first()) ...
  DepthFirstNodes<E> iter_depth_first() const { return DepthFirstNodes<E>(*this); }

  /// The innermost node (this one or a descendant) whose range contains
  /// `position`, preferring the first child when siblings overlap.
  const Node* find_node_at_position(const document::DocumentPosition& position) const {
    document::PositionMatcher matcher(position);
    return find_node_at_position(matcher);
  }
  /// The same, with the position converted once for the whole walk.
  const Node* find_node_at_position(document::PositionMatcher& position) const {
    if (!position.contains(this->range())) return nullptr;
    for (const Node& child : children()) {
      if (const Node* found = child.find_node_at_position(position)) return found;
    }
    return this;
  }

 private:
  /// Kinds larger than a range are held on the heap.
  template <typename K>
  static constexpr bool is_boxed = sizeof(K) > sizeof(DocumentRange);
  template <typename K>
  using Held = std::conditional_t<is_boxed<K>, base::Box<K>, K>;
  template <typename K>
  static const K& unboxed(const base::Box<K>& held) { return *held; }
  template <typename K>
  static const K& unboxed(const K& held) { return held; }

  typename base::VariantOfRest<void
#define KIV_NODE(Name) , Held<Name>
#include "kiv/node_kind.def"
                               >::type kind_;
};

template <typename E>
Node<E>::Node(const Node&) = default;
template <typename E>
Node<E>::Node(Node&&) noexcept = default;
template <typename E>
Node<E>& Node<E>::operator=(const Node&) = default;
template <typename E>
Node<E>& Node<E>::operator=(Node&&) noexcept = default;
template <typename E>
Node<E>::~Node() = default;

// Made in node.cpp.
extern template class Node<xel::AnnotatedExpr>;

/// The pre-order walk of `Node::iter_depth_first`.
template <typename E>
class DepthFirstNodes {
 public:
  class iterator {
   public:
    using value_type = Node<E>;
    using difference_type = std::ptrdiff_t;
    using reference = const Node<E>&;
    using pointer = const Node<E>*;
    using iterator_category = std::input_iterator_tag;

    iterator() = default;
    explicit iterator(const Node<E>* root) : stack_{root} {}

    const Node<E>& operator*() const { return *stack_.back(); }
    const Node<E>* operator->() const { return stack_.back(); }
    iterator& operator++() {
      const Node<E>* top = stack_.back();
      stack_.pop_back();
      const auto children = top->children();
      for (auto it = children.rbegin(); it != children.rend(); ++it) stack_.push_back(&*it);
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const iterator& it, std::default_sentinel_t) { return it.stack_.empty(); }

   private:
    std::vector<const Node<E>*> stack_;
  };

  explicit DepthFirstNodes(const Node<E>& root) : root_(&root) {}
  iterator begin() const { return iterator(root_); }
  std::default_sentinel_t end() const { return {}; }

 private:
  const Node<E>* root_;
};

}  // namespace kiv
