#include "base/parallel.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace base {

namespace {

/// One call of `parallel_for`: its items, claimed one at a time.
struct Job {
  std::size_t count = 0;
  const std::function<void(std::size_t)>* body = nullptr;
  /// Threads of the pool that may still join.
  std::size_t helpers_wanted = 0;
  std::atomic<std::size_t> next{0};
  /// The lowest item that threw so far; items above it are skipped.
  std::atomic<std::size_t> first_failure{SIZE_MAX};

  std::mutex mutex;
  std::condition_variable finished;
  // Under `mutex`.
  std::size_t done = 0;
  std::size_t error_item = 0;
  std::exception_ptr error;

  /// Runs items until none is left; returns when this thread has no more.
  void work() {
    std::size_t ran = 0;
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      ++ran;
      if (i > first_failure.load(std::memory_order_relaxed)) continue;
      try {
        (*body)(i);
      } catch (...) {
        std::size_t lowest = first_failure.load();
        while (i < lowest && !first_failure.compare_exchange_weak(lowest, i)) {
        }
        std::lock_guard lock(mutex);
        if (!error || i < error_item) {
          error_item = i;
          error = std::current_exception();
        }
      }
    }
    if (ran == 0) return;
    std::lock_guard lock(mutex);
    done += ran;
    if (done == count) finished.notify_all();
  }
};

/// Threads started on first use and kept until the process ends (never
/// joined: a thread waiting for work holds nothing), one fewer than the
/// machine has cores, as the caller works too, and at most seven: each
/// thread's heap keeps room of its own, and past eight threads parsing and
/// checking gain little while memory keeps growing.
class Pool {
 public:
  static Pool& get() {
    static Pool* pool = new Pool();
    return *pool;
  }

  /// The helpers that run.
  std::size_t size() const { return size_; }

  /// Lets up to `job.helpers_wanted` threads join the job.
  void offer(const std::shared_ptr<Job>& job) {
    // Read before the job is shared: helpers count it down under the lock.
    const bool one = job->helpers_wanted == 1;
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(job);
    }
    if (one) {
      wake_.notify_one();
    } else {
      wake_.notify_all();
    }
  }

 private:
  Pool() {
    const std::size_t wanted = std::min(std::max(1u, std::thread::hardware_concurrency()), 8u) - 1;
    // Signals sent to kiv are for the threads that wait for them, never for
    // a helper: the helpers start with them blocked. A fault stays
    // deliverable, or one on a helper would end kiv without its report.
    sigset_t sent;
    sigset_t previous;
    ::sigfillset(&sent);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) ::sigdelset(&sent, fault);
    ::pthread_sigmask(SIG_BLOCK, &sent, &previous);
    try {
      for (; size_ < wanted; ++size_) std::thread([this] { serve(); }).detach();
    } catch (...) {
      // Fewer helpers: the callers do the rest of the work themselves.
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  void serve() {
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !jobs_.empty(); });
        job = jobs_.front();
        // A job leaves the list once enough threads joined it or none of
        // its items is left to claim.
        if (--job->helpers_wanted == 0 || job->next.load() >= job->count) jobs_.pop_front();
      }
      job->work();
    }
  }

  std::size_t size_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  // Under `mutex_`.
  std::deque<std::shared_ptr<Job>> jobs_;
};

}  // namespace

std::size_t parallel_threads(std::size_t count, std::size_t min_per_thread, std::size_t max_threads) {
  const std::size_t cores = Pool::get().size() + 1;
  const std::size_t wanted = min_per_thread == 0 ? count : count / min_per_thread;
  return std::clamp<std::size_t>(wanted, 1, std::max<std::size_t>(1, std::min(cores, max_threads)));
}

void parallel_for(std::size_t count, std::size_t min_per_thread, const std::function<void(std::size_t)>& body,
                  std::size_t max_threads) {
  const std::size_t threads = parallel_threads(count, min_per_thread, max_threads);
  if (threads <= 1) {
    for (std::size_t i = 0; i < count; ++i) body(i);
    return;
  }
  auto job = std::make_shared<Job>();
  job->count = count;
  job->body = &body;
  job->helpers_wanted = threads - 1;
  Pool::get().offer(job);
  job->work();
  std::unique_lock lock(job->mutex);
  job->finished.wait(lock, [&] { return job->done == job->count; });
  if (job->error) std::rethrow_exception(job->error);
}

}  // namespace base
