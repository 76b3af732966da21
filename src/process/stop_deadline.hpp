#pragma once
// One stop's bound in time. Ending what a command started takes several
// passes (its children, what is left below it, the supervisor's last
// look), and a process stuck in the kernel outlasts each of them: every
// pass waits for what does not end only until one deadline, so that all of
// them together take no longer than one patience.

#include <algorithm>
#include <chrono>
#include <optional>

namespace process {

/// How long a stop waits in all for what it killed: one stuck in the
/// kernel does not die, and must not hold its owner for good.
inline constexpr std::chrono::milliseconds STOP_PATIENCE{5000};

/// The deadline of one stop: set by the first pass that asks for it,
/// `patience` from then, and the same for every pass after. Used from one
/// thread.
class StopDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  explicit StopDeadline(std::chrono::milliseconds patience = STOP_PATIENCE) : patience_(patience) {}

  /// The deadline, set now if no pass has asked yet.
  Clock::time_point get() {
    if (!at_) at_ = Clock::now() + patience_;
    return *at_;
  }

  /// What is left until the deadline (set now if need be), never below zero.
  std::chrono::milliseconds remaining() {
    const Clock::duration left = get() - Clock::now();
    return std::chrono::ceil<std::chrono::milliseconds>(std::max(left, Clock::duration::zero()));
  }

 private:
  std::chrono::milliseconds patience_;
  std::optional<Clock::time_point> at_{};
};

}  // namespace process
