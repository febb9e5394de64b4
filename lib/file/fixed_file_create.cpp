#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "file/fixed_file.h"
#include "file/fixed_file_internal.h"
#include "raii.h"
#include "string/string.h"
#include "vlog.h"

static constexpr const char kModule[] = "fixed_file_create";

namespace {
// An empty directory planted at the path is removed and the rename tried
// again; a directory planted again each time wins no more than a refusal.
constexpr int kAttempts = 3;
}  // namespace

int VLIBCFixedFileCreate(const char* path, mode_t mode) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    if (fixed::ParentCheck(path) != 0) return -1;
    char tmp[PATH_MAX];
    if (!VLIBCFormatFit(tmp, sizeof tmp, "%s.XXXXXX", path)) {
        VLOG(LOG_ERR, "%s: path too long", path);
        errno = ENAMETOOLONG;
        return -1;
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        char name[PATH_MAX];
        std::memcpy(name, tmp, sizeof name);
        // mkostemp creates exclusively: an existing name, a link included,
        // is never opened.
        UniqueFd fd(::mkostemp(name, O_CLOEXEC));
        if (!fd) {
            // Out of descriptors or space says nothing about the path.
            const int err = errno;
            if (err != EMFILE && err != ENFILE && err != ENOSPC && err != ENOMEM)
                VLOG(LOG_ERR, "cannot create %s (%s)", path, ::strerror(err));
            errno = err;
            return -1;
        }
        if (::fchmod(fd.get(), mode & 0755) != 0 || ::rename(name, path) != 0) {
            const int err = errno;
            (void)::unlink(name);
            if (err == EISDIR || err == ENOTEMPTY || err == EEXIST) {
                // Only a directory at the path stops a rename of a file.
                if (::rmdir(path) == 0 || errno == ENOENT) continue;
                VLOG(LOG_ERR, "%s is a directory", path);
                errno = EISDIR;
                return -1;
            }
            VLOG(LOG_ERR, "cannot create %s (%s)", path, ::strerror(err));
            errno = err;
            return -1;
        }
        return fd.release();
    }
    VLOG(LOG_ERR, "%s is a directory", path);
    errno = EISDIR;
    return -1;
}
