#include "base/parallel.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/thread_count.hpp"

namespace parallel_test {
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

std::size_t task_count() {
  std::size_t tasks = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++tasks;
  return tasks;
}

/// Runs `body` on as many threads of the pool as `parallel_for` uses for
/// `threads` items, each item waiting until all of them have started: it
/// finishes only when that many threads ran at once.
bool ran_together(std::size_t threads) {
  std::mutex mutex;
  std::condition_variable all_started;
  std::size_t started = 0;
  bool together = true;
  base::parallel_for(threads, 1, [&](std::size_t) {
    std::unique_lock lock(mutex);
    if (++started == threads) all_started.notify_all();
    // Bounded only so that a pool too small fails instead of hanging.
    if (!all_started.wait_for(lock, std::chrono::minutes(2), [&] { return started == threads; })) together = false;
  });
  return together;
}

// The fault: the pool sized itself from the machine's cores, so under an
// affinity mask of one CPU kiv still started seven helpers.
TEST(ParallelForTest, OneUsableCpuStartsNoHelperThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a fresh process, where the pool has not been sized yet.
  EXPECT_EXIT(
      {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        if (::sched_setaffinity(0, sizeof one, &one) != 0) std::_Exit(2);
        if (base::usable_cpus() != 1 || base::thread_count() != 1) std::_Exit(3);
        const std::size_t before = task_count();
        const std::thread::id caller = std::this_thread::get_id();
        std::atomic<int> elsewhere{0};
        base::parallel_for(1000, 1, [&](std::size_t) {
          if (std::this_thread::get_id() != caller) elsewhere.fetch_add(1);
        });
        std::_Exit(task_count() == before && elsewhere.load() == 0 ? 0 : 4);
      },
      testing::ExitedWithCode(0), "");
}

TEST(ParallelForTest, TheSetThreadCountHoldsWhateverTheMachine) {
  for (std::size_t threads : {1u, 4u, 9u}) {
    SCOPED_TRACE(threads);
    test_support::ScopedThreadCount count(threads);
    EXPECT_EQ(base::thread_count(), threads);
    EXPECT_EQ(base::parallel_threads(1'000'000, 1), threads);
    EXPECT_EQ(base::parallel_threads(1'000'000, 1, 2), std::min<std::size_t>(threads, 2));
    // Helpers start when first needed, even beyond the CPUs the process may use.
    EXPECT_TRUE(ran_together(threads));
  }
  test_support::ScopedThreadCount one(1);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> elsewhere{0};
  base::parallel_for(1000, 1, [&](std::size_t) {
    if (std::this_thread::get_id() != caller) elsewhere.fetch_add(1);
  });
  EXPECT_EQ(elsewhere.load(), 0);
}

TEST(ParallelForTest, JobsSettingTakesAWholeNumberOfThreads) {
  EXPECT_EQ(base::parse_jobs(nullptr).value(), std::nullopt);
  for (const char* good : {"1", "4", "256"}) {
    SCOPED_TRACE(good);
    auto jobs = base::parse_jobs(good);
    ASSERT_TRUE(jobs.ok());
    EXPECT_EQ(jobs.value(), std::optional<std::size_t>(std::stoul(good)));
  }
  for (const char* bad : {"0", "abc", "-1", "", "4x", " 4", "+4", "257", "99999999999999999999999"}) {
    SCOPED_TRACE(bad);
    auto jobs = base::parse_jobs(bad);
    ASSERT_FALSE(jobs.ok());
    EXPECT_EQ(jobs.error().message(),
              std::string("KIV_JOBS must be a whole number of threads from 1 to 256, not '") + bad + "'");
  }
}

TEST(ParallelForTest, CgroupQuotasGiveWholeCpus) {
  struct Case {
    const char* cpu_max;
    std::optional<std::size_t> cpus;
  };
  const Case v2[] = {{"max 100000", std::nullopt}, {"200000 100000", 2}, {"150000 100000", 2},
                     {"50000 100000", 1},          {"100000 100000\n", 1}, {"", std::nullopt},
                     {"abc 100000", std::nullopt}, {"100000 0", std::nullopt}};
  for (const Case& c : v2) {
    SCOPED_TRACE(c.cpu_max);
    EXPECT_EQ(base::cpu_max_cpus(c.cpu_max), c.cpus);
  }
  EXPECT_EQ(base::cfs_quota_cpus("-1", "100000"), std::nullopt);
  EXPECT_EQ(base::cfs_quota_cpus("300000", "100000"), 3u);
  EXPECT_EQ(base::cfs_quota_cpus("250000\n", "100000\n"), 3u);
  EXPECT_EQ(base::cfs_quota_cpus("x", "100000"), std::nullopt);
  // Never more than the affinity mask allows.
  cpu_set_t set;
  ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_GE(base::usable_cpus(), 1u);
  EXPECT_LE(base::usable_cpus(), static_cast<std::size_t>(CPU_COUNT(&set)));
}

}  // namespace
}  // namespace parallel_test
