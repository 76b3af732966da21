#pragma once
// Splits a range of xel text into tokens with their ranges.

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "document/document_cursor.hpp"
#include "xel/parse_error.hpp"
#include "xel/token.hpp"

namespace xel::tokenizer {

/// A token as the tokenizer reads it: its kind, the byte offsets of its
/// text in the document and a payload, copied as 16 plain bytes. Only the
/// tokenizer that read it gives its values (`Tokenizer::int_value` and so
/// on). The payload of a boolean is its value (0 or 1), of an int its value
/// when below 2^31 and otherwise `kWideInt` plus its index in the
/// tokenizer's int table, of a float its index in the float table; the
/// other kinds have none (an identifier or a string is its text).
struct RangedToken {
  static constexpr std::uint32_t kWideInt = std::uint32_t{1} << 31;

  token::TokenKind kind = token::TokenKind::Identifier;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint32_t payload = 0;
};
static_assert(sizeof(RangedToken) == 16 && std::is_trivially_copyable_v<RangedToken>);

/// Reads the tokens of exactly one range, lazily, one per `next` call.
///
/// An error is returned in place of a token and the tokenizer stays usable:
/// the next call continues behind the characters the failed token consumed
/// (the template tokenizer's brace search discards errors and goes on).
///
///     Tokenizer tokens(range);
///     while (auto item = tokens.next()) {
///       if (!*item) report(item->error()); else use(tokens.token(item->value()));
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

  // The parts of a token this tokenizer read.

  /// Where the token is written.
  document::DocumentRange range(const RangedToken& t) const { return range(t.start, t.end); }
  /// The token's text as written (an identifier's name).
  std::string_view text(const RangedToken& t) const {
    return text_.substr(t.start, t.end - t.start);
  }
  /// A string literal's value: the characters between its quotation marks.
  std::string_view string_value(const RangedToken& t) const {
    return text_.substr(t.start + 1, t.end - t.start - 2);
  }
  bool bool_value(const RangedToken& t) const { return t.payload != 0; }
  std::int64_t int_value(const RangedToken& t) const {
    if (t.payload < RangedToken::kWideInt) return t.payload;
    return wide_ints_[t.payload - RangedToken::kWideInt];
  }
  double float_value(const RangedToken& t) const { return floats_[t.payload]; }
  /// The token as a value of its own, as errors keep it.
  token::Token token(const RangedToken& t) const;

 private:
  /// The range [start, end) of the document; built only for what a token
  /// or an error keeps.
  document::DocumentRange range(std::uint64_t start, std::uint64_t end) const;
  /// The token of `kind` from `start` to the offset reached.
  RangedToken made(token::TokenKind kind, std::uint64_t start, std::uint32_t payload = 0) const {
    return {kind, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(offset_), payload};
  }
  /// Advances past every byte from `offset_` on that `test` holds for
  /// (all ASCII tests, so no multi-byte character is split).
  template <typename Test>
  void skip_bytes(Test test);

  ParseResult<RangedToken> string_literal(std::uint64_t start);
  RangedToken word(std::uint64_t start);
  ParseResult<RangedToken> number(std::uint64_t start);

  const document::DocumentInfo* source_ = nullptr;
  /// The document's text: the bytes scanned, read without a range per
  /// character.
  std::string_view text_;
  std::uint64_t offset_ = 0;
  std::uint64_t end_ = 0;
  /// The values of the ints of 2^31 and beyond and of the floats read so
  /// far, which do not fit a payload.
  std::vector<std::int64_t> wide_ints_;
  std::vector<double> floats_;
};

/// Whether `c` has the Unicode White_Space property.
bool is_white_space(char32_t c);

}  // namespace xel::tokenizer
