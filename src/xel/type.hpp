#pragma once
// The types of xel values, the subtype test that decides assignability, and
// their display text.

#include <cstddef>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <variant>

#include "base/common.hpp"
#include "layout/layout.hpp"
#include "xel/property_name.hpp"

namespace xel {

/// The type of an xel value: seven kinds, in a fixed order (`index()` is the
/// kind's number). Types are values; copies are deep.
///
///     Type t = Type::array(Type::Int{});
///     t.is<Type::Array>();   // true
///     t.to_string();         // "Array[Int]"
class Type {
 public:
  struct String : common::Tag {};
  struct Bool : common::Tag {};
  struct Int : common::Tag {};
  struct Float : common::Tag {};
  /// A string of HTML written into the page without escaping.
  struct TrustedHTML : common::Tag {};
  /// Fields sorted by name.
  struct Record {
    std::map<PropertyName, Type> fields;
    friend bool operator==(const Record&, const Record&);
  };
  /// The element type; absent for the type of an empty array literal.
  struct Array {
    std::optional<common::Box<Type>> element;
    friend bool operator==(const Array&, const Array&);
  };

  using Kind = std::variant<String, Bool, Int, Float, TrustedHTML, Record, Array>;

  /// A type of kind `K` (one of the structs above).
  template <typename K>
    requires(!std::is_same_v<std::decay_t<K>, Type>)
  Type(K kind) : kind_(std::move(kind)) {}

  /// `Array[element]`.
  static Type array(Type element);
  /// `Array` without element type.
  static Type empty_array();
  /// A record of `fields`.
  static Type record(std::map<PropertyName, Type> fields);

  const Kind& kind() const { return kind_; }
  std::size_t index() const { return kind_.index(); }
  template <typename K>
  bool is() const { return std::holds_alternative<K>(kind_); }
  template <typename K>
  const K* get_if() const { return std::get_if<K>(&kind_); }

  /// Whether a value of this type may be used where `other` is expected:
  /// scalars only as themselves; records by width and depth; an array
  /// without element type fits every array type.
  bool is_subtype(const Type& other) const;

  /// The type as a layout document; a record is a group that breaks into one
  /// field per line, each followed by ",".
  layout::Doc to_doc() const;

  /// The display text: `to_doc` rendered at 60 columns.
  std::string to_string() const;

  friend bool operator==(const Type&, const Type&);
  friend std::ostream& operator<<(std::ostream& out, const Type& type) {
    return out << type.to_string();
  }

 private:
  Kind kind_;
};

/// Columns at which a type's display text is laid out.
inline constexpr std::size_t type_display_width = 60;

}  // namespace xel
