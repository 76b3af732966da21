#pragma once
// The list in which a module's language errors are gathered: errors are
// values appended in order, never thrown.

#include <type_traits>
#include <utility>
#include <vector>

namespace base {

/// The errors of one kind found in one module, in the order they were added.
/// Equal errors stay as separate entries.
template <typename E>
class ErrorCollector {
 public:
  ErrorCollector() = default;

  /// Appends one error.
  void push(E error) { errors_.push_back(std::move(error)); }

  /// Appends every error of `errors`, in order.
  template <typename Range>
  void extend(Range&& errors) {
    for (auto&& error : errors) {
      if constexpr (std::is_rvalue_reference_v<Range&&>) {
        errors_.push_back(std::move(error));
      } else {
        errors_.push_back(error);
      }
    }
  }

  /// Forgets every error (before a module is parsed again).
  void clear() { errors_.clear(); }

  /// The errors in the order they were added.
  const std::vector<E>& errors() const { return errors_; }

  bool empty() const { return errors_.empty(); }

 private:
  std::vector<E> errors_;
};

}  // namespace base
