#pragma once
// The xel parser: expressions, types, parameter lists, argument lists and
// loop headers, each read from the range of one piece of text.

#include <cstddef>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "document/document_cursor.hpp"
#include "xel/expr.hpp"
#include "xel/parse_error.hpp"
#include "xel/property_name.hpp"
#include "xel/token.hpp"
#include "xel/tokenizer.hpp"
#include "xel/type.hpp"
#include "xel/var_name.hpp"

namespace xel {

/// One declared parameter of a component: `name: Type`.
struct Parameter {
  VarName var_name;
  document::DocumentRange var_name_range;
  Type var_type;
};

/// One argument of a component reference: `name: expression`. Generic over
/// the value: parsed (`AnnotatedExpr`) or typed (`TypedExpr<>`).
template <typename E = AnnotatedExpr>
struct Argument {
  VarName var_name;
  document::DocumentRange var_name_range;
  E var_expr;
};

/// The header of a loop tag: `var_name in array_expr`.
struct LoopHeader {
  VarName var_name;
  document::DocumentRange var_name_range;
  AnnotatedExpr array_expr;
};

/// A recursive-descent parser with one item of look-ahead over the xel
/// tokenizer. Made for one piece of text and used for one entry-point call;
/// the first error ends the call (nothing is recovered or collected):
///
///     ParseResult<AnnotatedExpr> expr = Parser::from(range).parse_expr();
///
/// Nesting (parentheses, brackets, braces, "!", nested types) deeper than
/// `max_nesting` fails with `ParseError::ExpressionNestedTooDeeply` at the opening token
/// instead of exhausting the stack. A tree taller than `max_height` (a long
/// chain of operators or property accesses builds one without nesting)
/// fails the same way at the token that would make it taller, so that every
/// later recursive walk over the tree, its destruction included, stays
/// within the stack too.
class Parser {
 public:
  /// Levels of nesting the parser accepts.
  static constexpr std::size_t max_nesting = 256;
  /// Height of the tallest expression tree the parser builds: the most
  /// nodes above a leaf (a variable, a literal, an empty array or object).
  static constexpr std::size_t max_height = 256;

  /// A parser over the text of `range`; nothing is read yet. `range` is also
  /// the range of every `ParseError::UnexpectedEof`.
  static Parser from(const document::DocumentRange& range);

  /// One whole expression and nothing after it.
  ParseResult<AnnotatedExpr> parse_expr();
  /// One expression at the loosest precedence, leaving what follows.
  ParseResult<AnnotatedExpr> parse_logical();

  /// A type name, `Array[T]`, `Record[f: T, ...]` or `{f: T, ...}`; stops
  /// after it.
  ParseResult<Type> parse_type();
  /// The fields of a record type after its opening "[" or "{" (given with
  /// its range), through the closing token; sorted by name.
  ParseResult<std::map<PropertyName, Type>> parse_object_type(
      token::TokenKind opening, const document::DocumentRange& opening_range);

  /// `name: Type, ...` (a trailing comma allowed), the whole text.
  ParseResult<std::vector<Parameter>> parse_parameters();
  /// `name: expression, ...` (a trailing comma allowed), the whole text.
  ParseResult<std::vector<Argument<>>> parse_arguments();
  /// `name in expression`, the whole text.
  ParseResult<LoopHeader> parse_loop_header();

 private:
  explicit Parser(const document::DocumentRange& range);

  using Item = std::optional<ParseResult<tokenizer::RangedToken>>;

