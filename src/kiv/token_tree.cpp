#include "kiv/token_tree.hpp"

#include <algorithm>
#include <string_view>

#include "base/common.hpp"
#include "base/error.hpp"
#include "xel/parser.hpp"

namespace kiv {

static_assert(token_tree::max_nesting == xel::Parser::max_nesting,
              "templates and expressions share one nesting policy");

using document::DocumentRange;
using document::StringSpan;
using parse_error::ParseError;
using tokenizer::Token;

namespace token_tree {
namespace {

// The storage of a forest freed on this thread, emptied, for the next one
// to fill. Every module needs one large array for a moment; freeing it
// each time would hand the heap's top back to the system and fault it in
// again for the next module. A larger array is not kept.
constexpr std::size_t max_spare_nodes = std::size_t{1} << 14;
thread_local std::vector<TokenTree> spare;

}  // namespace
}  // namespace token_tree

TokenTree::TokenTree(Token token_) : token(std::move(token_)) {}

TokenForest::~TokenForest() {
  if (nodes_.capacity() <= token_tree::spare.capacity() ||
      nodes_.capacity() > token_tree::max_spare_nodes) {
    return;
  }
  nodes_.clear();
  token_tree::spare = std::move(nodes_);
}

std::optional<DocumentRange> TokenTree::closing_tag() const {
  if (closing_end_ == 0) return std::nullopt;
  DocumentRange name;
  name.source = token.range().source;
  name.start = closing_name_start_;
  name.end = closing_name_end_;
  return name;
}

DocumentRange TokenTree::range() const {
  DocumentRange range = token.range();
  if (closing_end_ != 0) range.end = closing_end_;
  return range;
}

void TokenTree::set_closing_tag(const Token& closing) {
  const auto* tag = closing.get_if<Token::ClosingTag>();
  if (!tag) base::broken_invariant("Called set_closing_tag with a token that was not a ClosingTag");
  closing_name_start_ = tag->tag_name.start;
  closing_name_end_ = tag->tag_name.end;
  closing_end_ = tag->range.end;
}

namespace token_tree {

// Appends the nodes in pre-order and sets each element's subtree size once
// its last descendant is in.
class Builder {
 public:
  // Takes the spare storage, leaving none (a moved-from vector is empty).
  explicit Builder(std::string_view text) : nodes_(std::move(spare)) {
    // About one node per 16 bytes in templates as written (markup with
    // indented text between), so that the array rarely grows; the spare
    // storage is often large enough already.
    nodes_.reserve(text.size() / 16 + 16);
  }

  /// Appends `token` as a node; its subtree ends where `end` is called.
  std::uint32_t add(Token token) {
    const auto id = static_cast<std::uint32_t>(nodes_.size());
    nodes_.emplace_back(std::move(token));
    return id;
  }
  /// Ends the subtree of `id` after the last node appended.
  void end(std::uint32_t id) {
    nodes_[id].subtree_size_ = static_cast<std::uint32_t>(nodes_.size() - id);
  }
  void close(std::uint32_t id, const Token& closing) {
    end(id);
    nodes_[id].set_closing_tag(closing);
  }
  /// Drops `id` and everything after it.
  void drop_from(std::uint32_t id) { nodes_.erase(nodes_.begin() + id, nodes_.end()); }

  TokenForest finish() && { return TokenForest(std::move(nodes_)); }

 private:
  std::vector<TokenTree> nodes_;
};

namespace {

// An element whose opening tag has been read and whose closing tag has not.
struct StackElement {
  std::uint32_t id;
  DocumentRange tag_name;
};

bool needs_closing_tag(const Token::OpeningTag& tag) {
  return !base::is_void_element(tag.tag_name.as_str()) && !tag.self_closing;
}

}  // namespace

TokenForest build_tree(tokenizer::Tokenizer tokenizer, base::ErrorCollector<ParseError>& errors) {
  Builder forest(tokenizer.document()->text());
  std::vector<StackElement> stack;
  // Open elements inside one that was nested too deeply, itself included.
  std::size_t skipping = 0;

  while (std::optional<tokenizer::Step> step = tokenizer.next()) {
    for (ParseError& error : step->errors) errors.push(std::move(error));
    if (!step->token) continue;
    Token& token = *step->token;

    if (skipping > 0) {
      if (const auto* open = token.get_if<Token::OpeningTag>(); open && needs_closing_tag(*open)) {
        ++skipping;
      } else if (const auto* close = token.get_if<Token::ClosingTag>();
                 close && !base::is_void_element(close->tag_name.as_str())) {
        --skipping;
      }
      continue;
    }

    if (const auto* open = token.get_if<Token::OpeningTag>()) {
      if (!needs_closing_tag(*open)) {
        forest.add(std::move(token));
      } else if (stack.size() >= max_nesting) {
        errors.push(ParseError::ElementNestedTooDeeply{open->tag_name, max_nesting});
        skipping = 1;
      } else {
        const DocumentRange tag_name = open->tag_name;
        stack.push_back({forest.add(std::move(token)), tag_name});
      }
      continue;
    }

    if (const auto* close = token.get_if<Token::ClosingTag>()) {
      const std::string_view name = close->tag_name.as_str();
      if (base::is_void_element(name)) {
        errors.push(ParseError::ClosedVoidTag{StringSpan(close->tag_name), close->range});
        continue;
      }
      const bool is_open = std::any_of(stack.begin(), stack.end(), [&](const StackElement& e) {
        return e.tag_name.as_str() == name;
      });
      if (!is_open) {
        errors.push(ParseError::UnmatchedClosingTag{StringSpan(close->tag_name), close->range});
        continue;
      }
      // The elements inside the one closed stay, ending with it.
      while (stack.back().tag_name.as_str() != name) {
        const StackElement& inner = stack.back();
        errors.push(ParseError::UnclosedTag{StringSpan(inner.tag_name), inner.tag_name});
        forest.end(inner.id);
        stack.pop_back();
      }
      forest.close(stack.back().id, token);
      stack.pop_back();
      continue;
    }

    forest.add(std::move(token));
  }

  for (const StackElement& element : stack) {
    errors.push(ParseError::UnclosedTag{StringSpan(element.tag_name), element.tag_name});
  }
  // What is still open is the array's tail, from the outermost open element.
  if (!stack.empty()) forest.drop_from(stack.front().id);
  return std::move(forest).finish();
}

}  // namespace token_tree
}  // namespace kiv
