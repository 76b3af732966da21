#pragma once
// The scope of named values that the checkers and the evaluator walk a
// template with: names are bound and released last-in first-out, a bound
// name cannot be bound again, and releasing a name tells whether it was read.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace common {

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

/// A stack of bound names over a hash map, generic over the value: types
/// for the type checkers, JSON values for the evaluator. Not copied or
/// shared; each checking pass or evaluation owns one.
///
/// Callers bind what a scope introduces, walk the scope, and pop exactly the
/// names whose push returned true, in reverse order.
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
    if (!entries_.empty() && entries_.find(std::string_view(name)) != entries_.end()) return false;
    entries_.emplace(name, EnvironmentEntry<V>{std::move(value), false});
    stack_.push_back(std::move(name));
    return true;
  }

  /// The value bound to `name`, marking the binding as read; nothing (and
  /// no mark) when it is unbound. The pointer lives until the name is popped.
  const V* lookup(std::string_view name) {
    auto it = entries_.find(name);
    if (it == entries_.end()) return nullptr;
    it->second.accessed = true;
    return &it->second.value;
  }

  /// Releases the most recently bound name. A broken invariant on an empty
  /// environment.
  PoppedBinding<V> pop() {
    if (stack_.empty()) common::broken_invariant("Tried to pop from empty environment");
    std::string name = std::move(stack_.back());
    stack_.pop_back();
    auto it = entries_.find(std::string_view(name));
    if (it == entries_.end()) {
      common::broken_invariant("Environment has no entry for bound name " + name);
    }
    auto node = entries_.extract(it);
    EnvironmentEntry<V>& entry = node.mapped();
    return PoppedBinding<V>{std::move(name), std::move(entry.value), entry.accessed};
  }

 private:
  // Lets `find` take a string_view without building a string.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>()(name);
    }
  };

  std::vector<std::string> stack_;
  std::unordered_map<std::string, EnvironmentEntry<V>, NameHash, std::equal_to<>> entries_;
};

}  // namespace common
