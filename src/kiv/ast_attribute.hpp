#pragma once
// Attributes of definitions, component references and HTML elements in the
// syntax tree (the `ast` module's attribute types; kept apart so that the
// node types can hold them).

#include <map>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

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
/// name once.
template <typename E = xel::AnnotatedExpr>
using Attributes = std::map<document::StringSpan, Attribute<E>>;

}  // namespace kiv::ast
