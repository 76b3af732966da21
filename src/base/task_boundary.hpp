#pragma once
// The one policy at the boundary of a thread's task (a render, a reload, a
// request): whatever the task throws fails that task alone, with its
// message, and the thread goes on to the next one. An exception that leaves
// a thread's function would end the whole process without a word.

#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace base {

/// Runs `task`; the message of what it threw, or nothing when it finished.
/// A broken invariant is caught like any other failure: the caller decides
/// whether it costs more than the task.
template <typename F>
std::optional<std::string> failure_of(F&& task) {
  try {
    std::forward<F>(task)();
    return std::nullopt;
  } catch (const std::exception& failure) {
    return std::string(failure.what());
  } catch (...) {
    return std::string("unknown exception");
  }
}

}  // namespace base
