#pragma once
// The scope of named values that the checkers and the evaluator walk a
// template with: names are bound and released last-in first-out, a bound
// name cannot be bound again, and releasing a name tells whether it was read.

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/error.hpp"

namespace base {

/// Hashes a name by its text, so that a table keyed by strings can be
/// searched with a view, without building a string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
};

/// The value bound to one name and whether a lookup has found it.
template <typename V>
struct EnvironmentEntry {
  V value;
  /// False when bound; set by the first successful lookup.
  bool accessed = false;
};

/// What `Environment::pop` releases, in this order (structured bindings:
/// `auto [name, value, accessed] = env.pop();`).
template <typename V>
struct PoppedBinding {
  std::string name;
  V value;
  bool accessed;
};

/// A stack of bound names, generic over the value: types for the type
/// checkers, JSON values for the evaluator. Not copied or shared; each
/// checking pass or evaluation owns one.
///
/// Callers bind what a scope introduces, walk the scope, and pop exactly the
/// names whose push returned true, in reverse order.
///
/// Scopes hold a handful of names, so a short stack is searched from the
/// top without hashing or a node per binding; past `kLinearLimit` bindings
/// a name index keeps each operation constant-time.
template <typename V>
class Environment {
 public:
  Environment() = default;
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  Environment(Environment&&) = default;
  Environment& operator=(Environment&&) = default;

  /// Binds `name` to `value`, unread. Returns false and changes nothing when
  /// `name` is already bound (there is no shadowing; the existing binding
  /// keeps its value and read flag).
  bool push(std::string name, V value) {
    if (find(name) != nullptr) return false;
    bindings_.push_back(Binding{std::move(name), EnvironmentEntry<V>{std::move(value), false}});
    if (bindings_.size() == kLinearLimit + 1) {
      for (std::size_t i = 0; i < bindings_.size(); ++i) index_.emplace(bindings_[i].name, i);
    } else if (bindings_.size() > kLinearLimit + 1) {
      index_.emplace(bindings_.back().name, bindings_.size() - 1);
    }
    return true;
  }

  /// The value bound to `name`, marking the binding as read; nothing (and
  /// no mark) when it is unbound. The pointer lives until the name is popped.
  const V* lookup(std::string_view name) {
    EnvironmentEntry<V>* entry = find(name);
    if (entry == nullptr) return nullptr;
    entry->accessed = true;
    return &entry->value;
  }

  /// Releases the most recently bound name. A broken invariant on an empty
  /// environment.
  PoppedBinding<V> pop() {
    if (bindings_.empty()) base::broken_invariant("Tried to pop from empty environment");
    if (bindings_.size() > kLinearLimit + 1) {
      index_.erase(std::string_view(bindings_.back().name));
    } else if (bindings_.size() == kLinearLimit + 1) {
      index_.clear();
    }
    Binding binding = std::move(bindings_.back());
    bindings_.pop_back();
    return PoppedBinding<V>{std::move(binding.name), std::move(binding.entry.value),
                            binding.entry.accessed};
  }

  /// Bindings up to this many are found by a search from the top.
  static constexpr std::size_t kLinearLimit = 8;

 private:
  struct Binding {
    std::string name;
    EnvironmentEntry<V> entry;
  };

  EnvironmentEntry<V>* find(std::string_view name) {
    if (bindings_.size() <= kLinearLimit) {
      for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
        if (it->name == name) return &it->entry;
      }
      return nullptr;
    }
    auto it = index_.find(name);
    return it == index_.end() ? nullptr : &bindings_[it->second].entry;
  }

  /// In binding order; a deque, so that pushing never moves a binding that
  /// a caller holds a pointer into.
  std::deque<Binding> bindings_;
  /// Position of each binding by name, kept only past `kLinearLimit`; the
  /// keys view the names held in `bindings_`.
  std::unordered_map<std::string_view, std::size_t, TextHash, std::equal_to<>> index_;
};

}  // namespace base
