// The allocator as kiv sets it up.
#include "base/allocator.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <new>

namespace base {
namespace allocator_test {
namespace {

// The fault: with mimalloc, a `new` that memory could not serve ended the
// process (SIGABRT, no message) instead of throwing, so that no compile or
// render could fail alone.
TEST(AllocatorTest, AnAllocationThatCannotBeServedThrows) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator reports an allocation this large itself";
#else
  tune_allocator();
  const std::size_t too_large = std::numeric_limits<std::size_t>::max() / 4;
  EXPECT_THROW(
      {
        void* block = ::operator new(too_large);
        ::operator delete(block);
      },
      std::bad_alloc);
#endif
}

}  // namespace
}  // namespace allocator_test
}  // namespace base
