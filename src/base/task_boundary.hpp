#pragma once
// The one policy at the boundary of a thread's task (a render, a reload, a
// request): whatever the task throws fails that task alone, with its
// message, and the thread goes on to the next one. An exception that leaves
// a thread's function would end the whole process without a word.

#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace base {

/// When `failure` is a failed allocation (memory ran out, or a size past
/// what a string or vector can hold), what a task says of it: that it
/// failed, and the exception; nothing for any other exception.
inline std::optional<std::string> allocation_failure(const std::exception& failure) {
  if (dynamic_cast<const std::bad_alloc*>(&failure) == nullptr &&
      dynamic_cast<const std::length_error*>(&failure) == nullptr) {
    return std::nullopt;
  }
  return std::string("memory ran out: an allocation failed (") + failure.what() + ")";
}

/// Runs `task`; the message of what it threw, or nothing when it finished.
/// A broken invariant is caught like any other failure: the caller decides
/// whether it costs more than the task.
template <typename F>
std::optional<std::string> failure_of(F&& task) {
  try {
    std::forward<F>(task)();
    return std::nullopt;
  } catch (const std::exception& failure) {
    if (auto message = allocation_failure(failure)) return message;
    return std::string(failure.what());
  } catch (...) {
    return std::string("unknown exception");
  }
}

}  // namespace base
