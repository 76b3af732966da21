#pragma once
// Flushing the unpacked tool and its directory to disk, on file systems
// that can and those that cannot.

namespace tailwind {

/// The call that flushes an open file or directory: fsync, unless a test
/// stands in for it.
using FsyncCall = int (*)(int fd);

/// Makes `call` the flush (nullptr: fsync again), so that a test can be a
/// file system that refuses it.
void set_fsync_call(FsyncCall call);

/// Flushes the open file or directory `fd` to disk; 0, or the errno of the
/// failure. One whose file system has no such flush (EINVAL, ENOTSUP: some
/// FUSE and network ones) counts as flushed, as nothing more can be done;
/// the recorded checksum still catches a copy cut short.
int flush_to_disk(int fd);

}  // namespace tailwind
