#pragma once
// Where a render stops: a page that never ends (loops nested over large
// arrays) must neither hold its thread for good nor take the machine's
// memory, and a server that stops must not wait for it.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <limits>
#include <string_view>

namespace ir::evaluator {

/// The bounds of one render; the defaults bound nothing.
struct RenderLimits {
  /// The most HTML the page may hold; its buffer never grows past it.
  std::size_t max_html_bytes = std::numeric_limits<std::size_t>::max();
  /// The longest the evaluation may run; zero: no bound.
  std::chrono::milliseconds max_time{0};
  /// Set by another thread to stop the render at its next check.
  const std::atomic<bool>* cancel = nullptr;
};

/// How the message of a render that a bound stopped begins.
inline constexpr std::string_view STOPPED_BY_BOUND = "The render stopped: ";

}  // namespace ir::evaluator
