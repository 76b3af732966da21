#include "base/parallel.hpp"

#include <pthread.h>
#include <signal.h>

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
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

/// Threads started as calls first need them and kept until the process
/// ends (never joined: a thread waiting for work holds nothing). The
/// caller works too, so a job of N threads needs N - 1 of them.
class Pool {
 public:
  static Pool& get() {
    static Pool* pool = new Pool();
    return *pool;
  }

  /// Lets up to `job.helpers_wanted` threads join the job, starting
  /// helpers until there are that many.
  void offer(const std::shared_ptr<Job>& job) {
    // Read before the job is shared: helpers count it down under the lock.
    const std::size_t wanted = job->helpers_wanted;
    {
      std::lock_guard lock(mutex_);
      start_helpers(wanted);
      jobs_.push_back(job);
    }
    if (wanted == 1) {
      wake_.notify_one();
    } else {
      wake_.notify_all();
    }
  }

 private:
  Pool() = default;

  /// Under `mutex_`.
  void start_helpers(std::size_t wanted) {
    if (size_ >= wanted) return;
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

  std::mutex mutex_;
  std::condition_variable wake_;
  // Under `mutex_`.
  std::size_t size_ = 0;
  std::deque<std::shared_ptr<Job>> jobs_;
};

/// The set thread count; 0 until set or first read.
std::atomic<std::size_t> threads_setting{0};

/// What the text of a cgroup file holds, without its line feed.
std::optional<std::string> read_small_file(const std::string& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::string text;
  std::getline(file, text);
  if (!file && !file.eof()) return std::nullopt;
  return text;
}

std::optional<long long> whole_number(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.remove_suffix(1);
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::size_t> quota_cpus(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return std::nullopt;
  return static_cast<std::size_t>((quota + period - 1) / period);
}

/// The CPUs the affinity mask allows, or nothing when it cannot be read.
std::optional<std::size_t> affinity_cpus() {
  // A mask wider than the default set, for machines of many CPUs.
  for (int cpus = CPU_SETSIZE; cpus <= 1 << 16; cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return std::nullopt;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    if (::sched_getaffinity(0, size, set) == 0) {
      const int count = CPU_COUNT_S(size, set);
      CPU_FREE(set);
      return static_cast<std::size_t>(count);
    }
    CPU_FREE(set);
    if (errno != EINVAL) return std::nullopt;
  }
  return std::nullopt;
}

/// The cgroup directories of this process, innermost first, for the
/// hierarchy whose line in /proc/self/cgroup `matches`, under `mount`:
/// a quota on any of them limits the process.
std::vector<std::string> cgroup_directories(const std::string& mount,
                                            const std::function<bool(std::string_view)>& matches) {
  std::vector<std::string> directories;
  std::ifstream lines("/proc/self/cgroup");
  for (std::string line; std::getline(lines, line);) {
    // "<id>:<controllers>:<path>"
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    if (!matches(std::string_view(line).substr(first + 1, second - first - 1))) continue;
    std::string path = line.substr(second + 1);
    for (;;) {
      directories.push_back(mount + path);
      if (path.empty() || path == "/") break;
      path.erase(path.rfind('/'));
    }
    break;
  }
  // Inside a container the process's path may not be under the mount; the
  // mount's own files are the container's.
  directories.push_back(mount);
  return directories;
}

std::optional<std::size_t> cgroup_cpus() {
  std::optional<std::size_t> fewest;
  auto keep = [&](std::optional<std::size_t> cpus) {
    if (cpus && (!fewest || *cpus < *fewest)) fewest = cpus;
  };
  for (const std::string& directory :
       cgroup_directories("/sys/fs/cgroup", [](std::string_view controllers) { return controllers.empty(); })) {
    if (auto text = read_small_file(directory + "/cpu.max")) keep(cpu_max_cpus(*text));
  }
  for (const char* mount : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
    auto has_cpu = [](std::string_view controllers) {
      for (std::size_t start = 0; start <= controllers.size();) {
        std::size_t end = controllers.find(',', start);
        if (end == std::string_view::npos) end = controllers.size();
        if (controllers.substr(start, end - start) == "cpu") return true;
        start = end + 1;
      }
      return false;
    };
    for (const std::string& directory : cgroup_directories(mount, has_cpu)) {
      auto quota = read_small_file(directory + "/cpu.cfs_quota_us");
      auto period = read_small_file(directory + "/cpu.cfs_period_us");
      if (quota && period) keep(cfs_quota_cpus(*quota, *period));
    }
  }
  return fewest;
}

}  // namespace

std::size_t parallel_threads(std::size_t count, std::size_t min_per_thread, std::size_t max_threads) {
  const std::size_t cores = thread_count();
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

namespace base {

std::size_t thread_count() {
  std::size_t threads = threads_setting.load(std::memory_order_relaxed);
  if (threads != 0) return threads;
  // Threads that ask at once all work out the same count.
  std::size_t unset = 0;
  threads_setting.compare_exchange_strong(unset, std::min<std::size_t>(usable_cpus(), 8));
  return threads_setting.load(std::memory_order_relaxed);
}

void set_thread_count(std::size_t threads) { threads_setting.store(std::max<std::size_t>(threads, 1)); }

Result<std::optional<std::size_t>> parse_jobs(const char* value) {
  if (value == nullptr) return std::optional<std::size_t>();
  const std::string_view text(value);
  std::size_t jobs = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), jobs);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || jobs == 0 || jobs > max_jobs) {
    return CommandError("KIV_JOBS must be a whole number of threads from 1 to " + std::to_string(max_jobs) +
                        ", not '" + std::string(text) + "'");
  }
  return std::optional<std::size_t>(jobs);
}

Result<void> read_jobs_setting() {
  auto jobs = parse_jobs(std::getenv("KIV_JOBS"));
  if (!jobs) return std::move(jobs).error();
  if (*jobs) set_thread_count(**jobs);
  return {};
}

std::size_t usable_cpus() {
  std::size_t cpus = affinity_cpus().value_or(std::max(1u, std::thread::hardware_concurrency()));
  if (auto quota = cgroup_cpus()) cpus = std::min(cpus, *quota);
  return std::max<std::size_t>(cpus, 1);
}

std::optional<std::size_t> cpu_max_cpus(std::string_view cpu_max) {
  const std::size_t space = cpu_max.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto quota = whole_number(cpu_max.substr(0, space));
  const auto period = whole_number(cpu_max.substr(space + 1));
  if (!quota || !period) return std::nullopt;
  return quota_cpus(*quota, *period);
}

std::optional<std::size_t> cfs_quota_cpus(std::string_view quota, std::string_view period) {
  const auto q = whole_number(quota);
  const auto p = whole_number(period);
  if (!q || !p) return std::nullopt;
  return quota_cpus(*q, *p);
}

}  // namespace base
