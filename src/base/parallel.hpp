#pragma once
// Work split over the machine's cores: independent items (the modules of a
// project to parse or check, its pages to compile) taken one at a time by
// the caller and a few threads kept for the purpose, so that a large
// project waits for its slowest core instead of the sum of all of them.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace base {

/// How many threads `parallel_for` uses for `count` items when each
/// thread should have at least `min_per_thread` of them: one (the caller
/// alone) for small inputs, at most one per core and `max_threads`.
std::size_t parallel_threads(std::size_t count, std::size_t min_per_thread,
                             std::size_t max_threads = SIZE_MAX);

/// Calls `body(i)` once for each `i` in [0, count), on `parallel_threads`
/// threads, the caller's among them; returns when all calls have. Calls
/// for different items may run at once, so `body` must only write what
/// belongs to its item. When calls throw, items above one that threw may
/// be skipped, and the exception of the lowest item that threw is rethrown
/// here: the one a loop in item order would have stopped at. Calls may nest: the caller works through the items itself and
/// waits only for those that other threads took.
void parallel_for(std::size_t count, std::size_t min_per_thread, const std::function<void(std::size_t)>& body,
                  std::size_t max_threads = SIZE_MAX);

}  // namespace base
