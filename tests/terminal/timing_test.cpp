/*
 * Checks the text that render_timing_table draws, comparing exact strings so that column widths,
 * bar lengths and newlines all count, and how TimingCollector turns start_phase calls into closed
 * phases. The tables get fixed durations, and bar() builds the bars they should show. The
 * collector test looks at names and counts alone, since real durations differ from run to run.
 */
#include "terminal/timing.hpp"

#include <gtest/gtest.h>

namespace terminal {
namespace timing_test {
namespace {

// Pads by characters, not bytes, because each bar character takes three bytes in UTF-8. n must not
// exceed 30, or 30 - n wraps around.
std::string bar(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "━";
  return out + std::string(30 - n, ' ');
}

TEST(TimingTableTest, BarsAreProportionalAndPaddedByCharacters) {
  std::vector<TimingCollector::Phase> phases = {{"tailwind", 300}, {"compiling", 100}, {"writing output", 600}};
  EXPECT_EQ(render_timing_table(phases),
            "\n"
            "  tailwind             " + bar(9) + "  300ms\n"
            "  compiling            " + bar(3) + "  100ms\n"
            "  writing output       " + bar(18) + "  600ms\n");
}

TEST(TimingTableTest, RoundingAndTheSmallestBar) {
  struct Case {
    std::uint64_t ms;
    std::uint64_t rest;
    std::size_t bars;
  };
  // 1 of 1000 rounds to 0 and is raised to 1; 250 of 1000 is 7.5 and rounds up.
  const Case cases[] = {{1, 999, 1}, {250, 750, 8}, {0, 5, 1}, {5, 0, 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    std::string table = render_timing_table({{"a", c.ms}, {"b", c.rest}});
    // The table opens with a newline, so the search starts at 1. Taking the found index as the
    // length keeps the line's closing newline.
    std::string first_line = table.substr(1, table.find('\n', 1));
    std::string expected_digits = std::to_string(c.ms);
    EXPECT_EQ(first_line, "  a" + std::string(19, ' ') + " " + bar(c.bars) +
                              std::string(5 - expected_digits.size(), ' ') + expected_digits + "ms\n");
  }
}

TEST(TimingTableTest, NothingForNoPhasesOrAZeroSum) {
  EXPECT_EQ(render_timing_table({}), "");
  EXPECT_EQ(render_timing_table({{"a", 0}, {"b", 0}}), "");
  TimingCollector never_started;
  EXPECT_EQ(never_started.render(), "");
}

TEST(TimingTableTest, LongNamesAndNumbersAreNotCut) {
  std::string name(25, 'n');
  EXPECT_EQ(render_timing_table({{name, 123456}}), "\n  " + name + " " + bar(30) + "123456ms\n");
}

TEST(TimingCollectorTest, PhasesCloseInOrderAndPrintClosesTheOpenOne) {
  TimingCollector timing;
  timing.start_phase("tailwind");
  timing.start_phase("compiling");
  timing.start_phase("tailwind");
  // Each start closes the phase before it, so three starts leave two closed and the third still
  // open.
  ASSERT_EQ(timing.phases().size(), 2u);
  EXPECT_EQ(timing.phases()[0].name, "tailwind");
  EXPECT_EQ(timing.phases()[1].name, "compiling");
  (void)timing.render();
  ASSERT_EQ(timing.phases().size(), 3u);
  EXPECT_EQ(timing.phases()[2].name, "tailwind");
  // A second render closes nothing.
  (void)timing.render();
  EXPECT_EQ(timing.phases().size(), 3u);
}

}  // namespace
}  // namespace timing_test
}  // namespace terminal
