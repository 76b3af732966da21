#pragma once
// Attributes of definitions, component references and HTML elements in the
// syntax tree (the `ast` module's attribute types; kept apart so that the
// node types can hold them).

#include <algorithm>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "document/document_cursor.hpp"
#include "kiv/tagged.hpp"
#include "xel/expr.hpp"

namespace kiv::ast {

/// An attribute's value: the text between its quotes, as written, or the
/// expression written between braces. E is the expression type.
template <typename E = xel::AnnotatedExpr>
class AttributeValue : public TaggedAccess<AttributeValue<E>> {
 public:
  struct String {
    document::DocumentRange range;
  };
  struct Expression {
    E expression;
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

/// One attribute of a definition, reference or element.
template <typename E = xel::AnnotatedExpr>
struct Attribute {
  /// The name's characters.
  document::DocumentRange name;
  /// Absent for a bare attribute (and an empty quoted value).
  std::optional<AttributeValue<E>> value;
  /// From the name to the closing quote or brace.
  document::DocumentRange range;
};

/// Attributes keyed by name text: iterated in byte order of the names, each
/// name once. Entries are `(name, attribute)` pairs, as a map's are, kept
/// in one sorted array: a tag has few attributes, and a tree node for each
/// cost more than the attribute.
template <typename E = xel::AnnotatedExpr>
class Attributes {
 public:
  using key_type = document::StringSpan;
  using mapped_type = Attribute<E>;
  using value_type = std::pair<key_type, mapped_type>;
  using const_iterator = typename std::vector<value_type>::const_iterator;
  using iterator = const_iterator;

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void reserve(std::size_t count) { entries_.reserve(count); }

  /// The entry of `key`, or `end()`.
  const_iterator find(const key_type& key) const {
    const_iterator found = lower_bound(key);
    return found != end() && found->first == key ? found : end();
  }
  bool contains(const key_type& key) const { return find(key) != end(); }

  /// Adds `attribute` under `key` unless the name is there already, as
  /// `std::map::emplace` does; names given in order are appended.
  std::pair<const_iterator, bool> emplace(key_type key, mapped_type attribute) {
    const_iterator at = lower_bound(key);
    if (at != end() && at->first == key) return {at, false};
    auto placed = entries_.emplace(entries_.begin() + (at - begin()), std::move(key), std::move(attribute));
    return {placed, true};
  }

 private:
  const_iterator lower_bound(const key_type& key) const {
    if (entries_.empty() || entries_.back().first < key) return end();
    return std::lower_bound(begin(), end(), key,
                            [](const value_type& entry, const key_type& k) { return entry.first < k; });
  }

  std::vector<value_type> entries_;
};

}  // namespace kiv::ast
