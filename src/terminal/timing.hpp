#pragma once
// The phase timer of one compile run and its table of proportional bars.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace terminal {

/// Measures consecutive named phases; opening a phase closes the previous
/// one, so the phases cover one span from the first opening to the print.
class TimingCollector {
 public:
  using Clock = std::chrono::steady_clock;

  /// A closed phase: its name and its whole milliseconds (truncated).
  struct Phase {
    std::string name;
    std::uint64_t milliseconds;
    friend bool operator==(const Phase&, const Phase&) = default;
  };

  TimingCollector() = default;

  /// Closes the open phase, if any, and opens `name` now.
  void start_phase(std::string name);
  /// The same at `at`, a moment since the open phase started and not
  /// after now: for a boundary another thread saw.
  void start_phase(std::string name, Clock::time_point at);

  /// Closes the open phase, if any, and prints the table on standard output.
  void print();

  /// Closes the open phase, if any, and returns the table `print` writes
  /// (empty when there are no phases or they sum to 0 ms).
  std::string render();

  /// The closed phases, in the order they were closed.
  const std::vector<Phase>& phases() const { return phases_; }

 private:
  void close_current();
  void close_current(Clock::time_point at);

  std::vector<Phase> phases_;
  std::optional<std::pair<std::string, Clock::time_point>> current_;
};

/// The table of `phases`: a leading "\n", then per phase "  ", the name
/// padded to 20 characters, " ", a bar of "━" padded to 30 characters, the
/// milliseconds right-aligned in 5 and "ms". Empty when the sum is 0.
std::string render_timing_table(const std::vector<TimingCollector::Phase>& phases);

}  // namespace terminal
