#pragma once
// Splits a range of xel text into tokens with their ranges.

#include <cstdint>
#include <optional>
#include <string_view>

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
  std::uint64_t offset() const { return offset_; }

 private:
  /// The range [start, end) of the document; built only for what a token
  /// or an error keeps.
  document::DocumentRange range(std::uint64_t start, std::uint64_t end) const;
  /// Advances past every byte from `offset_` on that `test` holds for
  /// (all ASCII tests, so no multi-byte character is split).
  template <typename Test>
  void skip_bytes(Test test);

  ParseResult<RangedToken> string_literal(std::uint64_t start);
  RangedToken word(std::uint64_t start);
  ParseResult<RangedToken> number(std::uint64_t start);

  const document::DocumentInfo* source_ = nullptr;
  /// The range's text: the bytes scanned, read without a range per character.
  std::string_view text_;
  std::uint64_t offset_ = 0;
  std::uint64_t end_ = 0;
};

/// Whether `c` has the Unicode White_Space property.
bool is_white_space(char32_t c);

}  // namespace xel::tokenizer
