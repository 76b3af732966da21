#pragma once
// The token tree: the template tokens with every opening tag paired with
// its closing tag and owning what lies between. Broken nesting is reported
// and repaired, so later stages always get a complete forest.
//
// The forest is one array of nodes in pre-order: each node is followed by
// its whole subtree and knows the subtree's size, so its children are found
// from the node alone, one after the other, each after the subtree of the
// one before. One array costs at most one allocation per module instead of
// one per element, and never moves a subtree to place it.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <type_traits>
#include <vector>

#include "document/document_cursor.hpp"
#include "base/error_collector.hpp"
#include "kiv/parse_error.hpp"
#include "kiv/tokenizer.hpp"

namespace kiv {

class TokenTree;
namespace token_tree {
class Builder;
}

/// Sibling trees stored one after the other in a forest's array: the
/// children of one node, or the roots. `T` is `TokenTree` or `const
/// TokenTree`. Stepping to the next sibling skips the current one's subtree.
template <typename T>
class TokenTreeRange {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = TokenTree;
    using difference_type = std::ptrdiff_t;
    using pointer = T*;
    using reference = T&;

    iterator() = default;
    explicit iterator(T* at) : at_(at) {}
    T& operator*() const { return *at_; }
    T* operator->() const { return at_; }
    iterator& operator++();
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const iterator&, const iterator&) = default;

   private:
    T* at_ = nullptr;
  };

  TokenTreeRange(T* first, T* last) : first_(first), last_(last) {}
  /// Trees that may change are also trees to read.
  template <typename U>
    requires std::is_same_v<const U, T> && (!std::is_same_v<U, T>)
  TokenTreeRange(const TokenTreeRange<U>& trees) : first_(trees.first_), last_(trees.last_) {}
  iterator begin() const { return iterator(first_); }
  iterator end() const { return iterator(last_); }
  bool empty() const { return first_ == last_; }
  /// The first tree; the range must not be empty.
  T& front() const { return *first_; }
  /// The number of trees, counted by stepping through them.
  std::size_t size() const { return static_cast<std::size_t>(std::distance(begin(), end())); }

 private:
  template <typename>
  friend class TokenTreeRange;

  T* first_;
  T* last_;
};

/// Trees read only, as the formatter reads them.
using TokenTrees = TokenTreeRange<const TokenTree>;

/// One node of the forest: a token, and for an element its children and
/// the name range of its closing tag. A node lives in its forest's array,
/// where its subtree follows it, so it is never copied out of it; a node
/// made on its own has no children.
class TokenTree {
 public:
  /// For an element its opening tag; otherwise the token itself. Never a
  /// closing tag.
  tokenizer::Token token;

  /// A node for `token` without children or closing tag.
  explicit TokenTree(tokenizer::Token token);
  TokenTree(const TokenTree&) = delete;
  TokenTree& operator=(const TokenTree&) = delete;
  // For the array's growth only.
  TokenTree(TokenTree&&) = default;
  TokenTree& operator=(TokenTree&&) = default;

  /// What was written between the opening and the closing tag, in order.
  TokenTreeRange<const TokenTree> children() const { return {this + 1, this + subtree_size_}; }
  TokenTreeRange<TokenTree> children() { return {this + 1, this + subtree_size_}; }

  /// The name inside the matching closing tag (`div` in `</div>`); absent
  /// for leaves, void and self-closing elements and unclosed elements.
  std::optional<document::DocumentRange> closing_tag() const;
  /// The token's range, widened to the end of the closing tag when closed.
  document::DocumentRange range() const;

  /// Closes the element with `closing` (which must be a closing tag).
  void set_closing_tag(const tokenizer::Token& closing);

  /// This node and all below it: the distance to its next sibling.
  std::uint32_t subtree_size() const { return subtree_size_; }

 private:
  friend class token_tree::Builder;

  std::uint32_t subtree_size_ = 1;
  // The closing tag's name and end, as offsets into the token's document;
  // `closing_end_` is 0 while the element is not closed (a closing tag
  // never ends at offset 0).
  std::uint32_t closing_name_start_ = 0;
  std::uint32_t closing_name_end_ = 0;
  std::uint32_t closing_end_ = 0;
};

template <typename T>
typename TokenTreeRange<T>::iterator& TokenTreeRange<T>::iterator::operator++() {
  at_ += at_->subtree_size();
  return *this;
}

/// A module's token trees: the roots in source order, each with its
/// subtree, in one array. The parser moves tokens out of it; the formatter
/// reads it.
class TokenForest {
 public:
  TokenForest() = default;
  TokenForest(TokenForest&&) = default;
  TokenForest& operator=(TokenForest&&) = default;
  /// Keeps the array's storage for the next forest built on this thread.
  ~TokenForest();

  /// The top-level trees. Not on a temporary forest, which would die
  /// before the loop over them.
  TokenTreeRange<const TokenTree> roots() const& {
    return {nodes_.data(), nodes_.data() + nodes_.size()};
  }
  TokenTreeRange<TokenTree> roots() & { return {nodes_.data(), nodes_.data() + nodes_.size()}; }
  void roots() && = delete;

 private:
  friend class token_tree::Builder;

  explicit TokenForest(std::vector<TokenTree> nodes) : nodes_(std::move(nodes)) {}

  std::vector<TokenTree> nodes_;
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
TokenForest build_tree(tokenizer::Tokenizer tokenizer,
                       base::ErrorCollector<parse_error::ParseError>& errors);

}  // namespace token_tree
}  // namespace kiv
