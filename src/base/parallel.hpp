#pragma once
// Work split over the machine's cores: independent items (the modules of a
// project to parse, its pages to compile) taken one at a time by a few
// threads, so that a large project waits for its slowest core instead of
// the sum of all of them.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace base {

/// How many threads `parallel_for` uses for `count` items when each
/// thread should have at least `min_per_thread` of them: one (the caller
/// alone) for small inputs, at most one per core.
inline std::size_t parallel_threads(std::size_t count, std::size_t min_per_thread) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t wanted = min_per_thread == 0 ? count : count / min_per_thread;
  return std::clamp<std::size_t>(wanted, 1, cores);
}

/// Calls `body(i)` once for each `i` in [0, count), on `parallel_threads`
/// threads, the caller's among them; returns when all calls have. Calls
/// for different items may run at once, so `body` must only write what
/// belongs to its item. When calls throw, the remaining items are skipped
/// and the exception of the lowest item that threw is rethrown here.
template <typename Body>
void parallel_for(std::size_t count, std::size_t min_per_thread, const Body& body) {
  const std::size_t threads = parallel_threads(count, min_per_thread);
  if (threads <= 1) {
    for (std::size_t i = 0; i < count; ++i) body(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  std::exception_ptr error;
  std::size_t error_item = count;
  auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < count && !failed.load(); i = next.fetch_add(1)) {
      try {
        body(i);
      } catch (...) {
        std::lock_guard lock(error_mutex);
        if (i < error_item) {
          error_item = i;
          error = std::current_exception();
        }
        failed.store(true);
      }
    }
  };
  {
    std::vector<std::jthread> helpers;
    helpers.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace base
