#include <errno.h>
#include <unistd.h>

#include "proc/proc.h"
#include "vlog.h"

static constexpr const char kModule[] = "proc_write";

ssize_t VLIBCProcWrite(int fd, const void* data, size_t length) {
    if (!data || fd < 0) {
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    // Callers look only at the result; errno is handed back as it was.
    const int saved = errno;
    ssize_t written = -1;
    for (int attempt = 0; attempt < 3; ++attempt) {
        errno = 0;
        written = ::write(fd, data, length);
        if (written >= 0 || errno != EINTR) break;
    }
    errno = saved;
    return written;
}
