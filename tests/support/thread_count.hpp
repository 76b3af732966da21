#pragma once
// Runs a test's code at a given number of threads, whatever the machine.

#include <cstddef>

#include "base/parallel.hpp"

namespace test_support {

/// Sets the pool's thread count for the value's lifetime, then restores it.
class ScopedThreadCount {
 public:
  explicit ScopedThreadCount(std::size_t threads) : previous_(base::thread_count()) {
    base::set_thread_count(threads);
  }
  ~ScopedThreadCount() { base::set_thread_count(previous_); }
  ScopedThreadCount(const ScopedThreadCount&) = delete;
  ScopedThreadCount& operator=(const ScopedThreadCount&) = delete;

 private:
  std::size_t previous_;
};

}  // namespace test_support
