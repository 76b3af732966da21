#pragma once
// The template tokenizer: module text to a flat sequence of tokens (text,
// text expressions, opening and closing tags, comments, doctypes). It knows
// nothing of nesting or of what tags mean, and never stops at an error.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "document/document_cursor.hpp"
#include "kiv/parse_error.hpp"
#include "kiv/tagged.hpp"

namespace kiv::tokenizer {

/// The value of an attribute: the text between its quotes (never empty) or
/// the text between the braces of `{...}`.
class AttributeValue : public TaggedAccess<AttributeValue> {
 public:
  struct String {
    document::DocumentRange range;
  };
  struct Expression {
    document::DocumentRange range;
  };
  using Kind = std::variant<String, Expression>;

  template <typename K>
    requires(!std::is_same_v<std::remove_cvref_t<K>, AttributeValue> &&
             std::is_constructible_v<Kind, K>)
  AttributeValue(K&& kind) : kind_(std::forward<K>(kind)) {}

  const Kind& kind() const { return kind_; }

 private:
  friend TaggedAccess<AttributeValue>;
  Kind kind_;
};

/// One attribute of an opening tag.
struct Attribute {
  /// The name's characters.
  document::DocumentRange name;
  /// Absent for a bare attribute and for an empty quoted value.
  std::optional<AttributeValue> value;
  /// From the name to the closing quote or brace; the name alone without "=".
  document::DocumentRange range;
};

/// An opening tag's attributes keyed by name text, so they iterate in byte
/// order of the names; the written order follows from each `range`.
using Attributes = std::map<document::StringSpan, Attribute>;

/// Whether the content of an element of this name is raw text, read up to
/// its closing tag without looking for tags or expressions.
bool is_raw_text_element(std::string_view name);

/// One template token: six kinds, in this order.
class Token : public TaggedAccess<Token> {
 public:
  /// `<!doctype ...>`, from "<" to ">".
  struct Doctype {
    document::DocumentRange range;
  };
  /// `<!-- ... -->`, from "<" to ">".
  struct Comment {
    document::DocumentRange range;
  };
  /// `{...}` in text: `range` includes the braces, `expression()` is the
  /// text between them exactly.
  struct TextExpression {
    document::DocumentRange range;
    document::DocumentRange expression() const {
      return document::DocumentRange(range.source, range.start + 1, range.end - 1);
    }
  };
  /// `<name attr... {expr}>`; `expression` is the text between the braces
  /// of the last `{...}` among the attributes; `self_closing` when it ended
  /// with "/>".
  struct OpeningTag {
    document::DocumentRange tag_name;
    Attributes attributes;
    std::optional<document::DocumentRange> expression;
    bool self_closing = false;
    document::DocumentRange range;
  };
  /// `</name>`, from "<" to ">".
  struct ClosingTag {
    document::DocumentRange tag_name;
    document::DocumentRange range;
  };
  /// A run of text, or the whole content of a raw-text element.
  struct Text {
    document::DocumentRange range;
  };

  using Kind = std::variant<Doctype, Comment, TextExpression, OpeningTag, ClosingTag, Text>;

  /// Any kind converts to a token: `Token t = Token::Text{range};`.
  template <typename K>
    requires(!std::is_same_v<std::remove_cvref_t<K>, Token> && std::is_constructible_v<Kind, K>)
  Token(K&& kind) : kind_(std::forward<K>(kind)) {}

  const Kind& kind() const& { return kind_; }
  Kind& kind() & { return kind_; }
  Kind&& kind() && { return std::move(kind_); }

 private:
  friend TaggedAccess<Token>;
  Kind kind_;
};

/// What one step of the tokenizer hands out: a token, errors, or both.
struct Step {
  std::optional<Token> token;
  std::vector<parse_error::ParseError> errors;
};

/// One reading of a module text. Tokens and errors share the tokenizer's
/// document and outlive it.
///
///     Tokenizer tokenizer(text);
///     while (std::optional<Step> step = tokenizer.next()) ...
class Tokenizer {
 public:
  /// Builds the document of `text` and starts at its first character.
  explicit Tokenizer(std::string text);
  /// Starts at the first character of an existing document.
  explicit Tokenizer(document::DocumentInfoPtr document);

  /// One step: nothing only when no character is left (and ever after).
  std::optional<Step> next();

  /// The document every range points into.
  const document::DocumentInfoPtr& document() const { return source_; }

 private:
  std::optional<Token> parse_text();
  std::optional<Token> parse_tag();
  std::optional<Token> parse_markup_declaration(std::uint64_t lt);
  std::optional<Token> parse_comment(std::uint64_t lt);
  std::optional<Token> parse_closing_tag(std::uint64_t lt);
  std::optional<Token> parse_opening_tag(std::uint64_t lt);
  std::optional<Attribute> parse_attribute();
  /// At a "{": the expression range and the whole range, or nothing after
  /// reporting why.
  std::optional<std::pair<document::DocumentRange, document::DocumentRange>> parse_expression();
  void skip_whitespace();
  /// The offset of the first character at or after `at` that is not white space.
  std::uint64_t whitespace_end(std::uint64_t at) const;
  std::optional<document::DocumentRange> read_raw_text(const document::DocumentRange& tag_name);
  bool at_raw_text_end(std::string_view tag_name) const;

  /// Offset of the "}" that closes an expression whose text begins at
  /// `start`, counting braces as xel tokens; nothing when none does.
  std::optional<std::uint64_t> find_closing_brace(std::uint64_t start);

  /// The character at the cursor, without taking it; nothing at the end.
  std::optional<char32_t> peek() const;
  /// Takes the character at the cursor (which must exist).
  void advance();
  /// Takes the character at the cursor when it is `c`.
  bool advance_if(char32_t c);
  /// Takes the character at the cursor, stopping with `message` and the
  /// character found unless it passes `test`.
  void expect(bool (*test)(char32_t), const char* message);
  document::DocumentRange range(std::uint64_t start, std::uint64_t end) const;
  std::uint64_t collect_name();
  void report(parse_error::ParseError error) { errors_.push_back(std::move(error)); }

  document::DocumentInfoPtr source_;
  std::string_view text_;
  std::uint64_t offset_ = 0;
  std::vector<parse_error::ParseError> errors_;
  std::optional<document::DocumentRange> raw_text_tag_name_;

  /// What failed brace searches learned, so that no stretch of text is
  /// searched again for each unmatched "{": at each offset where an earlier
  /// failed search's xel tokenizer stood between two items, the lowest brace
  /// depth, relative to that point, that the rest of the text reaches (0 or
  /// below); kNotSeen elsewhere. The xel tokenizer's items from a point on
  /// depend only on that point, so a later search that stands at such an
  /// offset with depth d > 0 succeeds exactly when d + value <= 0.
  static constexpr std::int32_t kNotSeen = 1;
  std::vector<std::int32_t> failed_search_low_;
  /// The current brace search's steps: where it stood before each item and
  /// the item's brace change. Kept between searches for its storage only.
  std::vector<std::pair<std::uint64_t, std::int32_t>> search_path_;
};

}  // namespace kiv::tokenizer
