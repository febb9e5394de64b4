#include <errno.h>
#include <unistd.h>

#include "file/file.h"
#include "vlog.h"

static constexpr const char kModule[] = "file_write_all";

bool VLIBCFileWriteAll(int fd, const void* p, size_t n) {
    if (fd < 0 || (!p && n > 0)) {
        VSETERR(VERR_BAD_PARAM);
        return false;
    }
    const char* at = static_cast<const char*>(p);
    while (n > 0) {
        const ssize_t w = ::write(fd, at, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // Nothing written for a non-empty request: the device is full,
            // and asking again would spin.
            if (w == 0) errno = ENOSPC;
            VSETERR(VERR_WRITE);
            return false;
        }
        at += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}
