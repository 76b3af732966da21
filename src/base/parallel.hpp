#pragma once
// Work split over the CPUs the process may use: independent items (the
// modules of a project to parse or check, its pages to compile) taken one
// at a time by the caller and a few threads kept for the purpose, so that a
// large project waits for its slowest CPU instead of the sum of all of them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/error.hpp"

namespace base {

/// The most threads `KIV_JOBS` may ask for.
inline constexpr std::size_t max_jobs = 256;

/// How many threads `parallel_for` uses for `count` items when each
/// thread should have at least `min_per_thread` of them: one (the caller
/// alone) for small inputs, at most `thread_count()` and `max_threads`.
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

/// The most threads, the caller's included, that a `parallel_for` uses:
/// as set, or else the CPUs the process may use, at most eight (each
/// thread's heap keeps room of its own, and past eight threads parsing and
/// checking gain little while memory keeps growing).
std::size_t thread_count();

/// Makes later `parallel_for` calls use up to `threads` threads (at least
/// one), however many CPUs the process may use; helpers are started as a
/// call first needs them.
void set_thread_count(std::size_t threads);

/// Sets the thread count from `KIV_JOBS` when it is given; read once, by
/// the command's entry. A value that is not a whole number from 1 to
/// `max_jobs` is an error naming the variable.
Result<void> read_jobs_setting();

/// The thread count `KIV_JOBS` gives: nothing when unset, an error when it
/// is not a whole number from 1 to `max_jobs`.
Result<std::optional<std::size_t>> parse_jobs(const char* value);

/// The CPUs the process may use: those of its affinity mask, fewer when
/// its cgroup's CPU quota allows fewer. At least one.
std::size_t usable_cpus();

/// The CPUs a cgroup v2 `cpu.max` text ("<quota> <period>", quota `max`
/// for none) allows, rounded up: nothing when unlimited or unreadable.
std::optional<std::size_t> cpu_max_cpus(std::string_view cpu_max);

/// The CPUs a cgroup v1 quota and period (`cpu.cfs_quota_us`,
/// `cpu.cfs_period_us`; a negative quota for none) allow, rounded up.
std::optional<std::size_t> cfs_quota_cpus(std::string_view quota, std::string_view period);

}  // namespace base
