/*
 * Turns the result of a swappable flush call into 0 or an errno value.
 */
#include "tailwind/disk_flush.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace tailwind {

namespace {

std::atomic<FsyncCall> fsync_call{nullptr};

}  // namespace

void set_fsync_call(FsyncCall call) { fsync_call.store(call); }

int flush_to_disk(int fd) {
  // Loaded once, so the null check and the call see the same pointer.
  const FsyncCall call = fsync_call.load();
  if ((call != nullptr ? call(fd) : ::fsync(fd)) == 0) return 0;
  const int error = errno;
  if (error == EINVAL || error == ENOTSUP) return 0;  // ENOTSUP is EOPNOTSUPP on Linux
  return error;
}

}  // namespace tailwind
