#pragma once
// The types of xel values, the subtype test that decides assignability, and
// their display text. Each distinct type is stored once and shared.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <variant>

#include "base/common.hpp"
#include "xel/property_name.hpp"

// Only the display code needs the layout printer; the many files that use
// types do not, so they are spared rebuilding when it changes.
namespace layout {
class Doc;
}  // namespace layout

namespace xel {

/// The type of an xel value: seven kinds, in a fixed order (`index()` is the
/// kind's number). A `Type` is a small counted handle to a type stored once:
/// records and arrays are hash-consed, so equal types share one entry while
/// any handle to it lives, copies are a pointer copy and `==` compares
/// handles. An entry is immutable and freed with its last handle, so what a
/// program, page or editor session drops is given back, whichever thread
/// made it; the scalars and the element-less array are never freed.
///
///     Type t = Type::array(Type::Int{});
///     t.is<Type::Array>();   // true
///     t.to_string();         // "Array[Int]"
class Type {
 public:
  struct String : base::Tag {};
  struct Bool : base::Tag {};
  struct Int : base::Tag {};
  struct Float : base::Tag {};
  /// A string of HTML written into the page without escaping.
  struct TrustedHTML : base::Tag {};
  /// Fields sorted by name.
  struct Record {
    std::map<PropertyName, Type> fields;
    friend bool operator==(const Record&, const Record&);
  };
  /// The element type; absent for the type of an empty array literal.
  struct Array {
    std::optional<base::Box<Type>> element;
    friend bool operator==(const Array&, const Array&);
  };

  using Kind = std::variant<String, Bool, Int, Float, TrustedHTML, Record, Array>;

  /// A type of kind `K` (one of the structs above).
  template <typename K>
    requires(!std::is_same_v<std::decay_t<K>, Type>)
  Type(K kind) : node_(find_or_add(Kind(std::move(kind)))) {}

  Type(const Type& other) noexcept : node_(other.node_) { acquire(node_); }
  Type(Type&& other) noexcept : node_(other.node_) { other.node_ = moved_from(); }
  // `other` may be a part of the entry this handle lets go (`t = element
  // of t`): it is read before that entry can be freed.
  Type& operator=(const Type& other) noexcept {
    const Node* taken = other.node_;
    acquire(taken);
    release(node_);
    node_ = taken;
    return *this;
  }
  Type& operator=(Type&& other) noexcept {
    if (this != &other) {
      const Node* taken = other.node_;
      other.node_ = moved_from();
      release(node_);
      node_ = taken;
    }
    return *this;
  }
  ~Type() { release(node_); }

  /// `Array[element]`.
  static Type array(Type element);
  /// `Array` without element type.
  static Type empty_array();
  /// A record of `fields`.
  static Type record(std::map<PropertyName, Type> fields);

  const Kind& kind() const;
  std::size_t index() const { return kind().index(); }
  template <typename K>
  bool is() const { return std::holds_alternative<K>(kind()); }
  /// The kind's fields, or null; they live as long as this type.
  template <typename K>
  const K* get_if() const { return std::get_if<K>(&kind()); }

  /// The type's number in the store: equal types have equal ids, and a
  /// number is never given to another type, even after its type is freed.
  std::uint64_t id() const;

  /// Whether a value of this type may be used where `other` is expected:
  /// scalars only as themselves; records by width and depth; an array
  /// without element type fits every array type. Answers for records and
  /// arrays are remembered per pair.
  bool is_subtype(const Type& other) const;

  /// The type as a layout document; a record is a group that breaks into one
  /// field per line, each followed by ",".
  layout::Doc to_doc() const;

  /// The display text: `to_doc` rendered at 60 columns.
  std::string to_string() const;

  friend bool operator==(const Type& a, const Type& b) { return a.node_ == b.node_; }
  friend std::ostream& operator<<(std::ostream& out, const Type& type) {
    return out << type.to_string();
  }

 private:
  struct Node;
  class Store;
  /// The stored entry equal to `kind`, added if there is none yet; the
  /// reference it holds is the caller's.
  static const Node* find_or_add(Kind kind);
  static void acquire(const Node* node) noexcept;
  static void release(const Node* node) noexcept;
  /// The entry a moved-from handle is left on: `String`, which holds no
  /// reference.
  static const Node* moved_from() noexcept;
  /// Frees an entry whose last handle is gone.
  static void drop(const Node* node) noexcept;
  bool is_subtype_uncached(const Type& other) const;

  const Node* node_;
};

/// A stored type: its kind, its number in the store and how many handles
/// point to it. Fixed entries (the scalars and the element-less array) are
/// not counted.
struct Type::Node {
  Node(Kind kind, std::uint64_t id, std::size_t hash, bool fixed)
      : kind(std::move(kind)), id(id), hash(hash), fixed(fixed) {}
  Kind kind;
  std::uint64_t id;
  std::size_t hash;
  bool fixed;
  /// Once it has fallen to zero the entry is being freed: nothing takes it
  /// up again. On a cache line of its own: every module of a project may
  /// hold the same record type, and checks on several threads counting it
  /// would otherwise stall every read of its kind.
  alignas(64) mutable std::atomic<std::uint32_t> references{1};
};

inline const Type::Kind& Type::kind() const { return node_->kind; }
inline std::uint64_t Type::id() const { return node_->id; }

inline void Type::acquire(const Node* node) noexcept {
  if (!node->fixed) node->references.fetch_add(1, std::memory_order_relaxed);
}

inline void Type::release(const Node* node) noexcept {
  if (!node->fixed && node->references.fetch_sub(1, std::memory_order_acq_rel) == 1) drop(node);
}

/// Columns at which a type's display text is laid out.
inline constexpr std::size_t type_display_width = 60;

}  // namespace xel
