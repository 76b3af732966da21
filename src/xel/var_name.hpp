#pragma once
// Validated variable names, and the name rule shared with record field names:
// lowercase ASCII letters, digits and single inner underscores, not starting
// with a digit.

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/common.hpp"
#include "base/error.hpp"

namespace xel {

namespace detail {

/// Why a text is not a valid name; `Subject` supplies the message prefix
/// ("Variable name" or "Property name"), making each use a type of its own.
/// The kinds, in order:
///
///     auto error = VarName::create("Name").error();
///     error.is<InvalidVarNameError::NotSnakeCase>();  // character U'N'
///     error.message();  // "Variable name must be lowercase (found uppercase: 'N')"
template <typename Subject>
class InvalidNameError {
 public:
  struct StartsWithDigit : base::Tag {};
  struct StartsWithUnderscore : base::Tag {};
  struct EndsWithUnderscore : base::Tag {};
  struct ConsecutiveUnderscores : base::Tag {};
  /// An uppercase ASCII letter.
  struct NotSnakeCase {
    char32_t character;
    friend bool operator==(const NotSnakeCase&, const NotSnakeCase&) = default;
  };
  /// Any other character outside the rule, non-ASCII ones included.
  struct InvalidCharacter {
    char32_t character;
    friend bool operator==(const InvalidCharacter&, const InvalidCharacter&) = default;
  };
  struct Empty : base::Tag {};

  using Kind = std::variant<StartsWithDigit, StartsWithUnderscore, EndsWithUnderscore,
                            ConsecutiveUnderscores, NotSnakeCase, InvalidCharacter, Empty>;

  /// An error of kind `K` (one of the structs above).
  template <typename K>
    requires(!std::is_same_v<std::decay_t<K>, InvalidNameError>)
  InvalidNameError(K kind) : kind_(std::move(kind)) {}

  const Kind& kind() const { return kind_; }
  std::size_t index() const { return kind_.index(); }
  template <typename K>
  bool is() const { return std::holds_alternative<K>(kind_); }
  template <typename K>
  const K* get_if() const { return std::get_if<K>(&kind_); }

  /// The display text, e.g. "Variable name cannot be empty".
  std::string message() const;

  friend bool operator==(const InvalidNameError&, const InvalidNameError&) = default;
  friend std::ostream& operator<<(std::ostream& out, const InvalidNameError& e) {
    return out << e.message();
  }

 private:
  Kind kind_;
};

struct VarNameSubject {
  static constexpr std::string_view prefix = "Variable name";
};
struct PropertyNameSubject {
  static constexpr std::string_view prefix = "Property name";
};

extern template class InvalidNameError<VarNameSubject>;
extern template class InvalidNameError<PropertyNameSubject>;

/// The first check that `text` fails, in the fixed order: empty, leading
/// underscore, trailing underscore, doubled underscore, leading digit, then
/// each character from the left.
template <typename Subject>
std::optional<InvalidNameError<Subject>> check_name(std::string_view text);

extern template std::optional<InvalidNameError<VarNameSubject>> check_name(std::string_view);
extern template std::optional<InvalidNameError<PropertyNameSubject>> check_name(
    std::string_view);

}  // namespace detail

/// Why a text is not a valid variable name.
using InvalidVarNameError = detail::InvalidNameError<detail::VarNameSubject>;

/// The name of a variable: a component parameter, a loop variable, a
/// variable read in an expression. Only made through `create`.
class VarName {
 public:
  /// The name, or the first rule that `text` breaks.
  static base::Expected<VarName, InvalidVarNameError> create(std::string_view text);

  const std::string& text() const { return text_; }

  friend bool operator==(const VarName&, const VarName&) = default;
  friend std::strong_ordering operator<=>(const VarName& a, const VarName& b) {
    return a.text_.compare(b.text_) <=> 0;
  }
  /// Displays as its text.
  friend std::ostream& operator<<(std::ostream& out, const VarName& name) {
    return out << name.text_;
  }

 private:
  explicit VarName(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace xel

template <>
struct std::hash<xel::VarName> {
  std::size_t operator()(const xel::VarName& name) const noexcept {
    return std::hash<std::string>()(name.text());
  }
};
