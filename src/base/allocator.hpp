#pragma once
// How kiv's processes take memory from the system.

namespace base {

/// Called once at the start of a command, before its trees are built.
/// With mimalloc (release builds) memory comes in 2 MiB pages: a command
/// touches tens of megabytes of fresh memory, and on virtual machines the
/// fault of each 4 KiB page cost more than building what fills it. With
/// glibc's allocator (sanitized builds and builds without mimalloc) freed
/// blocks of up to 32 MiB stay in the process, so that a dev render
/// writes its page into the memory the last one freed instead of faulting
/// it in again.
void tune_allocator();

/// The allocator the process runs on and how it is set, e.g. "mimalloc,
/// 2 MiB pages": shown by the benchmarks beside their figures.
const char* allocator_description();

}  // namespace base
