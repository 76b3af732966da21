#pragma once
// Splits a range of xel text into tokens with their ranges.

#include <cstdint>
#include <optional>

#include "document/document_cursor.hpp"
#include "xel/parse_error.hpp"
#include "xel/token.hpp"

namespace xel::tokenizer {

/// A token and the text it was read from.
struct RangedToken {
  token::Token token;
  document::DocumentRange range;
};

/// Reads the tokens of exactly one range, lazily, one per `next` call.
///
/// An error is returned in place of a token and the tokenizer stays usable:
/// the next call continues behind the characters the failed token consumed
/// (the template tokenizer's brace search discards errors and goes on).
///
///     Tokenizer tokens(range);
///     while (auto item = tokens.next()) {
///       if (!*item) report(item->error()); else use(item->value().token);
///     }
class Tokenizer {
 public:
  explicit Tokenizer(const document::DocumentRange& range);

  /// The next token, or the error of a failed token; nothing at the end of
  /// the range (and on every call after it). White space (the Unicode
  /// White_Space set) between tokens is skipped.
  std::optional<ParseResult<RangedToken>> next();

  /// Byte offset of the first character not yet read.
  std::uint64_t offset() const { return cursor_.offset(); }

 private:
  ParseResult<RangedToken> string_literal(const document::DocumentRange& quote);
  RangedToken word(const document::DocumentRange& first);
  ParseResult<RangedToken> number(const document::DocumentRange& first);

  document::DocumentCursor cursor_;
};

/// Whether `c` has the Unicode White_Space property.
bool is_white_space(char32_t c);

}  // namespace xel::tokenizer