  // Token helpers.
  const Item& peek();
  Item take_item();
  ParseResult<tokenizer::RangedToken> take();
  std::optional<document::DocumentRange> advance_if(token::TokenKind kind);
  ParseResult<document::DocumentRange> expect_token(token::TokenKind kind);
  ParseResult<document::DocumentRange> expect_opposite(token::TokenKind opening,
                                                       const document::DocumentRange& range);
  /// The closing kind of "(", "[" or "{"; a broken invariant for any other.
  static token::TokenKind closing_of(token::TokenKind opening);
  /// A token taken from the input, as errors keep it.
  token::Token token_of(const tokenizer::RangedToken& t) const { return tokenizer_.token(t); }
  document::DocumentRange range_of(const tokenizer::RangedToken& t) const {
    return tokenizer_.range(t);
  }
  ParseResult<std::pair<VarName, document::DocumentRange>> expect_variable_name();
  ParseResult<std::pair<PropertyName, document::DocumentRange>> expect_property_name();
  /// An identifier validated by `Name::create`; the two error kinds for an
  /// invalid name and for another token.
  template <typename Name, typename InvalidName, typename ExpectedName>
  ParseResult<std::pair<Name, document::DocumentRange>> expect_name();
  /// The comma list up to the closing token of `opening`; `item` parses one
  /// entry and returns an error or nothing. Returns the closing token's range.
  template <typename ItemFn>
  ParseResult<document::DocumentRange> parse_delimited_list(token::TokenKind opening,
                                                            const document::DocumentRange& range,
                                                            ItemFn&& item);
  /// The top-level list of parameters or arguments: `name: value` entries
  /// separated by commas (at least one, a trailing comma allowed, nothing
  /// after it), each value read by `value`; a repeated name fails with the
  /// error `Duplicate` after its value has been read.
  template <typename Entry, typename Duplicate, typename Value>
  ParseResult<std::vector<Entry>> parse_named_list(ParseResult<Value> (Parser::*value)());
  /// Succeeds only at the end of the input.
  std::optional<parse_error::ParseError> expect_end();

  /// Operands joined by binary operators of precedence `min_level` (1,
  /// "||", to 6, "*") or tighter, left-associative.
  ParseResult<AnnotatedExpr> parse_binary(int min_level);
  // The recursion runs through parse_binary, parse_unary, parse_primary and
  // the literal parsers; the steps marked noinline are off that path, so
  // their locals do not add to every level's frame.

  /// A binary operator taken from the input, with its level and range.
  struct PendingOperator {
    BinaryOp op;
    int level;
    document::DocumentRange range;
  };
  /// Takes the next token when it is a binary operator of `min_level` or
  /// tighter.
  [[gnu::noinline]] std::optional<PendingOperator> take_binary_operator(int min_level);
  /// `left` becomes the node `left op right`, or the first error.
  [[gnu::noinline]] void join_binary(ParseResult<AnnotatedExpr>& left, const PendingOperator& op,
                                     std::size_t left_height, ParseResult<AnnotatedExpr> right);
  [[gnu::noinline]] ParseResult<AnnotatedExpr> negate(const document::DocumentRange& bang,
                                                      ParseResult<AnnotatedExpr> operand);
  /// A variable with its property chain, a literal, or an error.
  [[gnu::noinline]] ParseResult<AnnotatedExpr> parse_operand(const tokenizer::RangedToken& token);
  /// Takes the ")" after a parenthesised expression.
  [[gnu::noinline]] void close_group(ParseResult<AnnotatedExpr>& inner,
                                     const document::DocumentRange& opening);
  ParseResult<AnnotatedExpr> parse_unary();
  /// "!" and its operand.
  [[gnu::noinline]] ParseResult<AnnotatedExpr> parse_negation();
  ParseResult<AnnotatedExpr> parse_primary();
  ParseResult<AnnotatedExpr> parse_property_chain(const document::DocumentRange& identifier);
  ParseResult<AnnotatedExpr> parse_array_literal(const document::DocumentRange& opening);
  ParseResult<AnnotatedExpr> parse_object_literal(const document::DocumentRange& opening);

  /// Enters one level of nesting; false past the limit.
  bool enter();
  [[gnu::noinline]] static parse_error::ParseError nesting_error(
      const document::DocumentRange& opening);
  void leave() { --depth_; }
  /// Records the height of the node just built, which `at` would make
  /// taller; an error past the limit.
  std::optional<parse_error::ParseError> set_height(std::size_t height,
                                                    const document::DocumentRange& at);

  tokenizer::Tokenizer tokenizer_;
  document::DocumentRange range_;
  Item peeked_;
  bool has_peeked_ = false;
  std::size_t depth_ = 0;
  /// Height of the expression most recently returned by a level.
  std::size_t height_ = 0;
};

template <typename ItemFn>
ParseResult<document::DocumentRange> Parser::parse_delimited_list(
    token::TokenKind opening, const document::DocumentRange& range, ItemFn&& item) {
  const token::TokenKind closing = closing_of(opening);
  if (std::optional<document::DocumentRange> empty = advance_if(closing)) return *empty;
  while (true) {
    if (std::optional<parse_error::ParseError> error = item()) return std::move(*error);
    if (!advance_if(token::TokenKind::Comma)) break;
    // A trailing comma before the closing token is allowed.
    const Item& next = peek();
    if (next && *next && next->value().kind == closing) break;
  }
  return expect_opposite(opening, range);
}

}  // namespace xel
