#include <errno.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include "boot/boot.h"
#include "proc/proc.h"
#include "vlog.h"

static constexpr const char kModule[] = "boot/boot_lock";

namespace {
// Silent mounting only: no other flag, no data.
constexpr unsigned long kMountFlags = MS_SILENT;  // 0x8000
}  // namespace

int VESKBootDevMount(const char* szDev, const char* szDir) {
    if (!szDev || !szDir) return -1;
    if (VLIBCProcExec("/bin/mkdir", "-p", szDir) != 0) {
        VLOG_TAG(LOG_ERR, "failed to mkdir.");
        return -1;
    }
    // The mount point lives in a world-writable directory: a link planted
    // there would carry the boot partition to wherever it points.
    struct stat st {};
    if (::lstat(szDir, &st) != 0 || !S_ISDIR(st.st_mode)) {
        VLOG_TAG(LOG_ERR, "mount point %s is not a directory", szDir);
        return -1;
    }
    if (::mount(szDev, szDir, "ext2", kMountFlags, nullptr) == 0) return 0;
    // Busy: the device or the directory is in use; the caller says so.
    if (errno == EBUSY) return -1;
    if (::mount(szDev, szDir, "vfat", kMountFlags, nullptr) == 0) return 0;
    if (errno == EBUSY) return -1;
    VLOG_TAG(LOG_ERR, "failed to mount boot device %s %s (errno:%d)", szDev, szDir, errno);
    return -1;
}
