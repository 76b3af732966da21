#include "base/parallel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(ParallelForTest, CallsTheBodyOnceForEachItem) {
  for (std::size_t count : {0u, 1u, 7u, 1000u}) {
    std::vector<std::atomic<int>> calls(count);
    base::parallel_for(count, 1, [&](std::size_t i) { calls[i].fetch_add(1); });
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(calls[i].load(), 1) << "item " << i << " of " << count;
  }
}

TEST(ParallelForTest, SmallInputsStayOnTheCallersThread) {
  EXPECT_EQ(base::parallel_threads(15, 16), 1u);
  EXPECT_EQ(base::parallel_threads(0, 1), 1u);
  EXPECT_LE(base::parallel_threads(1'000'000, 1), std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_EQ(base::parallel_threads(1'000'000, 1, 1), 1u);
  EXPECT_LE(base::parallel_threads(1'000'000, 1, 2), 2u);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> elsewhere{0};
  base::parallel_for(15, 16, [&](std::size_t) {
    if (std::this_thread::get_id() != caller) elsewhere.fetch_add(1);
  });
  EXPECT_EQ(elsewhere.load(), 0);
}

TEST(ParallelForTest, RethrowsTheExceptionOfTheLowestFailingItem) {
  // Items from 5 on throw their own number, item 5 last of all: whichever
  // threads ran which, item 5 is the one a loop in order stops at.
  try {
    base::parallel_for(64, 1, [](std::size_t i) {
      if (i == 5) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (i >= 5) throw std::runtime_error(std::to_string(i));
    });
    FAIL() << "nothing was thrown";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "5");
  }
  // Items after a failure may be skipped, but the call returns and the pool
  // keeps serving later calls.
  std::atomic<int> sum{0};
  base::parallel_for(100, 1, [&](std::size_t i) { sum.fetch_add(static_cast<int>(i)); });
  EXPECT_EQ(sum.load(), 4950);
}

TEST(ParallelForTest, NestedCallsFinish) {
  std::vector<std::atomic<int>> cells(16 * 16);
  base::parallel_for(16, 1, [&](std::size_t outer) {
    base::parallel_for(16, 1, [&](std::size_t inner) { cells[outer * 16 + inner].fetch_add(1); });
  });
  for (const auto& cell : cells) EXPECT_EQ(cell.load(), 1);
}

}  // namespace
