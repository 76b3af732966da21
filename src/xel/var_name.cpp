/*
 * Checks a text against the shared name rule and words the failures. check_name returns the first
 * broken rule as an error value, or nullopt; VarName::create turns that into either the error or a
 * VarName holding its own copy of the text. The error keeps just its kind, and message() builds
 * the wording on demand from that kind and the subject's prefix.
 */
#include "xel/var_name.hpp"

#include "base/common.hpp"
#include "document/diagnostic.hpp"

namespace xel {

namespace detail {

template <typename Subject>
std::string InvalidNameError<Subject>::message() const {
  using K = document::DiagnosticKind;
  using document::diagnostic_message;
  const std::string_view subject = Subject::prefix;
  return std::visit(
      [&](const auto& kind) {
        using T = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<T, StartsWithDigit>) {
          return diagnostic_message<K::NameStartsWithDigit>(subject);
        } else if constexpr (std::is_same_v<T, StartsWithUnderscore>) {
          return diagnostic_message<K::NameStartsWithUnderscore>(subject);
        } else if constexpr (std::is_same_v<T, EndsWithUnderscore>) {
          return diagnostic_message<K::NameEndsWithUnderscore>(subject);
        } else if constexpr (std::is_same_v<T, ConsecutiveUnderscores>) {
          return diagnostic_message<K::NameConsecutiveUnderscores>(subject);
        } else if constexpr (std::is_same_v<T, NotSnakeCase>) {
          return diagnostic_message<K::NameNotSnakeCase>(subject, base::utf8(kind.character));
        } else if constexpr (std::is_same_v<T, InvalidCharacter>) {
          return diagnostic_message<K::NameInvalidCharacter>(subject, base::utf8(kind.character));
        } else {
          // A kind added to the variant without a branch above stops the build here instead of
          // being worded as an empty name.
          static_assert(std::is_same_v<T, Empty>);
          return diagnostic_message<K::NameEmpty>(subject);
        }
      },
      kind_);
}

template <typename Subject>
std::optional<InvalidNameError<Subject>> check_name(std::string_view text) {
  using Error = InvalidNameError<Subject>;
  // Must come first: front() and back() below are undefined on an empty view.
  if (text.empty()) return Error(typename Error::Empty{});
  if (text.front() == '_') return Error(typename Error::StartsWithUnderscore{});
  if (text.back() == '_') return Error(typename Error::EndsWithUnderscore{});
  // Because the end checks ran earlier, "a__" is reported as a trailing underscore, while "1__a"
  // is reported here and not for its digit.
  if (text.find("__") != std::string_view::npos) {
    return Error(typename Error::ConsecutiveUnderscores{});
  }
  auto is_lower = [](char32_t c) { return c >= U'a' && c <= U'z'; };
  auto is_upper = [](char32_t c) { return c >= U'A' && c <= U'Z'; };
  auto is_digit = [](char32_t c) { return c >= U'0' && c <= U'9'; };
  // Name texts normally come from validated UTF-8; a stray byte is reported
  // as U+FFFD rather than stopping.
  auto char_at = [&](std::size_t offset) {
    // The length of 1 lets the scan step past an undecodable byte; U+FFFD then fails the rule as
    // an InvalidCharacter.
    return base::try_decode_utf8(text, offset).value_or(base::DecodedChar{U'\uFFFD', 1});
  };
  const base::DecodedChar first = char_at(0);
  if (is_digit(first.code_point)) return Error(typename Error::StartsWithDigit{});
  for (std::size_t offset = 0; offset < text.size();) {
    const base::DecodedChar c = char_at(offset);
    if (is_upper(c.code_point)) return Error(typename Error::NotSnakeCase{c.code_point});
    // Scanning "a1-B" accepts 'a' and '1', then returns InvalidCharacter for '-' before 'B' is
    // seen.
    const bool allowed =
        is_lower(c.code_point) || (offset > 0 && (is_digit(c.code_point) || c.code_point == U'_'));
    if (!allowed) return Error(typename Error::InvalidCharacter{c.code_point});
    offset += c.length;
  }
  return std::nullopt;
}

// These match the extern template declarations in the header; a new subject needs its own pair, or
// its uses fail to link.
template class InvalidNameError<VarNameSubject>;
template class InvalidNameError<PropertyNameSubject>;
template std::optional<InvalidNameError<VarNameSubject>> check_name(std::string_view);
template std::optional<InvalidNameError<PropertyNameSubject>> check_name(std::string_view);

}  // namespace detail

base::Expected<VarName, InvalidVarNameError> VarName::create(std::string_view text) {
  if (auto error = detail::check_name<detail::VarNameSubject>(text)) return *error;
  return VarName(std::string(text));
}

}  // namespace xel
