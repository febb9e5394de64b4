// Internal to the fixed-file operations.
#pragma once

#include <sys/stat.h>

namespace fixed {

// What sits at a fixed path.
enum class State { kMissing, kTrusted, kUntrusted, kError };

// lstat()s path into *st and judges it; for kUntrusted *why gets a short
// text ("is a directory", "is owned by uid 1000", ...) and *err the errno
// that describes it. allowRootFifo: a FIFO that root (or we) made and only
// root may write counts as trusted (a reader root set up; opened
// non-blocking, it cannot hold the opener).
State Judge(const char* path, struct stat* st, const char** why, int* err, char* buf, size_t cb,
            bool allowRootFifo = false);

// 0 when the directory holding path cannot be replaced or entered by another
// user: owned by root or us, and not writable by others unless sticky.
// Otherwise -1, logged naming the directory, errno EPERM.
int ParentCheck(const char* path);

}  // namespace fixed
