/*
 * Cuts template text into tokens one step at a time and carries on after malformed input. Each
 * call of next() picks a reader by the character at the cursor; the readers move the shared byte
 * offset forward and report errors, which next() hands out with the token or alone. The opening
 * tag of a raw text element leaves its name behind, so that the following call takes the content
 * unparsed. Searches for a closing brace share a record of earlier failures.
 */
#include "kiv/tokenizer.hpp"

#include <algorithm>

#include "base/common.hpp"
#include "base/error.hpp"
#include "xel/tokenizer.hpp"

namespace kiv::tokenizer {
namespace {

using document::DocumentRange;
using parse_error::ParseError;

bool is_ascii_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_name_char(char32_t c) { return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '-'; }

}  // namespace

// The comparison is case-sensitive, so "SCRIPT" is tokenized like an ordinary element.
bool is_raw_text_element(std::string_view name) {
  return name == "script" || name == "style" || name == "kiv-x-raw";
}

Tokenizer::Tokenizer(std::string text)
    : Tokenizer(document::DocumentInfo::create(std::move(text))) {}

// The text is taken from source_, so source_ has to be declared before text_ in the class: members
// are initialised in declaration order.
Tokenizer::Tokenizer(document::DocumentInfoPtr document)
    : source_(std::move(document)), text_(source_->text()) {}

std::optional<Step> Tokenizer::next() {
  std::optional<Token> token;
  // The exchange clears the name, so raw text is tried once, right after its opening tag. If the
  // content is empty, the same call goes on to read the closing tag as usual.
  if (std::optional<DocumentRange> tag_name = std::exchange(raw_text_tag_name_, std::nullopt)) {
    if (std::optional<DocumentRange> content = read_raw_text(*tag_name)) {
      token = Token::Text{std::move(*content)};
    }
  }
  if (!token) {
    if (std::optional<char32_t> c = peek()) {
      if (*c == '<') {
        token = parse_tag();
      } else if (*c == '{') {
        if (auto expression = parse_expression()) {
          token = Token::TextExpression{expression->second};
        }
      } else {
        token = parse_text();
      }
    }
  }
  std::vector<ParseError> errors = std::move(errors_);
  errors_.clear();
  // Only the end of the text gives nullopt; a failed read gives a step with errors and no token.
  // In "<1" the first step reports the "<", the second returns the text "1". This works because
  // every reader that fails has reported something and consumed at least one character.
  if (!token && errors.empty()) return std::nullopt;
  return Step{std::move(token), std::move(errors)};
}

// --- Reading characters ----------------------------------------------------

std::optional<char32_t> Tokenizer::peek() const {
  if (offset_ >= text_.size()) return std::nullopt;
  const auto byte = static_cast<unsigned char>(text_[offset_]);
  if (byte < 0x80) return byte;
  return base::decode_utf8(text_, offset_).code_point;
}

// Steps over one whole character. The cursor must not be at the end, since the byte there is read
// unchecked.
void Tokenizer::advance() {
  const auto byte = static_cast<unsigned char>(text_[offset_]);
  offset_ += byte < 0x80 ? 1 : base::decode_utf8(text_, offset_).length;
}

bool Tokenizer::advance_if(char32_t c) {
  // At the end of the text peek() is empty and equals no character, so no separate bounds check is
  // needed.
  if (peek() != c) return false;
  advance();
  return true;
}

// For characters the caller has already established. A mismatch is a mistake in the tokenizer, not
// in the template, so it does not become a parse error.
void Tokenizer::expect(bool (*test)(char32_t), const char* message) {
  std::optional<char32_t> c = peek();
  if (!c || !test(*c)) {
    std::string found = "the end of the text";
    if (c) {
      found = "'";
      base::append_utf8(found, *c);
      found += "'";
    }
    base::broken_invariant(message + found);
  }
  advance();
}

DocumentRange Tokenizer::range(std::uint64_t start, std::uint64_t end) const {
  return DocumentRange(source_, start, end);
}

// Returns the first offset at or after `at` that is not white space, without moving the cursor, so
// lookahead can use it too. White space is what the expression tokenizer takes it to be.
std::uint64_t Tokenizer::whitespace_end(std::uint64_t at) const {
  while (at < text_.size()) {
    const base::DecodedChar c = base::decode_utf8(text_, at);
    if (!xel::tokenizer::is_white_space(c.code_point)) break;
    at += c.length;
  }
  return at;
}

void Tokenizer::skip_whitespace() { offset_ = whitespace_end(offset_); }

// The name characters after a name's first letter, which the caller took.
std::uint64_t Tokenizer::collect_name() {
  // Bytes of non-ASCII characters fail the test, so a name ends before such a character and never
  // inside it.
  while (offset_ < text_.size() && is_name_char(static_cast<unsigned char>(text_[offset_]))) {
    ++offset_;
  }
  return offset_;
}

// --- One step's operations ---------------------------------------------------

std::optional<Token> Tokenizer::parse_text() {
  const std::uint64_t start = offset_;
  if (!peek()) base::broken_invariant("Expected an initial char in parse_text but got the end of the text");
  advance();
  // "<" and "{" are ASCII, so a byte search never stops inside a character.
  const std::size_t stop = text_.find_first_of("<{", offset_);
  // Without a further "<" or "{" the text runs to the end.
  offset_ = stop == std::string_view::npos ? text_.size() : stop;
  return Token::Text{range(start, offset_)};
}

std::optional<Token> Tokenizer::parse_tag() {
  const std::uint64_t lt = offset_;
  expect([](char32_t c) { return c == '<'; }, "Expected '<' in parse_tag but got ");
  std::optional<char32_t> c = peek();
  if (c == '!') return parse_markup_declaration(lt);
  if (c == '/') return parse_closing_tag(lt);
  if (c && is_ascii_letter(*c)) return parse_opening_tag(lt);
  // Only the "<" is consumed, so "a < b" gives the text "a ", an error, and then the text " b".
  report(ParseError::UnterminatedTagStart{range(lt, lt + 1)});
  return std::nullopt;
}

std::optional<Token> Tokenizer::parse_markup_declaration(std::uint64_t lt) {
  expect([](char32_t c) { return c == '!'; }, "Expected '!' in parse_markup_declaration but got ");
  const DocumentRange declaration_start = range(lt, offset_);
  std::optional<char32_t> c = peek();
  if (c == 'd' || c == 'D') {
    // Seven characters, lower-cased, must spell "doctype". A non-ASCII
    // character never lower-cases into one of its letters, so comparing
    // bytes with ASCII case folding gives the same answer.
    std::string_view word = text_.substr(offset_, 7);
    const bool is_doctype =
        word.size() == 7 && std::equal(word.begin(), word.end(), "doctype", [](char a, char b) {
          return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
        });
    // The cursor stays behind "<!", so what follows is read again as ordinary content.
    if (!is_doctype) {
      report(ParseError::InvalidMarkupDeclaration{declaration_start});
      return std::nullopt;
    }
    const std::size_t gt = text_.find('>', offset_);
    // With no ">" anywhere ahead, the rest of the text is given up.
    if (gt == std::string_view::npos) {
      offset_ = text_.size();
      report(ParseError::InvalidMarkupDeclaration{declaration_start});
      return std::nullopt;
    }
    offset_ = gt + 1;
    return Token::Doctype{range(lt, offset_)};
  }
  if (c == '-') return parse_comment(lt);
  report(ParseError::InvalidMarkupDeclaration{declaration_start});
  return std::nullopt;
}

std::optional<Token> Tokenizer::parse_comment(std::uint64_t lt) {
  expect([](char32_t c) { return c == '-'; }, "Expected '-' in parse_comment but got ");
  if (!advance_if('-')) {
    report(ParseError::InvalidMarkupDeclaration{range(lt, offset_)});
    return std::nullopt;
  }
  const DocumentRange opening = range(lt, offset_);
  // Bytes of multi-byte characters are neither "-" nor ">", so they reset the
  // count just as the characters would.
  int dashes = 0;
  while (offset_ < text_.size()) {
    const char c = text_[offset_++];
    if (c == '-') {
      ++dashes;
    } else if (c == '>' && dashes >= 2) {
      // The dashes of the opening do not count: "<!-->" leaves the comment open, while "<!---->"
      // ends it. More than two dashes before the ">" also end it.
      return Token::Comment{range(lt, offset_)};
    } else {
      dashes = 0;
    }
  }
  // The search has consumed the rest of the text, so the error points at the opening "<!--"
  // instead.
  report(ParseError::UnterminatedComment{opening});
  return std::nullopt;
}

std::optional<Token> Tokenizer::parse_closing_tag(std::uint64_t lt) {
  expect([](char32_t c) { return c == '/'; }, "Expected '/' in parse_closing_tag but got ");
  const DocumentRange slash_end = range(lt, offset_);
  // White space is allowed on both sides of the name, as in "</ div >", but nothing else may stand
  // before the ">".
  skip_whitespace();
  std::optional<char32_t> c = peek();
  if (!c || !is_ascii_letter(*c)) {
    report(ParseError::UnterminatedClosingTag{slash_end});
    return std::nullopt;
  }
  const std::uint64_t name_start = offset_;
  advance();
  DocumentRange tag_name = range(name_start, collect_name());
  skip_whitespace();
  if (!advance_if('>')) {
    report(ParseError::UnterminatedClosingTag{std::move(tag_name)});
    return std::nullopt;
  }
  return Token::ClosingTag{std::move(tag_name), range(lt, offset_)};
}

std::optional<Token> Tokenizer::parse_opening_tag(std::uint64_t lt) {
  const std::uint64_t name_start = offset_;
  expect(is_ascii_letter, "Expected [a-zA-Z] in parse_opening_tag but got ");
  DocumentRange tag_name = range(name_start, collect_name());
  Attributes attributes;
  std::optional<DocumentRange> expression;
  // Every pass consumes something or leaves the loop, so it ends even on malformed input. Errors
  // inside the tag are reported and reading goes on with the next attribute.
  while (true) {
    skip_whitespace();
    std::optional<char32_t> c = peek();
    if (c == '{') {
      // With several expressions in one tag the last valid one is kept; a failed one does not
      // erase an earlier one.
      if (auto found = parse_expression()) expression = std::move(found->first);
    } else if (c && is_ascii_letter(*c)) {
      if (std::optional<Attribute> attribute = parse_attribute()) {
        document::StringSpan key(attribute->name);
        // The first attribute of a name wins; later ones are reported and dropped.
        if (attributes.contains(key)) {
          report(ParseError::DuplicateAttribute{key, attribute->name});
        } else {
          attributes.emplace(std::move(key), std::move(*attribute));
        }
      }
    } else {
      break;
    }
  }
  skip_whitespace();
  const bool self_closing = advance_if('/');
  // The ">" must follow the "/" directly, so "/ >" does not finish the tag.
  if (!advance_if('>')) {
    report(ParseError::UnterminatedOpeningTag{std::move(tag_name)});
    return std::nullopt;
  }
  // Set only once the tag is complete; after a broken tag the content is tokenized normally. The
  // name is copied because the token below still needs it.
  if (is_raw_text_element(tag_name.as_str())) raw_text_tag_name_ = tag_name;
  return Token::OpeningTag{std::move(tag_name), std::move(attributes), std::move(expression),
                           self_closing, range(lt, offset_)};
}

std::optional<Attribute> Tokenizer::parse_attribute() {
  const std::uint64_t name_start = offset_;
  expect(is_ascii_letter, "Expected [a-zA-Z] in parse_attribute but got ");
  DocumentRange name = range(name_start, collect_name());
  skip_whitespace();
  // An attribute without "=" has no value, and its range is the name alone, without the white
  // space skipped after it.
  if (!advance_if('=')) return Attribute{name, std::nullopt, name};
  const std::uint64_t equals_end = offset_;
  skip_whitespace();
  std::optional<char32_t> c = peek();
  if (c == '"' || c == '\'') {
    const std::uint64_t quote = offset_;
    advance();
    const std::size_t closing = text_.find(static_cast<char>(*c), offset_);
    // An unclosed quote uses up the rest of the text, and the error marks the opening quote.
    if (closing == std::string_view::npos) {
      offset_ = text_.size();
      report(ParseError::UnmatchedCharacter{*c, range(quote, quote + 1)});
      return std::nullopt;
    }
    std::optional<AttributeValue> value;
    // Empty quotes give no value, as if the "=" were absent; only the attribute's range shows the
    // difference.
    if (closing > offset_) value = AttributeValue::String{range(offset_, closing)};
    offset_ = closing + 1;
    return Attribute{std::move(name), std::move(value), range(name_start, offset_)};
  }
  if (c == '{') {
    auto found = parse_expression();
    if (!found) return std::nullopt;
    // The value holds the text between the braces, while the attribute's range includes the
    // closing brace: for "a={b}" at offset 0 these are 3 to 4 and 0 to 5.
    return Attribute{std::move(name), AttributeValue::Expression{std::move(found->first)},
                     range(name_start, found->second.end)};
  }
  // Unquoted values are not accepted. The cursor stays on the offending character, so in "<p a=b>"
  // the "a=" is reported and "b" is then read as an attribute of its own.
  report(ParseError::ExpectedAttributeValue{range(name_start, equals_end)});
  return std::nullopt;
}

// Returns two ranges, first the text between the braces and then the same with the braces. The
// cursor ends behind the closing brace.
std::optional<std::pair<DocumentRange, DocumentRange>> Tokenizer::parse_expression() {
  const std::uint64_t left = offset_;
  expect([](char32_t c) { return c == '{'; }, "Expected '{' in parse_expression but got ");
  std::optional<std::uint64_t> right = find_closing_brace(offset_);
  // Only the "{" has been consumed here, so the characters after it are tokenized as if it were
  // not there.
  if (!right) {
    report(ParseError::UnmatchedCharacter{U'{', range(left, left + 1)});
    return std::nullopt;
  }
  DocumentRange expression = range(offset_, *right);
  offset_ = *right;
  expect([](char32_t c) { return c == '}'; }, "Expected '}' in parse_expression but got ");
  // Only "{}" counts as empty here; "{ }" passes with its space as the expression.
  if (expression.start == expression.end) {
    report(ParseError::EmptyExpression{range(left, offset_)});
    return std::nullopt;
  }
  return std::pair{std::move(expression), range(left, offset_)};
}

std::optional<std::uint64_t> Tokenizer::find_closing_brace(std::uint64_t start) {
  // Outside string literals every brace byte is a brace token of its own
  // and no other token holds one, and a quote always opens a string that
  // ends at the next quote (strings have no escapes), so most expressions
  // need no tokenizer: count bytes up to the match, stepping over strings.
  // A failed search is left to the tokenizer (and to what earlier failures
  // recorded, so unmatched braces never rescan the text).
  if (failed_search_low_.empty()) {
    // The opening brace is already consumed, hence 1. For the remaining text `{a: "}"}}` the depth
    // goes to 2, the string is skipped, and the two last braces bring it to 1 and then 0, where
    // the offset is returned.
    std::int64_t depth = 1;
    for (std::uint64_t i = start; i < text_.size(); ++i) {
      const char c = text_[i];
      if (c == '"') {
        const std::size_t closing = text_.find('"', i + 1);
        if (closing == std::string_view::npos) break;
        i = closing;
      } else if (c == '{') {
        ++depth;
      } else if (c == '}' && --depth == 0) {
        return i;
      }
    }
  }
  xel::tokenizer::Tokenizer tokens(range(start, text_.size()));
  std::vector<std::pair<std::uint64_t, std::int32_t>>& path = search_path_;
  path.clear();
  std::int64_t depth = 1;
  std::uint64_t at = start;
  bool success_ahead = false;
  std::int32_t low_after_path = 0;  // at the end of the text nothing is left
  while (true) {
    // The recorded value is how far the depth can still fall from this point, as zero or a
    // negative number. If adding it to the current depth leaves more than 0, the brace can never
    // be closed and the search stops early. Otherwise a match is certain, and the record need not
    // be consulted again.
    if (!success_ahead && !failed_search_low_.empty() && failed_search_low_[at] != kNotSeen) {
      // From here on this search reads what an earlier failed one read.
      if (depth + failed_search_low_[at] > 0) {
        low_after_path = failed_search_low_[at];
        break;
      }
      success_ahead = true;
    }
    auto item = tokens.next();
    if (!item) break;
    std::int32_t delta = 0;
    // A token the expression tokenizer rejects leaves the depth unchanged, and the search
    // continues past it.
    if (item->ok()) {
      if (item->value().kind == xel::token::TokenKind::LeftBrace) delta = 1;
      if (item->value().kind == xel::token::TokenKind::RightBrace) delta = -1;
    }
    depth += delta;
    if (depth == 0) return item->value().start;
    // The offset stored is the one before the token, so that its delta belongs to what lies ahead
    // of that point.
    path.emplace_back(at, delta);
    at = tokens.offset();
  }
  // Failed: remember, for every point of this search, the lowest relative
  // depth that the rest of the text reaches from there.
  if (failed_search_low_.empty()) failed_search_low_.assign(text_.size() + 1, kNotSeen);
  std::int32_t low = low_after_path;
  failed_search_low_[at] = low;
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    // The minimum with 0 stands for reading nothing further. In "{{ }" the first search fails and
    // records -1 for the point after the inner "{" and 0 for the point before it. The second
    // search starts at the former with depth 1, and 1 - 1 is 0, so it knows that its brace closes.
    low = std::min<std::int32_t>(0, it->second + low);
    failed_search_low_[it->first] = low;
  }
  return std::nullopt;
}

