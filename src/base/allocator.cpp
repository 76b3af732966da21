#include "base/allocator.hpp"

#if KIV_WITH_MIMALLOC
#include <mimalloc.h>
#include <sys/mman.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#else
#include <malloc.h>
#endif

#include <cstddef>
#include <new>

namespace base {

#if KIV_WITH_MIMALLOC
namespace {

/// Advises 2 MiB pages for the mapping that holds `block`. mimalloc
/// advises them for every region it maps once the option is on, but the
/// process's first region was mapped at start-up, before any code of ours
/// ran, and it serves the first tens of megabytes of every command.
void advise_large_pages_around(const void* block) {
  std::FILE* maps = std::fopen("/proc/self/maps", "re");
  if (!maps) return;
  const auto address = reinterpret_cast<std::uintptr_t>(block);
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  char line[512];
  while (std::fgets(line, sizeof line, maps)) {
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR, &start, &end) == 2 && start <= address && address < end) {
      // Only a hint: where it is refused, pages stay 4 KiB.
      (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
      break;
    }
  }
  std::fclose(maps);
}

}  // namespace
#endif

void tune_allocator() {
#if KIV_WITH_MIMALLOC
  mi_option_enable(mi_option_large_os_pages);
  void* block = mi_malloc(16);
  advise_large_pages_around(block);
  mi_free(block);
#else
  // Fixed thresholds also stop glibc from raising them by itself.
  (void)::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  (void)::mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
#endif
}

const char* allocator_description() {
#if KIV_WITH_MIMALLOC
  return mi_option_is_enabled(mi_option_large_os_pages) ? "mimalloc, 2 MiB pages" : "mimalloc, 4 KiB pages";
#else
  return "glibc";
#endif
}

}  // namespace base

#if KIV_WITH_MIMALLOC
// mimalloc's own `new` ends the process when memory runs out (the library
// does not see the C++ new handler). These throw as the standard says, so
// that a failed allocation fails the one compile or render that made it.
// The deletes stay mimalloc's, which free these blocks.
namespace {

[[noreturn, gnu::cold, gnu::noinline]] void out_of_memory() { throw std::bad_alloc(); }

}  // namespace

// The path of every allocation: one call into mimalloc, one test.
void* operator new(std::size_t size) {
  void* block = mi_malloc(size);
  if (block == nullptr) [[unlikely]] out_of_memory();
  return block;
}
void* operator new[](std::size_t size) {
  void* block = mi_malloc(size);
  if (block == nullptr) [[unlikely]] out_of_memory();
  return block;
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  void* block = mi_malloc_aligned(size, static_cast<std::size_t>(alignment));
  if (block == nullptr) [[unlikely]] out_of_memory();
  return block;
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  void* block = mi_malloc_aligned(size, static_cast<std::size_t>(alignment));
  if (block == nullptr) [[unlikely]] out_of_memory();
  return block;
}
#endif
