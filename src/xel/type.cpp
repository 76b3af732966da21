#include "xel/type.hpp"

#include <array>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "layout/layout.hpp"

namespace xel {

/// Where every `Type` points: one entry per distinct type that some handle
/// still holds. Lookups share the lock: checks on several threads (language
/// server, dev server) read together and wait only while a type is added or
/// freed.
class Type::Store {
 public:
  /// The five scalars and the element-less array: found without a lock and
  /// never freed.
  static constexpr std::size_t fixed_count = 6;

  Store()
      : fixed_{Node{String{}, 0, 0, true},      Node{Bool{}, 1, 0, true},  Node{Int{}, 2, 0, true},
               Node{Float{}, 3, 0, true},       Node{TrustedHTML{}, 4, 0, true},
               Node{Array{std::nullopt}, 5, 0, true}} {}

  /// The only store; never destroyed, so handles in static objects and in
  /// threads still running at exit may use it.
  static Store& get() {
    static Store* store = new Store();
    return *store;
  }

  const Node* fixed(std::size_t index) const { return &fixed_[index]; }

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
    const Node* node = new Node(std::move(kind), next_id_++, hash, false);
    by_hash_[hash].push_back(node);
    return node;
  }

  /// Takes `node` out of the store and frees it; its parts are released
  /// after the lock is given up, as they may be freed in turn.
  void drop(const Node* node) {
    {
      std::unique_lock lock(mutex_);
      auto bucket = by_hash_.find(node->hash);
      std::erase(bucket->second, node);
      if (bucket->second.empty()) by_hash_.erase(bucket);
    }
    dropped_.fetch_add(1, std::memory_order_relaxed);
    delete node;
  }

  /// The remembered answer of `is_subtype` for the pair `key`.
  std::optional<bool> subtype_answer(std::pair<std::uint64_t, std::uint64_t> key) const {
    std::shared_lock lock(subtype_mutex_);
    auto found = subtype_answers_.find(key);
    if (found == subtype_answers_.end()) return std::nullopt;
    return found->second;
  }

  void remember_subtype_answer(std::pair<std::uint64_t, std::uint64_t> key, bool answer) {
    std::unique_lock lock(subtype_mutex_);
    // Ids are never given again, so answers about freed types are never
    // wrong, only dead weight: once as many entries were freed as there were
    // answers, they are all forgotten.
    if (dropped_.load(std::memory_order_relaxed) > subtype_answers_.size()) {
      subtype_answers_.clear();
      dropped_.store(0, std::memory_order_relaxed);
    }
    subtype_answers_.emplace(key, answer);
  }

 private:
  struct PairHash {
    std::size_t operator()(std::pair<std::uint64_t, std::uint64_t> key) const {
      return std::hash<std::uint64_t>{}(key.first * 0x9e3779b97f4a7c15ULL ^ key.second);
    }
  };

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

  /// The live entry equal to `kind`, with a reference taken for the caller.
  /// An entry whose count fell to zero is being freed and is passed over.
  const Node* find(const Kind& kind, std::size_t hash) const {
    auto bucket = by_hash_.find(hash);
    if (bucket == by_hash_.end()) return nullptr;
    for (const Node* node : bucket->second) {
      if (node->kind != kind) continue;
      std::uint32_t count = node->references.load(std::memory_order_relaxed);
      while (count != 0) {
        if (node->references.compare_exchange_weak(count, count + 1, std::memory_order_relaxed)) return node;
      }
    }
    return nullptr;
  }

  const std::array<Node, fixed_count> fixed_;
  // Read and written only under `mutex_`.
  std::uint64_t next_id_ = fixed_count;
  std::unordered_map<std::size_t, std::vector<const Node*>> by_hash_;
  mutable std::shared_mutex mutex_;
  /// Entries freed since the subtype answers were last forgotten.
  std::atomic<std::size_t> dropped_{0};
  std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, bool, PairHash> subtype_answers_;
  mutable std::shared_mutex subtype_mutex_;
};

bool operator==(const Type::Record& a, const Type::Record& b) { return a.fields == b.fields; }
bool operator==(const Type::Array& a, const Type::Array& b) { return a.element == b.element; }

const Type::Node* Type::find_or_add(Kind kind) { return Store::get().find_or_add(std::move(kind)); }
const Type::Node* Type::moved_from() noexcept { return Store::get().fixed(0); }
void Type::drop(const Node* node) noexcept { Store::get().drop(node); }

Type Type::array(Type element) { return Array{base::Box<Type>(std::move(element))}; }
Type Type::empty_array() { return Array{std::nullopt}; }
Type Type::record(std::map<PropertyName, Type> fields) { return Record{std::move(fields)}; }

bool Type::is_subtype(const Type& other) const {
  if (node_ == other.node_) return true;
  if (!is<Record>() && !is<Array>()) return index() == other.index();
  if (index() != other.index()) return false;
  const std::pair<std::uint64_t, std::uint64_t> key{id(), other.id()};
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
