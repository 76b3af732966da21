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

TokenTree::TokenTree(Token token_) : token(std::move(token_)), range(token.range()) {}

void TokenTree::set_closing_tag(Token closing) {
  const auto* tag = closing.get_if<Token::ClosingTag>();
  if (!tag) base::broken_invariant("Called set_closing_tag with a token that was not a ClosingTag");
  closing_tag = tag->tag_name;
  range = DocumentRange(range.source, range.start, tag->range.end);
}

namespace token_tree {
namespace {

// An element whose opening tag has been read and whose closing tag has not.
struct StackElement {
  TokenTree tree;
  DocumentRange tag_name;
};

bool needs_closing_tag(const Token::OpeningTag& tag) {
  return !base::is_void_element(tag.tag_name.as_str()) && !tag.self_closing;
}

}  // namespace

std::vector<TokenTree> build_tree(tokenizer::Tokenizer tokenizer,
                                  base::ErrorCollector<ParseError>& errors) {
  std::vector<TokenTree> result;
  std::vector<StackElement> stack;
  auto place = [&](TokenTree tree) {
    (stack.empty() ? result : stack.back().tree.children).push_back(std::move(tree));
  };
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
        place(TokenTree(std::move(token)));
      } else if (stack.size() >= max_nesting) {
        errors.push(ParseError::ElementNestedTooDeeply{open->tag_name});
        skipping = 1;
      } else {
        DocumentRange tag_name = open->tag_name;
        stack.push_back({TokenTree(std::move(token)), std::move(tag_name)});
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
      while (stack.back().tag_name.as_str() != name) {
        StackElement inner = std::move(stack.back());
        stack.pop_back();
        errors.push(ParseError::UnclosedTag{StringSpan(inner.tag_name), inner.tag_name});
        stack.back().tree.children.push_back(std::move(inner.tree));
      }
      TokenTree tree = std::move(stack.back().tree);
      stack.pop_back();
      tree.set_closing_tag(std::move(token));
      place(std::move(tree));
      continue;
    }

    place(TokenTree(std::move(token)));
  }

  for (const StackElement& element : stack) {
    errors.push(ParseError::UnclosedTag{StringSpan(element.tag_name), element.tag_name});
  }
  return result;
}

}  // namespace token_tree
}  // namespace kiv
