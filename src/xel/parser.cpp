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

std::optional<ParseError> Parser::enter(const DocumentRange& range) {
  if (depth_ >= max_nesting) return ParseError(ParseError::NestingTooDeep{range});
  ++depth_;
  return std::nullopt;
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

ParseResult<AnnotatedExpr> Parser::parse_binary(
    Level operand, const std::vector<std::pair<Token, BinaryOp>>& ops) {
  ParseResult<AnnotatedExpr> left = (this->*operand)();
  if (!left) return left;
  AnnotatedExpr result = std::move(left).value();
  while (true) {
    std::size_t left_height = height_;
    const std::pair<Token, BinaryOp>* taken = nullptr;
    std::optional<DocumentRange> op_range;
    for (const auto& op : ops) {
      if ((op_range = advance_if(op.first))) {
        taken = &op;
        break;
      }
    }
    if (!taken) return result;
    ParseResult<AnnotatedExpr> right = (this->*operand)();
    if (!right) return right;
    if (auto error = set_height(1 + std::max(left_height, height_), *op_range)) {
      return std::move(*error);
    }
    result = binary(std::move(result), taken->second, std::move(right).value());
  }
}

ParseResult<AnnotatedExpr> Parser::parse_logical() {
  static const std::vector<std::pair<Token, BinaryOp>> ops = {
      {Token::LogicalOr{}, BinaryOp::LogicalOr}};
  return parse_binary(&Parser::parse_logical_and, ops);
}

ParseResult<AnnotatedExpr> Parser::parse_logical_and() {
  static const std::vector<std::pair<Token, BinaryOp>> ops = {
      {Token::LogicalAnd{}, BinaryOp::LogicalAnd}};
  return parse_binary(&Parser::parse_equality, ops);
}

ParseResult<AnnotatedExpr> Parser::parse_equality() {
  static const std::vector<std::pair<Token, BinaryOp>> ops = {{Token::Eq{}, BinaryOp::Eq},
                                                               {Token::NotEq{}, BinaryOp::NotEq}};
  return parse_binary(&Parser::parse_relational, ops);
}

ParseResult<AnnotatedExpr> Parser::parse_relational() {
  static const std::vector<std::pair<Token, BinaryOp>> ops = {
      {Token::LessThan{}, BinaryOp::LessThan},
      {Token::GreaterThan{}, BinaryOp::GreaterThan},
      {Token::LessThanOrEqual{}, BinaryOp::LessThanOrEqual},
      {Token::GreaterThanOrEqual{}, BinaryOp::GreaterThanOrEqual}};
  return parse_binary(&Parser::parse_additive, ops);
}

ParseResult<AnnotatedExpr> Parser::parse_additive() {
  static const std::vector<std::pair<Token, BinaryOp>> ops = {
      {Token::Plus{}, BinaryOp::Plus}, {Token::Minus{}, BinaryOp::Minus}};
  return parse_binary(&Parser::parse_multiplicative, ops);
}

ParseResult<AnnotatedExpr> Parser::parse_multiplicative() {
  static const std::vector<std::pair<Token, BinaryOp>> ops = {
      {Token::Multiply{}, BinaryOp::Multiply}};
  return parse_binary(&Parser::parse_unary, ops);
}

ParseResult<AnnotatedExpr> Parser::parse_unary() {
  std::optional<DocumentRange> bang = advance_if(Token::Not{});
  if (!bang) return parse_primary();
  if (std::optional<ParseError> error = enter(*bang)) return std::move(*error);
  ParseResult<AnnotatedExpr> operand = parse_unary();
  leave();
  if (!operand) return operand;
  if (auto error = set_height(height_ + 1, *bang)) return std::move(*error);
  DocumentRange range = join(*bang, operand->annotation);
  return AnnotatedExpr{AnnotatedExpr::Negation{std::move(operand).value()}, std::move(range)};
}

ParseResult<AnnotatedExpr> Parser::parse_primary() {
  ParseResult<RangedToken> next = take();
  if (!next) return std::move(next).error();
  RangedToken& t = next.value();
  auto literal = [&](AnnotatedExpr::Kind kind) -> ParseResult<AnnotatedExpr> {
    height_ = 1;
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
  bool paren = t.token.is<Token::LeftParen>();
  bool bracket = t.token.is<Token::LeftBracket>();
  bool brace = t.token.is<Token::LeftBrace>();
  if (!paren && !bracket && !brace) {
    return ParseError(ParseError::UnexpectedToken{t.range, t.token});
  }
  if (std::optional<ParseError> error = enter(t.range)) return std::move(*error);
  ParseResult<AnnotatedExpr> result = bracket ? parse_array_literal(t.range)
                                      : brace ? parse_object_literal(t.range)
                                              : parse_logical();
  leave();
  if (paren && result) {
    // No node for parentheses: the inner expression keeps its own range.
    ParseResult<DocumentRange> closing = expect_opposite(t.token, t.range);
    if (!closing) return std::move(closing).error();
  }
  return result;
}

ParseResult<AnnotatedExpr> Parser::parse_property_chain(const DocumentRange& identifier) {
  auto var = VarName::create(identifier.as_str());
  if (!var) {
    return ParseError(ParseError::InvalidVariableName{identifier, document::StringSpan(identifier),
                                                      std::move(var).error()});
  }
  AnnotatedExpr current{AnnotatedExpr::Var{std::move(var).value()}, identifier};
  height_ = 1;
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
  std::size_t height = 0;
  ParseResult<DocumentRange> closing =
      parse_delimited_list(Token::LeftBracket{}, opening, [&]() -> std::optional<ParseError> {
        ParseResult<AnnotatedExpr> element = parse_logical();
        if (!element) return std::move(element).error();
        height = std::max(height, height_);
        elements.push_back(std::move(element).value());
        return std::nullopt;
      });
  if (!closing) return std::move(closing).error();
  if (auto error = set_height(height + 1, opening)) return std::move(*error);
  return AnnotatedExpr{AnnotatedExpr::ArrayLiteral{std::move(elements)}, join(opening, *closing)};
}

ParseResult<AnnotatedExpr> Parser::parse_object_literal(const DocumentRange& opening) {
  std::vector<std::pair<PropertyName, AnnotatedExpr>> properties;
  std::unordered_set<std::string> seen;
  std::size_t height = 0;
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
        height = std::max(height, height_);
        properties.emplace_back(std::move(property), std::move(value).value());
        return std::nullopt;
      });
  if (!closing) return std::move(closing).error();
  if (auto error = set_height(height + 1, opening)) return std::move(*error);
  return AnnotatedExpr{AnnotatedExpr::ObjectLiteral{std::move(properties)},
                       join(opening, *closing)};
}

}  // namespace xel
