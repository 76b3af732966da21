#include "xel/parser.hpp"

#include <algorithm>
#include <unordered_set>

namespace xel {

using document::DocumentRange;
using parse_error::ParseError;
using token::Token;
using tokenizer::RangedToken;

namespace {

DocumentRange join(const DocumentRange& from, const DocumentRange& to) {
  return DocumentRange(from.source, from.start, to.end);
}

AnnotatedExpr binary(AnnotatedExpr left, BinaryOp op, AnnotatedExpr right) {
  DocumentRange range = join(left.annotation, right.annotation);
  return AnnotatedExpr{AnnotatedExpr::BinaryOp{std::move(left), op, std::move(right)},
                       std::move(range)};
}

}  // namespace

Parser::Parser(const DocumentRange& range) : tokenizer_(range), range_(range) {}

Parser Parser::from(const DocumentRange& range) { return Parser(range); }

// --- Token helpers ---------------------------------------------------------

const Parser::Item& Parser::peek() {
  if (!has_peeked_) {
    peeked_ = tokenizer_.next();
    has_peeked_ = true;
  }
  return peeked_;
}

Parser::Item Parser::take_item() {
  peek();
  has_peeked_ = false;
  return std::move(peeked_);
}

ParseResult<RangedToken> Parser::take() {
  Item item = take_item();
  if (!item) return ParseError(ParseError::UnexpectedEof{range_});
  return std::move(*item);
}

std::optional<DocumentRange> Parser::advance_if(const Token& token) {
  const Item& next = peek();
  if (!next || !*next || !(next->value().token == token)) return std::nullopt;
  DocumentRange range = next->value().range;
  take_item();
  return range;
}

ParseResult<DocumentRange> Parser::expect_token(const Token& token) {
  ParseResult<RangedToken> next = take();
  if (!next) return std::move(next).error();
  if (next->token == token) return next->range;
  return ParseError(ParseError::ExpectedTokenButGot{next->range, token, next->token});
}

ParseResult<DocumentRange> Parser::expect_opposite(const Token& opening,
                                                   const DocumentRange& range) {
  Token closing = opening.opposite_token();
  Item next = take_item();
  if (!next) return ParseError(ParseError::UnmatchedToken{range, opening});
  if (!*next) return std::move(*next).error();
  RangedToken& found = next->value();
  if (found.token == closing) return found.range;
  return ParseError(ParseError::ExpectedTokenButGot{found.range, closing, found.token});
}

template <typename Name, typename InvalidName, typename ExpectedName>
ParseResult<std::pair<Name, DocumentRange>> Parser::expect_name() {
  ParseResult<RangedToken> next = take();
  if (!next) return std::move(next).error();
  if (!next->token.is<Token::Identifier>()) {
    return ParseError(ExpectedName{next->range, next->token});
  }
  auto name = Name::create(next->range.as_str());
  if (!name) {
    return ParseError(
        InvalidName{next->range, document::StringSpan(next->range), std::move(name).error()});
  }
  return std::pair{std::move(name).value(), next->range};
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
  if (!*next) return std::move(*next).error();
  return ParseError(ParseError::UnexpectedToken{next->value().range, next->value().token});
}

bool Parser::enter() {
  if (depth_ >= max_nesting) return false;
  ++depth_;
  return true;
}

ParseError Parser::nesting_error(const DocumentRange& opening) {
  return ParseError::NestingTooDeep{opening};
}

std::optional<ParseError> Parser::set_height(std::size_t height, const DocumentRange& at) {
  if (height > max_height) return ParseError(ParseError::NestingTooDeep{at});
  height_ = height;
  return std::nullopt;
}

// --- Expressions -----------------------------------------------------------

ParseResult<AnnotatedExpr> Parser::parse_expr() {
  ParseResult<AnnotatedExpr> expr = parse_logical();
  if (!expr) return expr;
  if (std::optional<ParseError> error = expect_end()) return std::move(*error);
  return expr;
}

namespace {

// The binary operators and their precedence levels, 1 (loosest: "||") to
// 6 ("*"); every level is left-associative.
std::optional<std::pair<BinaryOp, int>> binary_operator(const Token& token) {
  switch (token.index()) {
    case Token::index_of<Token::Eq>: return std::pair{BinaryOp::Eq, 3};
    case Token::index_of<Token::NotEq>: return std::pair{BinaryOp::NotEq, 3};
    case Token::index_of<Token::LessThan>: return std::pair{BinaryOp::LessThan, 4};
    case Token::index_of<Token::GreaterThan>: return std::pair{BinaryOp::GreaterThan, 4};
    case Token::index_of<Token::LessThanOrEqual>: return std::pair{BinaryOp::LessThanOrEqual, 4};
    case Token::index_of<Token::GreaterThanOrEqual>: return std::pair{BinaryOp::GreaterThanOrEqual, 4};
    case Token::index_of<Token::LogicalAnd>: return std::pair{BinaryOp::LogicalAnd, 2};
    case Token::index_of<Token::LogicalOr>: return std::pair{BinaryOp::LogicalOr, 1};
    case Token::index_of<Token::Plus>: return std::pair{BinaryOp::Plus, 5};
    case Token::index_of<Token::Minus>: return std::pair{BinaryOp::Minus, 5};
    case Token::index_of<Token::Multiply>: return std::pair{BinaryOp::Multiply, 6};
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
    std::size_t left_height = height_;
    ParseResult<AnnotatedExpr> right = parse_binary(op->level + 1);
    join_binary(result, *op, left_height, std::move(right));
  }
  return result;
}

std::optional<Parser::PendingOperator> Parser::take_binary_operator(int min_level) {
  const Item& next = peek();
  if (!next || !*next) return std::nullopt;
  std::optional<std::pair<BinaryOp, int>> op = binary_operator(next->value().token);
  if (!op || op->second < min_level) return std::nullopt;
  PendingOperator pending{op->first, op->second, next->value().range};
  take_item();
  return pending;
}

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
  if (next && *next && next->value().token.is<Token::Not>()) return parse_negation();
  return parse_primary();
}

ParseResult<AnnotatedExpr> Parser::parse_negation() {
  std::optional<DocumentRange> bang = advance_if(Token::Not{});
  if (!enter()) return nesting_error(*bang);
  ParseResult<AnnotatedExpr> operand = parse_unary();
  leave();
  return negate(*bang, std::move(operand));
}

ParseResult<AnnotatedExpr> Parser::negate(const DocumentRange& bang,
                                          ParseResult<AnnotatedExpr> operand) {
  if (!operand) return operand;
  if (auto error = set_height(height_ + 1, bang)) return std::move(*error);
  DocumentRange range = join(bang, operand->annotation);
  return AnnotatedExpr{AnnotatedExpr::Negation{std::move(operand).value()}, std::move(range)};
}

ParseResult<AnnotatedExpr> Parser::parse_primary() {
  ParseResult<RangedToken> next = take();
  if (!next) return std::move(next).error();
  const Token& token = next->token;
  bool paren = token.is<Token::LeftParen>();
  bool bracket = token.is<Token::LeftBracket>();
  if (!paren && !bracket && !token.is<Token::LeftBrace>()) return parse_operand(*next);
  if (!enter()) return nesting_error(next->range);
  ParseResult<AnnotatedExpr> result = bracket ? parse_array_literal(next->range)
                                      : paren ? parse_logical()
                                              : parse_object_literal(next->range);
  leave();
  // No node for parentheses: the inner expression keeps its own range.
  if (paren && result) close_group(result, next->range);
  return result;
}

void Parser::close_group(ParseResult<AnnotatedExpr>& inner, const DocumentRange& opening) {
  ParseResult<DocumentRange> closing = expect_opposite(Token::LeftParen{}, opening);
  if (!closing) inner = std::move(closing).error();
}

ParseResult<AnnotatedExpr> Parser::parse_operand(const RangedToken& t) {
  auto literal = [&](AnnotatedExpr::Kind kind) -> ParseResult<AnnotatedExpr> {
    height_ = 0;
    return AnnotatedExpr{std::move(kind), t.range};
  };
  if (t.token.is<Token::Identifier>()) return parse_property_chain(t.range);
  if (auto* s = t.token.get_if<Token::StringLiteral>()) {
    return literal(AnnotatedExpr::StringLiteral{s->value});
  }
  if (auto* b = t.token.get_if<Token::BooleanLiteral>()) {
    return literal(AnnotatedExpr::BooleanLiteral{b->value});
  }
  if (auto* i = t.token.get_if<Token::IntLiteral>()) return literal(AnnotatedExpr::IntLiteral{i->value});
  if (auto* f = t.token.get_if<Token::FloatLiteral>()) {
    return literal(AnnotatedExpr::FloatLiteral{f->value});
  }
  return ParseError(ParseError::UnexpectedToken{t.range, t.token});
}

ParseResult<AnnotatedExpr> Parser::parse_property_chain(const DocumentRange& identifier) {
  auto var = VarName::create(identifier.as_str());
  if (!var) {
    return ParseError(ParseError::InvalidVariableName{identifier, document::StringSpan(identifier),
                                                      std::move(var).error()});
  }
  AnnotatedExpr current{AnnotatedExpr::Var{std::move(var).value()}, identifier};
  height_ = 0;
  while (std::optional<DocumentRange> dot = advance_if(Token::Dot{})) {
    Item next = take_item();
    if (!next) {
      return ParseError(ParseError::UnexpectedEndOfPropertyAccess{join(current.annotation, *dot)});
    }
    if (!*next) return std::move(*next).error();
    const RangedToken& t = next->value();
    if (!t.token.is<Token::Identifier>()) {
      return ParseError(ParseError::ExpectedIdentifierAfterDot{t.range});
    }
    auto property = PropertyName::create(t.range.as_str());
    if (!property) {
      return ParseError(ParseError::InvalidPropertyName{t.range, document::StringSpan(t.range),
                                                        std::move(property).error()});
    }
    if (auto error = set_height(height_ + 1, t.range)) return std::move(*error);
    DocumentRange range = join(current.annotation, t.range);
    current = AnnotatedExpr{
        AnnotatedExpr::PropertyAccess{std::move(current), std::move(property).value()},
        std::move(range)};
  }
  return current;
}

ParseResult<AnnotatedExpr> Parser::parse_array_literal(const DocumentRange& opening) {
  std::vector<AnnotatedExpr> elements;
  std::optional<std::size_t> height;  // of the tallest element
  ParseResult<DocumentRange> closing =
      parse_delimited_list(Token::LeftBracket{}, opening, [&]() -> std::optional<ParseError> {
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
  std::unordered_set<std::string> seen;
  std::optional<std::size_t> height;  // of the tallest value
  ParseResult<DocumentRange> closing =
      parse_delimited_list(Token::LeftBrace{}, opening, [&]() -> std::optional<ParseError> {
        auto name = expect_property_name();
        if (!name) return std::move(name).error();
        auto& [property, range] = name.value();
        // Repeated names fail before the colon and value are read.
        if (!seen.insert(property.text()).second) {
          return ParseError(ParseError::DuplicateProperty{range, document::StringSpan(range)});
        }
        ParseResult<DocumentRange> colon = expect_token(Token::Colon{});
        if (!colon) return std::move(colon).error();
        ParseResult<AnnotatedExpr> value = parse_logical();
        if (!value) return std::move(value).error();
        height = std::max(height.value_or(0), height_);
        properties.emplace_back(std::move(property), std::move(value).value());
        return std::nullopt;
      });
  if (!closing) return std::move(closing).error();
  if (auto error = set_height(height ? *height + 1 : 0, opening)) return std::move(*error);
  return AnnotatedExpr{AnnotatedExpr::ObjectLiteral{std::move(properties)},
                       join(opening, *closing)};
}

}  // namespace xel
