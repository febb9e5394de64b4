/*
 * Opens a path for reading, or for reading and writing, only after fixed::Judge rates it trusted.
 * It then checks that the descriptor it got refers to the file that was judged. The stat record
 * Judge filled is kept and compared with fstat of the new descriptor by device, inode and mode. A
 * difference fails with EPERM. The descriptor stays in a UniqueFd until every check passes and is
 * released to the caller only at the end.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "file/fixed_file.h"
#include "file/fixed_file_internal.h"
#include "raii.h"
#include "vlog.h"

static constexpr const char kModule[] = "fixed_file_open";

int VLIBCFixedFileOpen(const char* path, int flags) {
    // Only the O_RDONLY and O_RDWR access modes pass; O_WRONLY or any other value of the access
    // bits fails with EINVAL.
    if (!path || ((flags & O_ACCMODE) != O_RDONLY && (flags & O_ACCMODE) != O_RDWR)) {
        errno = EINVAL;
        return -1;
    }
    if (fixed::ParentCheck(path) != 0) return -1;
    struct stat st {};
    const char* why = nullptr;
    int err = 0;
    char buf[64];
    switch (fixed::Judge(path, &st, &why, &err, buf, sizeof buf, true)) {
        case fixed::State::kMissing:
            errno = ENOENT;
            return -1;
        case fixed::State::kUntrusted:
            VLOG(LOG_ERR, "%s %s, not used", path, why);
            errno = err;
            return -1;
        case fixed::State::kError:
            VLOG(LOG_ERR, "%s %s (%s)", path, why, ::strerror(err));
            errno = err;
            return -1;
        case fixed::State::kTrusted:
            break;
    }
    // Non-blocking, so that a FIFO put there after the look cannot hold us;
    // the file opened must be the one judged.
    UniqueFd fd(::open(path, (flags & O_ACCMODE) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        err = errno;
        // A file that vanished between the judgement and the open fails with ENOENT and no log
        // line; other errors are logged.
        if (err != ENOENT) VLOG(LOG_ERR, "cannot open %s (%s)", path, ::strerror(err));
        errno = err;
        return -1;
    }
    struct stat now {};
    // Device and inode show it is the same file; comparing the whole mode also catches a change of
    // type or permission bits since the judgement.
    if (::fstat(fd.get(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino ||
        now.st_mode != st.st_mode) {
        VLOG(LOG_ERR, "%s was replaced while being opened, not used", path);
        errno = EPERM;
        return -1;
    }
    const int fl = ::fcntl(fd.get(), F_GETFL);
    // O_NONBLOCK served only the open; clearing it gives the caller ordinary blocking I/O, and a
    // failure here closes the descriptor through fd.
    if (fl < 0 || ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) return -1;
    return fd.release();
}
