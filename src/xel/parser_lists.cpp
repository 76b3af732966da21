// The parser's entry points for types, parameter lists, argument lists and
// loop headers.

#include <algorithm>
#include <cstddef>
#include <string>
#include <unordered_set>

#include "xel/parser.hpp"

namespace xel {

using document::DocumentRange;
using document::StringSpan;
using parse_error::ParseError;
using token::Token;
using token::TokenKind;
using tokenizer::RangedToken;

namespace {

/// Named lists up to this long find a repeated name by a plain search.
constexpr std::size_t kSearchedEntries = 16;

}  // namespace

ParseResult<Type> Parser::parse_type() {
  ParseResult<RangedToken> next = take();
  if (!next) return std::move(next).error();
  const RangedToken& t = next.value();
  // Plain types return from this switch without using a nesting level. The array, record and brace
  // forms share the path below.
  switch (t.kind) {
    case TokenKind::TypeString: return Type(Type::String{});
    case TokenKind::TypeInt: return Type(Type::Int{});
    case TokenKind::TypeFloat: return Type(Type::Float{});
    case TokenKind::TypeBoolean: return Type(Type::Bool{});
    case TokenKind::TypeTrustedHTML: return Type(Type::TrustedHTML{});
    default: break;
  }
  bool array = t.kind == TokenKind::TypeArray;
  bool record = t.kind == TokenKind::TypeRecord;
  bool brace = t.kind == TokenKind::LeftBrace;
  if (!array && !record && !brace) {
    return ParseError(ParseError::ExpectedTypeNameButGot{range_of(t), token_of(t)});
  }
  // The token that opens the nested part: "[" after a type name, or "{".
  TokenKind opening = t.kind;
  DocumentRange opening_range = range_of(t);
  // Array and Record must be followed by a bracket. Its kind and range replace those of the type
  // name, so nesting and unmatched-token errors point at the bracket, and the closing token is
  // chosen from it.
  if (!brace) {
    ParseResult<DocumentRange> bracket = expect_token(TokenKind::LeftBracket);
    if (!bracket) return std::move(bracket).error();
    opening = TokenKind::LeftBracket;
    opening_range = *bracket;
  }
  if (!enter()) return nesting_error(opening_range);
  // The early returns inside the lambda leave only the lambda, so the leave below runs on failure
  // as well.
  ParseResult<Type> result = [&]() -> ParseResult<Type> {
    if (!array) {
      // Reads the closing token itself, through parse_delimited_list; the array branch has to do
      // that on its own.
      auto fields = parse_object_type(opening, opening_range);
      if (!fields) return std::move(fields).error();
      return Type::record(std::move(fields).value());
    }
    ParseResult<Type> element = parse_type();
    if (!element) return element;
    // Comes straight after the single element type, so unlike a record's fields it allows no
    // trailing comma.
    ParseResult<DocumentRange> closing = expect_opposite(opening, opening_range);
    if (!closing) return std::move(closing).error();
    return Type::array(std::move(element).value());
  }();
  leave();
  return result;
}

ParseResult<std::map<PropertyName, Type>> Parser::parse_object_type(
    TokenKind opening, const DocumentRange& opening_range) {
  std::map<PropertyName, Type> fields;
  ParseResult<DocumentRange> closing =
      parse_delimited_list(opening, opening_range, [&]() -> std::optional<ParseError> {
        auto name = expect_property_name();
        if (!name) return std::move(name).error();
        auto& [property, range] = name.value();
        ParseResult<DocumentRange> colon = expect_token(TokenKind::Colon);
        if (!colon) return std::move(colon).error();
        ParseResult<Type> type = parse_type();
        if (!type) return std::move(type).error();
        // Tested only once the field's type has been read, so an error inside that type is
        // reported ahead of the repetition. Object literals test the name first.
        if (fields.count(property)) {
          return ParseError(ParseError::DuplicateProperty{StringSpan(range), range});
        }
        fields.emplace(std::move(property), std::move(type).value());
        return std::nullopt;
      });
  if (!closing) return std::move(closing).error();
  return fields;
}

// Parameters and arguments differ only in the entry type, the duplicate error and the member
// function that reads a value. Entry must have a var_name and be built from name, range and value
// in that order.
template <typename Entry, typename Duplicate, typename Value>
ParseResult<std::vector<Entry>> Parser::parse_named_list(ParseResult<Value> (Parser::*value)()) {
  std::vector<Entry> entries;
  std::unordered_set<std::string> seen;
  while (true) {
    // A name is read before any test for the end, so an empty text fails with UnexpectedEof
    // instead of giving an empty list.
    auto name = expect_variable_name();
    if (!name) return std::move(name).error();
    auto& [var_name, range] = name.value();
    ParseResult<DocumentRange> colon = expect_token(TokenKind::Colon);
    if (!colon) return std::move(colon).error();
    ParseResult<Value> parsed = (this->*value)();
    if (!parsed) return std::move(parsed).error();
    // Lists are short: search the entries so far, and index the names only
    // once a long list would make that quadratic.
    bool repeated = false;
    const std::string& text = var_name.text();
    // The first 16 entries are compared one by one. The 17th finds `seen` empty, fills it with the
    // 16 earlier names and then inserts its own; from there on a single insert both tests and
    // records each name.
    if (entries.size() < kSearchedEntries) {
      repeated = std::any_of(entries.begin(), entries.end(),
                             [&](const Entry& entry) { return entry.var_name.text() == text; });
    } else {
      if (seen.empty()) {
        for (const Entry& entry : entries) seen.insert(entry.var_name.text());
      }
      repeated = !seen.insert(text).second;
    }
    if (repeated) return ParseError(Duplicate{StringSpan(range), range});
    // `text` refers into var_name, so the name may be moved only after the last use of `text`.
    entries.push_back(Entry{std::move(var_name), range, std::move(parsed).value()});

    if (!advance_if(TokenKind::Comma)) break;
    // After a comma only a token starts another entry; the end (or an
    // error) is left to the final check, so a trailing comma is allowed.
    const Item& next = peek();
    if (!next || !*next) break;
  }
  // Catches a missing comma as well: in "a: 1 b: 2" the loop stops after 1, and b is reported as
  // an unexpected token.
  if (std::optional<ParseError> error = expect_end()) return std::move(*error);
  return entries;
}

ParseResult<std::vector<Parameter>> Parser::parse_parameters() {
  return parse_named_list<Parameter, ParseError::DuplicateParameter>(&Parser::parse_type);
}

ParseResult<std::vector<Argument<>>> Parser::parse_arguments() {
  // Uses parse_logical because parse_expr would demand the end of the text after the first value.
  return parse_named_list<Argument<>, ParseError::DuplicateArgument>(&Parser::parse_logical);
}

ParseResult<LoopHeader> Parser::parse_loop_header() {
  auto name = expect_variable_name();
  if (!name) return std::move(name).error();
  ParseResult<DocumentRange> in = expect_token(TokenKind::In);
  if (!in) return std::move(in).error();
  // Leaves whatever follows the expression, which expect_end then refuses.
  ParseResult<AnnotatedExpr> array = parse_logical();
  if (!array) return std::move(array).error();
  if (std::optional<ParseError> error = expect_end()) return std::move(*error);
  auto& [var_name, range] = name.value();
  return LoopHeader{std::move(var_name), range, std::move(array).value()};
}

}  // namespace xel