// --- Raw text ----------------------------------------------------------------

std::optional<DocumentRange> Tokenizer::read_raw_text(const DocumentRange& tag_name) {
  const std::uint64_t start = offset_;
  const std::string_view name = tag_name.as_str();
  while (true) {
    const std::size_t lt = text_.find('<', offset_);
    // Without a matching closing tag the content is everything up to the end of the text.
    if (lt == std::string_view::npos) {
      offset_ = text_.size();
      break;
    }
    offset_ = lt;
    if (at_raw_text_end(name)) break;
    // This "<" belongs to the content, so the search resumes behind it.
    ++offset_;
  }
  // Empty content gives no token, so that next() never returns an empty text.
  if (offset_ == start) return std::nullopt;
  return range(start, offset_);
}

// Accepts the same white space as parse_closing_tag, so the tag that ends raw text is then read as
// a closing tag. The name must match exactly, including case: for "script", "</ script >" ends the
// content, while "</scripts>" and "</Script>" are part of it.
bool Tokenizer::at_raw_text_end(std::string_view tag_name) const {
  // Looks ahead on its own offset; the cursor does not move.
  if (text_.substr(offset_, 2) != "</") return false;
  std::uint64_t at = whitespace_end(offset_ + 2);
  // The offset is at most the text's size here, which substr accepts, giving an empty view that
  // matches no tag name.
  if (text_.substr(at, tag_name.size()) != tag_name) return false;
  at = whitespace_end(at + tag_name.size());
  return at < text_.size() && text_[at] == '>';
}

}  // namespace kiv::tokenizer
