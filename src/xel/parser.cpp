/*
 * Turns the tokens of one text range into an annotated expression tree by recursive descent, with
 * precedence climbing for binary operators. parse_logical runs through parse_binary, parse_unary
 * and parse_primary, which calls back into parse_logical for groups, array elements and property
 * values. Tokens pass through a single look-ahead slot, filled by peek and emptied by take_item.
 * Two members are shared along the way: depth_ counts the open nesting levels, and height_ holds
 * the height of the expression just returned, so a caller must read it before parsing anything
 * else.
 */
#include "xel/parser.hpp"

#include <algorithm>
#include <unordered_set>

namespace xel {

using document::DocumentRange;
using parse_error::ParseError;
using token::Token;
using token::TokenKind;
using tokenizer::RangedToken;

namespace {

DocumentRange join(const DocumentRange& from, const DocumentRange& to) {
  // The source is taken from `from` alone, so both ranges must lie in the same source, with `from`
  // first.
  return DocumentRange(from.source, from.start, to.end);
}

AnnotatedExpr binary(AnnotatedExpr left, BinaryOp op, AnnotatedExpr right) {
  // Computed before the operands move into the node, since their annotations move with them.
  DocumentRange range = join(left.annotation, right.annotation);
  return AnnotatedExpr{AnnotatedExpr::BinaryOp{std::move(left), op, std::move(right)},
                       std::move(range)};
}

}  // namespace

Parser::Parser(const DocumentRange& range) : tokenizer_(range), range_(range) {}

Parser Parser::from(const DocumentRange& range) { return Parser(range); }

// --- Token helpers ---------------------------------------------------------

const Parser::Item& Parser::peek() {
  // The end of input is cached too, as an empty Item, so a separate flag has to say whether the
  // slot is filled.
  if (!has_peeked_) {
    peeked_ = tokenizer_.next();
    has_peeked_ = true;
  }
  return peeked_;
}

Parser::Item Parser::take_item() {
  // Fills the slot if it is empty. Afterwards only the flag marks it as free and peeked_ is moved
  // from, so a reference from an earlier peek must not be read after this call.
  peek();
  has_peeked_ = false;
  return std::move(peeked_);
}

ParseResult<RangedToken> Parser::take() {
  Item item = take_item();
  // With no token to point at, the error carries the range of the whole text.
  if (!item) return ParseError(ParseError::UnexpectedEof{range_});
  return std::move(*item);
}

std::optional<DocumentRange> Parser::advance_if(TokenKind kind) {
  const Item& next = peek();
  // A tokenizer error counts as no match and stays in the slot, where the next call that takes an
  // item finds it.
  if (!next || !*next || next->value().kind != kind) return std::nullopt;
  // Copied out first, because `next` refers to the slot that take_item moves from.
  DocumentRange range = range_of(next->value());
  take_item();
  return range;
}

ParseResult<DocumentRange> Parser::expect_token(TokenKind kind) {
  ParseResult<RangedToken> next = take();
  if (!next) return std::move(next).error();
  if (next->kind == kind) return range_of(*next);
  // The wrong token has already been consumed, so callers return this error and do not try another
  // kind.
  return ParseError(
      ParseError::ExpectedTokenButGot{range_of(*next), Token::bare(kind), token_of(*next)});
}

TokenKind Parser::closing_of(TokenKind opening) {
  return Token::bare(opening).opposite_token().token_kind();
}

ParseResult<DocumentRange> Parser::expect_opposite(TokenKind opening, const DocumentRange& range) {
  const TokenKind closing = closing_of(opening);
  Item next = take_item();
  // Running out of input is blamed on the opening token: for "[1, 2" the error points at "[", not
  // at the whole text as in expect_token.
  if (!next) return ParseError(ParseError::UnmatchedToken{range, Token::bare(opening)});
  if (!*next) return std::move(*next).error();
  const RangedToken& found = next->value();
  if (found.kind == closing) return range_of(found);
  return ParseError(
      ParseError::ExpectedTokenButGot{range_of(found), Token::bare(closing), token_of(found)});
}

template <typename Name, typename InvalidName, typename ExpectedName>
ParseResult<std::pair<Name, DocumentRange>> Parser::expect_name() {
  ParseResult<RangedToken> next = take();
  if (!next) return std::move(next).error();
  DocumentRange range = range_of(*next);
  // The kind is tested before the text, so InvalidName is left for identifiers that Name::create
  // rejects.
  if (next->kind != TokenKind::Identifier) return ParseError(ExpectedName{range, token_of(*next)});
  auto name = Name::create(tokenizer_.text(*next));
  if (!name) {
    return ParseError(InvalidName{range, document::StringSpan(range), std::move(name).error()});
  }
  return std::pair{std::move(name).value(), range};
}

ParseResult<std::pair<VarName, DocumentRange>> Parser::expect_variable_name() {
  return expect_name<VarName, ParseError::InvalidVariableName,
                     ParseError::ExpectedVariableNameButGot>();
}

ParseResult<std::pair<PropertyName, DocumentRange>> Parser::expect_property_name() {
  return expect_name<PropertyName, ParseError::InvalidPropertyName,
                     ParseError::ExpectedPropertyNameButGot>();
}

std::optional<ParseError> Parser::expect_end() {
  Item next = take_item();
  if (!next) return std::nullopt;
  // A tokenizer error after a complete expression is returned as itself, so such text does not
  // pass as finished.
  if (!*next) return std::move(*next).error();
  return ParseError(ParseError::UnexpectedToken{range_of(next->value()), token_of(next->value())});
}

bool Parser::enter() {
  // A refused call leaves depth_ unchanged and needs no leave; a successful one must be paired
  // with it. With a limit of 256, the 257th open level is refused.
  if (depth_ >= max_nesting) return false;
  ++depth_;
  return true;
}

ParseError Parser::nesting_error(const DocumentRange& opening) {
  return ParseError::ExpressionNestedTooDeeply{opening, max_nesting};
}

std::optional<ParseError> Parser::set_height(std::size_t height, const DocumentRange& at) {
  // Callers pass the height the new node is going to have, before they build it. With a limit of
  // 256, a height of 256 passes and 257 fails, leaving height_ as it was.
  if (height > max_height) return ParseError(ParseError::ExpressionNestedTooDeeply{at, max_height});
  height_ = height;
  return std::nullopt;
}

// --- Expressions -----------------------------------------------------------

ParseResult<AnnotatedExpr> Parser::parse_expr() {
  ParseResult<AnnotatedExpr> expr = parse_logical();
  if (!expr) return expr;
  // parse_logical stops at the first token that cannot continue the expression, so the leftover b
  // in "a b" is caught here.
  if (std::optional<ParseError> error = expect_end()) return std::move(*error);
  return expr;
}

namespace {

// The binary operators and their precedence levels (token_kind.def).
std::optional<std::pair<BinaryOp, int>> binary_operator(TokenKind kind) {
  // XEL_TOKEN expands to nothing and XEL_BINARY to a case, so only the binary operators get one.
  // BinaryOp needs an enumerator of the same name as each of those token kinds.
  switch (kind) {
#define XEL_TOKEN(Name, Text)
#define XEL_BINARY(Name, Text, Level) \
    case TokenKind::Name: return std::pair{BinaryOp::Name, Level};
#include "xel/token_kind.def"
    default: return std::nullopt;
  }
}

}  // namespace

ParseResult<AnnotatedExpr> Parser::parse_logical() { return parse_binary(1); }

// Precedence climbing: the same trees as one function per level, with one
// frame per nesting level instead of seven. The recursive functions keep
// their frames small (deep nesting must fit in a thread's stack); what is
// not on the recursion path lives in out-of-line helpers.
ParseResult<AnnotatedExpr> Parser::parse_binary(int min_level) {
  ParseResult<AnnotatedExpr> result = parse_unary();
  while (result) {
    std::optional<PendingOperator> op = take_binary_operator(min_level);
    if (!op) break;
    // Saved now, because parsing the right operand overwrites height_.
    std::size_t left_height = height_;
    // One level tighter than the operator just taken. After a "||" of level 1 the right side
    // accepts level 2 and up: in a || b || c the second "||" is left to this loop, giving (a || b)
    // || c, while in a || b * c the "*" of level 6 goes into the right operand.
    ParseResult<AnnotatedExpr> right = parse_binary(op->level + 1);
    // A failure replaces `result` with the error, which ends the loop.
    join_binary(result, *op, left_height, std::move(right));
  }
  return result;
}

std::optional<Parser::PendingOperator> Parser::take_binary_operator(int min_level) {
  const Item& next = peek();
  if (!next || !*next) return std::nullopt;
  std::optional<std::pair<BinaryOp, int>> op = binary_operator(next->value().kind);
  // A looser operator stays in the slot for a caller further up the recursion.
  if (!op || op->second < min_level) return std::nullopt;
  PendingOperator pending{op->first, op->second, range_of(next->value())};
  take_item();
  return pending;
}

// height_ belongs to the right operand at this point. For a || b * c the left height is 0 and the
// right one 1, so the new node gets 1 + max(0, 1) = 2.
void Parser::join_binary(ParseResult<AnnotatedExpr>& left, const PendingOperator& op,
                         std::size_t left_height, ParseResult<AnnotatedExpr> right) {
  if (!right) {
    left = std::move(right).error();
  } else if (auto error = set_height(1 + std::max(left_height, height_), op.range)) {
    left = std::move(*error);
  } else {
    left = binary(std::move(left).value(), op.op, std::move(right).value());
  }
}

ParseResult<AnnotatedExpr> Parser::parse_unary() {
  const Item& next = peek();
  // The end of input and tokenizer errors fall through to parse_primary, whose take reports them.
  if (next && *next && next->value().kind == TokenKind::Not) return parse_negation();
  return parse_primary();
}

ParseResult<AnnotatedExpr> Parser::parse_negation() {
  // Set for certain, as parse_unary calls this only after seeing the token. The operand is read by
  // parse_unary again, so !a || b negates only a, and !!a uses two nesting levels.
  std::optional<DocumentRange> bang = advance_if(TokenKind::Not);
  if (!enter()) return nesting_error(*bang);
  ParseResult<AnnotatedExpr> operand = parse_unary();
  leave();
  return negate(*bang, std::move(operand));
}

ParseResult<AnnotatedExpr> Parser::negate(const DocumentRange& bang,
                                          ParseResult<AnnotatedExpr> operand) {
  if (!operand) return operand;
  // Nothing was parsed since the operand, so height_ is still its height.
  if (auto error = set_height(height_ + 1, bang)) return std::move(*error);
  DocumentRange range = join(bang, operand->annotation);
  return AnnotatedExpr{AnnotatedExpr::Negation{std::move(operand).value()}, std::move(range)};
}

ParseResult<AnnotatedExpr> Parser::parse_primary() {
  ParseResult<RangedToken> next = take();
  if (!next) return std::move(next).error();
  const TokenKind kind = next->kind;
  bool paren = kind == TokenKind::LeftParen;
  bool bracket = kind == TokenKind::LeftBracket;
  // Plain operands return before enter, so they use up no nesting depth.
  if (!paren && !bracket && kind != TokenKind::LeftBrace) return parse_operand(*next);
  const DocumentRange opening = range_of(*next);
  if (!enter()) return nesting_error(opening);
  ParseResult<AnnotatedExpr> result = bracket ? parse_array_literal(opening)
                                      : paren ? parse_logical()
                                              : parse_object_literal(opening);
  // Runs whether or not the inner parse succeeded, to balance enter. The literal parsers have read
  // their own closing token by now; that of a group is still to come.
  leave();
  // No node for parentheses: the inner expression keeps its own range.
  if (paren && result) close_group(result, opening);
  return result;
}

void Parser::close_group(ParseResult<AnnotatedExpr>& inner, const DocumentRange& opening) {
  // On success `inner` and height_ stay as they are, since parentheses add no node.
  ParseResult<DocumentRange> closing = expect_opposite(TokenKind::LeftParen, opening);
  if (!closing) inner = std::move(closing).error();
}

ParseResult<AnnotatedExpr> Parser::parse_operand(const RangedToken& t) {
  auto literal = [&](AnnotatedExpr::Kind kind) -> ParseResult<AnnotatedExpr> {
    // A literal is a leaf. Without the reset, height_ would still describe whatever was parsed
    // before it.
    height_ = 0;
    return AnnotatedExpr{std::move(kind), range_of(t)};
  };
  switch (t.kind) {
    case TokenKind::Identifier: return parse_property_chain(range_of(t));
    case TokenKind::StringLiteral:
      return literal(AnnotatedExpr::StringLiteral{std::string(tokenizer_.string_value(t))});
    case TokenKind::BooleanLiteral:
      return literal(AnnotatedExpr::BooleanLiteral{tokenizer_.bool_value(t)});
    case TokenKind::IntLiteral: return literal(AnnotatedExpr::IntLiteral{tokenizer_.int_value(t)});
    case TokenKind::FloatLiteral:
      return literal(AnnotatedExpr::FloatLiteral{tokenizer_.float_value(t)});
    // A binary operator, comma or closing token where an operand should start ends up here.
    default: return ParseError(ParseError::UnexpectedToken{range_of(t), token_of(t)});
  }
}

ParseResult<AnnotatedExpr> Parser::parse_property_chain(const DocumentRange& identifier) {
  auto var = VarName::create(identifier.as_str());
  if (!var) {
    return ParseError(ParseError::InvalidVariableName{identifier, document::StringSpan(identifier),
                                                      std::move(var).error()});
  }
  AnnotatedExpr current{AnnotatedExpr::Var{std::move(var).value()}, identifier};
  height_ = 0;
  // Each pass wraps the chain so far in one more node: a.b.c becomes (a.b).c with height 2, its
  // range running from a to c.
  while (std::optional<DocumentRange> dot = advance_if(TokenKind::Dot)) {
    Item next = take_item();
    if (!next) {
      // The range covers the chain and its dot, so for "user.name." it spans all of that text.
      return ParseError(ParseError::UnexpectedEndOfPropertyAccess{join(current.annotation, *dot)});
    }
    if (!*next) return std::move(*next).error();
    const RangedToken& t = next->value();
    const DocumentRange name = range_of(t);
    if (t.kind != TokenKind::Identifier) {
      return ParseError(ParseError::ExpectedIdentifierAfterDot{name});
    }
    auto property = PropertyName::create(tokenizer_.text(t));
    if (!property) {
      return ParseError(ParseError::InvalidPropertyName{name, document::StringSpan(name),
                                                        std::move(property).error()});
    }
    if (auto error = set_height(height_ + 1, name)) return std::move(*error);
    // Taken before `current` is moved into its own replacement.
    DocumentRange range = join(current.annotation, name);
    current = AnnotatedExpr{
        AnnotatedExpr::PropertyAccess{std::move(current), std::move(property).value()},
        std::move(range)};
  }
  return current;
}

ParseResult<AnnotatedExpr> Parser::parse_array_literal(const DocumentRange& opening) {
  std::vector<AnnotatedExpr> elements;
  // Kept optional to tell no elements from elements of height 0: [] is a leaf of height 0, while
  // [1] has height 1.
  std::optional<std::size_t> height;  // of the tallest element
  ParseResult<DocumentRange> closing =
      parse_delimited_list(TokenKind::LeftBracket, opening, [&]() -> std::optional<ParseError> {
        ParseResult<AnnotatedExpr> element = parse_logical();
        if (!element) return std::move(element).error();
        height = std::max(height.value_or(0), height_);
        elements.push_back(std::move(element).value());
        return std::nullopt;
      });
  if (!closing) return std::move(closing).error();
  if (auto error = set_height(height ? *height + 1 : 0, opening)) return std::move(*error);
  return AnnotatedExpr{AnnotatedExpr::ArrayLiteral{std::move(elements)}, join(opening, *closing)};
}

ParseResult<AnnotatedExpr> Parser::parse_object_literal(const DocumentRange& opening) {
  std::vector<std::pair<PropertyName, AnnotatedExpr>> properties;
  // Finds a repeated name by lookup, while `properties` keeps the entries in source order.
  std::unordered_set<std::string> seen;
  std::optional<std::size_t> height;  // of the tallest value
  ParseResult<DocumentRange> closing =
      parse_delimited_list(TokenKind::LeftBrace, opening, [&]() -> std::optional<ParseError> {
        auto name = expect_property_name();
        if (!name) return std::move(name).error();
        auto& [property, range] = name.value();
        // Repeated names fail before the colon and value are read.
        if (!seen.insert(property.text()).second) {
          return ParseError(ParseError::DuplicateProperty{document::StringSpan(range), range});
        }
        ParseResult<DocumentRange> colon = expect_token(TokenKind::Colon);
        if (!colon) return std::move(colon).error();
        ParseResult<AnnotatedExpr> value = parse_logical();
        if (!value) return std::move(value).error();
        height = std::max(height.value_or(0), height_);
        properties.emplace_back(std::move(property), std::move(value).value());
        return std::nullopt;
      });
  if (!closing) return std::move(closing).error();
  // An empty object is a leaf of height 0; {a: {b: 1}} has height 2, as its tallest value has
  // height 1.
  if (auto error = set_height(height ? *height + 1 : 0, opening)) return std::move(*error);
  return AnnotatedExpr{AnnotatedExpr::ObjectLiteral{std::move(properties)},
                       join(opening, *closing)};
}

}  // namespace xel
