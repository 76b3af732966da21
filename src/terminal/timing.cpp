/*
 * Keeps at most one open phase in `current_` and moves it to `phases_` when another opens or the
 * table is rendered. One moment both ends a phase and starts the next, so no time falls between
 * them. Rendering sums the closed phases, then sizes each bar against that sum.
 */
#include "terminal/timing.hpp"

#include <cmath>

#include "terminal/style.hpp"

namespace terminal {

namespace {

// Characters (code points) of UTF-8 text: the table pads by characters.
std::size_t character_count(const std::string& text) {
  std::size_t count = 0;
  for (unsigned char c : text) {
    // Bytes of the form 10xxxxxx continue a character, so "é" (C3 A9) counts once.
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

void pad_to(std::string& out, std::size_t used, std::size_t width) {
  if (used < width) out.append(width - used, ' ');
}

}  // namespace

void TimingCollector::close_current() { close_current(Clock::now()); }

void TimingCollector::close_current(Clock::time_point at) {
  if (!current_) return;
  auto elapsed = at - current_->second;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // A moment before the phase's start counts as 0; cast to unsigned, a negative would become huge.
  phases_.push_back({std::move(current_->first), static_cast<std::uint64_t>(ms < 0 ? 0 : ms)});
  current_.reset();
}

void TimingCollector::start_phase(std::string name) { start_phase(std::move(name), Clock::now()); }

void TimingCollector::start_phase(std::string name, Clock::time_point at) {
  close_current(at);
  current_.emplace(std::move(name), at);
}

std::string TimingCollector::render() {
  close_current();
  return render_timing_table(phases_);
}

void TimingCollector::print() { terminal::print(render()); }

std::string render_timing_table(const std::vector<TimingCollector::Phase>& phases) {
  unsigned __int128 total = 0;
  for (const auto& phase : phases) total += phase.milliseconds;
  // Also keeps the division below from being by zero.
  if (total == 0) return "";
  std::string out = "\n";
  for (const auto& phase : phases) {
    out += "  ";
    out += phase.name;
    pad_to(out, character_count(phase.name), 20);
    out += ' ';
    double share = static_cast<double>(phase.milliseconds) / static_cast<double>(total) * 30.0;
    auto bars = static_cast<std::size_t>(std::round(share));  // halves away from zero
    // Keeps short phases visible: of 10 and 990 ms, the first gets 0.3, rounded to 0, raised to 1.
    if (bars < 1) bars = 1;
    for (std::size_t i = 0; i < bars; ++i) out += "━";
    pad_to(out, bars, 30);
    std::string digits = std::to_string(phase.milliseconds);
    pad_to(out, digits.size(), 5);
    out += digits;
    out += "ms\n";
  }
  return out;
}

}  // namespace terminal
