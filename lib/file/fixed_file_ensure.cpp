/*
 * Leaves a trusted regular file at path. A trusted file is kept untouched. A missing, unjudgeable
 * or untrusted one is replaced by a fresh empty file, and only the untrusted case gets a warning.
 */
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "file/fixed_file.h"
#include "file/fixed_file_internal.h"
#include "raii.h"
#include "vlog.h"

static constexpr const char kModule[] = "fixed_file_ensure";

int VLIBCFixedFileEnsure(const char* path, mode_t mode) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    if (fixed::ParentCheck(path) != 0) return -1;
    struct stat st {};
    const char* why = nullptr;
    int err = 0;
    char buf[64];
    const fixed::State state = fixed::Judge(path, &st, &why, &err, buf, sizeof buf);
    if (state == fixed::State::kTrusted) return 0;
    if (state == fixed::State::kUntrusted) VLOG(LOG_WARNING, "%s %s, replacing it", path, why);
    UniqueFd fd(VLIBCFixedFileCreate(path, mode));
    // The new descriptor is closed at once; only success of the creation matters here.
    return fd ? 0 : -1;
}
