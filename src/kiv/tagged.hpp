#pragma once
// Accessors shared by the front end's tagged variants (a std::variant of
// small structs held in a member `kind_`).

#include <cstddef>
#include <variant>

namespace kiv {

/// Base of a tagged-variant class D; D declares `friend TaggedAccess<D>` and
/// keeps its variant in `kind_`.
///
///     if (token.is<Token::Text>()) ...
///     if (const auto* tag = token.get_if<Token::OpeningTag>()) ...
template <typename D>
class TaggedAccess {
 public:
  /// The kind's position in the variant.
  std::size_t index() const { return self().kind_.index(); }
  template <typename K>
  bool is() const { return std::holds_alternative<K>(self().kind_); }
  template <typename K>
  const K* get_if() const { return std::get_if<K>(&self().kind_); }
  template <typename K>
  K* get_if() { return std::get_if<K>(&static_cast<D&>(*this).kind_); }
  /// The `range` field, for variants whose every kind has one or wraps an
  /// `error` that has a `range()` (an embedded expression's error).
  const auto& range() const {
    return std::visit(
        [](const auto& kind) -> const auto& {
          if constexpr (requires { kind.range; }) {
            return kind.range;
          } else {
            return kind.error.range();
          }
        },
        self().kind_);
  }

 private:
  const D& self() const { return static_cast<const D&>(*this); }
};

}  // namespace kiv
