/*
 * Returns f_bsize times f_bavail from statfs, the space left to unprivileged users, with 0 for a
 * null path or a failed statfs.
 */
#include <sys/statfs.h>

#include "fs/fs.h"
#include "vlog.h"

static constexpr const char kModule[] = "fs_get_fs_avail_size";

uint64_t VESKFSGetFSAvailSize(const char* path) {
    if (!path) {
        syslog(LOG_ERR, "%s(%d)bad parameter", kModule, __LINE__);
        return 0;
    }
    struct statfs st {};
    if (::statfs(path, &st) != 0) return 0;
    return static_cast<uint64_t>(st.f_bsize) * static_cast<uint64_t>(st.f_bavail);
}
