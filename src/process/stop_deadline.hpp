#pragma once
// One stop's bound in time. Ending what a command started takes several
// passes (its children, what is left below it, the supervisor's last
// look), and a process stuck in the kernel outlasts each of them: every
// pass waits for what does not end only until one deadline, so that all of
// them together take no longer than one patience.

#include <algorithm>
#include <atomic>
#include <chrono>

namespace process {

/// How long a stop waits in all for what it killed: one stuck in the
/// kernel does not die, and must not hold its owner for good.
inline constexpr std::chrono::milliseconds STOP_PATIENCE{5000};

/// The deadline of one stop: set by the first pass that asks for it,
/// `patience` from then, and the same for every pass after. Safe from any
/// thread: the one that takes an interrupt starts the stop while another
/// still sets up what the stop ends.
class StopDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  explicit StopDeadline(std::chrono::milliseconds patience = STOP_PATIENCE) : patience_(patience) {}

  /// The deadline, set now if no pass has asked yet.
  Clock::time_point get() {
    Clock::rep at = at_.load(std::memory_order_acquire);
    if (at == UNSET) {
      const Clock::rep wanted = (Clock::now() + patience_).time_since_epoch().count();
      // Of two first passes at once, the one that sets it decides.
      at = at_.compare_exchange_strong(at, wanted, std::memory_order_acq_rel) ? wanted : at;
    }
    return Clock::time_point(Clock::duration(at));
  }

  /// What is left until the deadline (set now if need be), never below zero.
  std::chrono::milliseconds remaining() {
    const Clock::duration left = get() - Clock::now();
    return std::chrono::ceil<std::chrono::milliseconds>(std::max(left, Clock::duration::zero()));
  }

 private:
  static constexpr Clock::rep UNSET = Clock::duration::min().count();
  std::chrono::milliseconds patience_;
  std::atomic<Clock::rep> at_{UNSET};
};

}  // namespace process
