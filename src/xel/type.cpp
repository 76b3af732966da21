#include "xel/type.hpp"

#include <array>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "layout/layout.hpp"

namespace xel {

/// Where every `Type` points: one entry per distinct type. It only grows and
/// its entries never move, so handles stay valid. Lookups share the lock:
/// checks on several threads (language server, dev server) read together and
/// wait only while a new type is added.
class Type::Store {
 public:
  /// The five scalars and the element-less array: found without a lock.
  static constexpr std::size_t fixed_count = 6;

  Store()
      : fixed_{Node{String{}, 0}, Node{Bool{}, 1},        Node{Int{}, 2},
               Node{Float{}, 3},  Node{TrustedHTML{}, 4}, Node{Array{std::nullopt}, 5}} {}

  /// The only store; never destroyed, so threads still running at exit may
  /// use it.
  static Store& get() {
    static Store* store = new Store();
    return *store;
  }

  const Node* find_or_add(Kind kind) {
    if (kind.index() < fixed_count - 1) return &fixed_[kind.index()];
    const Array* array = std::get_if<Array>(&kind);
    if (array && !array->element) return &fixed_[fixed_count - 1];
    const std::size_t hash = hash_of(kind);
    {
      std::shared_lock lock(mutex_);
      if (const Node* found = find(kind, hash)) return found;
    }
    std::unique_lock lock(mutex_);
    if (const Node* found = find(kind, hash)) return found;
    nodes_.push_back(Node{std::move(kind), static_cast<std::uint32_t>(fixed_count + nodes_.size())});
    const Node* node = &nodes_.back();
    by_hash_[hash].push_back(node);
    return node;
  }

  /// The remembered answer of `is_subtype` for the pair `key`.
  std::optional<bool> subtype_answer(std::uint64_t key) const {
    std::shared_lock lock(subtype_mutex_);
    auto found = subtype_answers_.find(key);
    if (found == subtype_answers_.end()) return std::nullopt;
    return found->second;
  }

  void remember_subtype_answer(std::uint64_t key, bool answer) {
    std::unique_lock lock(subtype_mutex_);
    subtype_answers_.emplace(key, answer);
  }

 private:
  /// Parts are stored already, so a kind hashes by its field names and the
  /// ids of its parts.
  static std::size_t hash_of(const Kind& kind) {
    std::size_t hash = kind.index();
    auto mix = [&hash](std::size_t value) { hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2); };
    if (const Record* record = std::get_if<Record>(&kind)) {
      for (const auto& [name, type] : record->fields) {
        mix(std::hash<std::string>{}(name.text()));
        mix(type.id());
      }
    } else if (const Array* array = std::get_if<Array>(&kind)) {
      mix((*array->element)->id());
    }
    return hash;
  }

  const Node* find(const Kind& kind, std::size_t hash) const {
    auto bucket = by_hash_.find(hash);
    if (bucket == by_hash_.end()) return nullptr;
    for (const Node* node : bucket->second) {
      if (node->kind == kind) return node;
    }
    return nullptr;
  }

  const std::array<Node, fixed_count> fixed_;
  // Read and written only under `mutex_`.
  std::deque<Node> nodes_;
  std::unordered_map<std::size_t, std::vector<const Node*>> by_hash_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::uint64_t, bool> subtype_answers_;
  mutable std::shared_mutex subtype_mutex_;
};

bool operator==(const Type::Record& a, const Type::Record& b) { return a.fields == b.fields; }
bool operator==(const Type::Array& a, const Type::Array& b) { return a.element == b.element; }

const Type::Node* Type::find_or_add(Kind kind) { return Store::get().find_or_add(std::move(kind)); }

Type Type::array(Type element) { return Array{common::Box<Type>(std::move(element))}; }
Type Type::empty_array() { return Array{std::nullopt}; }
Type Type::record(std::map<PropertyName, Type> fields) { return Record{std::move(fields)}; }

bool Type::is_subtype(const Type& other) const {
  if (node_ == other.node_) return true;
  if (!is<Record>() && !is<Array>()) return index() == other.index();
  if (index() != other.index()) return false;
  const std::uint64_t key = (std::uint64_t{id()} << 32) | other.id();
  Store& store = Store::get();
  if (std::optional<bool> known = store.subtype_answer(key)) return *known;
  const bool answer = is_subtype_uncached(other);
  store.remember_subtype_answer(key, answer);
  return answer;
}

bool Type::is_subtype_uncached(const Type& other) const {
  if (const Record* self = get_if<Record>()) {
    const Record* expected = other.get_if<Record>();
    if (!expected) return false;
    for (const auto& [name, type] : expected->fields) {
      auto field = self->fields.find(name);
      if (field == self->fields.end() || !field->second.is_subtype(type)) return false;
    }
    return true;
  }
  if (const Array* self = get_if<Array>()) {
    const Array* expected = other.get_if<Array>();
    if (!expected) return false;
    if (!self->element) return true;
    if (!expected->element) return false;
    return (*self->element)->is_subtype(**expected->element);
  }
  return index() == other.index();
}

layout::Doc Type::to_doc() const {
  using namespace layout;
  return std::visit(
      [](const auto& kind) -> Doc {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, String>) {
          return text("String");
        } else if constexpr (std::is_same_v<K, Bool>) {
          return text("Bool");
        } else if constexpr (std::is_same_v<K, Int>) {
          return text("Int");
        } else if constexpr (std::is_same_v<K, Float>) {
          return text("Float");
        } else if constexpr (std::is_same_v<K, TrustedHTML>) {
          return text("TrustedHTML");
        } else if constexpr (std::is_same_v<K, Array>) {
          if (!kind.element) return text("Array");
          return concat(text("Array["), (*kind.element)->to_doc(), text("]"));
        } else {
          if (kind.fields.empty()) return text("Record[]");
          std::vector<Doc> fields;
          for (const auto& [name, type] : kind.fields) {
            fields.push_back(concat(text(name.text()), text(": "), type.to_doc()));
          }
          Doc body = concat(softline(), join(std::move(fields), concat(text(","), line())),
                            text_if_broken(","), softline());
          return concat(text("Record["), group(nest(2, std::move(body))), text("]"));
        }
      },
      kind());
}

std::string Type::to_string() const { return layout::render(to_doc(), type_display_width); }

}  // namespace xel
