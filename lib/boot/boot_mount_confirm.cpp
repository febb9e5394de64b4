#include <errno.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "boot/boot.h"
#include "boot/boot_internal.h"
#include "raii.h"
#include "vlog.h"

static constexpr const char kModule[] = "boot/boot_lock";

namespace {

// What this process mounted and confirmed, most recent last: the path, the
// mount's id and its device as seen through the path.
struct Confirmed {
    char szDir[64];
    uint64_t mntId;
    dev_t dev;
};
constexpr int kMaxConfirmed = 8;
Confirmed g_rgConfirmed[kMaxConfirmed];
int g_nConfirmed = 0;

// The mount id and device of szDir itself, a link never followed.
bool MountOf(const char* szDir, uint64_t* pMntId, dev_t* pDev, bool* pRoot) {
    struct statx sx {};
    if (::statx(AT_FDCWD, szDir, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MNT_ID, &sx) != 0)
        return false;
    if (!(sx.stx_mask & STATX_MNT_ID) || !S_ISDIR(sx.stx_mode)) return false;
    *pMntId = sx.stx_mnt_id;
    *pDev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    *pRoot = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
             (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    return true;
}

// The mount table's line of mount mntId: its mount point, device numbers
// and source; true when it is szDir and holds szDev (by device numbers, or
// by source for file systems served without a block device).
bool TableShows(uint64_t mntId, const char* szDev, const char* szDir) {
    UniqueFile fp(std::fopen("/proc/self/mountinfo", "re"));
    if (!fp) return false;
    struct stat stDev {};
    const bool haveDev = ::stat(szDev, &stDev) == 0 && S_ISBLK(stDev.st_mode);
    char szLine[4096];
    while (std::fgets(szLine, sizeof szLine, fp.get())) {
        unsigned long long id = 0;
        unsigned maj = 0, min = 0;
        char szPoint[PATH_MAX];
        if (std::sscanf(szLine, "%llu %*u %u:%u %*s %4095s", &id, &maj, &min, szPoint) != 4)
            continue;
        if (id != mntId) continue;
        if (std::strcmp(szPoint, szDir) != 0) return false;
        const char* sep = std::strstr(szLine, " - ");
        char szType[64] = "", szSource[PATH_MAX] = "";
        if (sep) (void)std::sscanf(sep + 3, "%63s %4095s", szType, szSource);
        if (haveDev && makedev(maj, min) == stDev.st_rdev) return true;
        return std::strcmp(szSource, szDev) == 0;
    }
    return false;
}

}  // namespace

int BootMountConfirm(const char* szDev, const char* szDir) {
    uint64_t mntId = 0;
    dev_t dev = 0;
    bool root = false;
    if (!MountOf(szDir, &mntId, &dev, &root) || !root || !TableShows(mntId, szDev, szDir)) {
        // Whatever was mounted is not at the path: leave it alone rather than
        // unmount something that is not known to be ours.
        VLOG_TAG(LOG_ERR, "mount of %s on %s cannot be confirmed, not used", szDev, szDir);
        return -1;
    }
    if (g_nConfirmed == kMaxConfirmed || std::strlen(szDir) >= sizeof g_rgConfirmed[0].szDir) {
        VLOG_TAG(LOG_ERR, "too many mounts of %s to keep track of", szDir);
        (void)::umount2(szDir, UMOUNT_NOFOLLOW);
        return -1;
    }
    Confirmed& c = g_rgConfirmed[g_nConfirmed++];
    std::snprintf(c.szDir, sizeof c.szDir, "%s", szDir);
    c.mntId = mntId;
    c.dev = dev;
    return 0;
}

int BootMountRelease(const char* szDir) {
    for (int i = g_nConfirmed - 1; i >= 0; --i) {
        if (std::strcmp(g_rgConfirmed[i].szDir, szDir) != 0) continue;
        uint64_t mntId = 0;
        dev_t dev = 0;
        bool root = false;
        const bool seen = MountOf(szDir, &mntId, &dev, &root);
        const bool same =
            seen && root && mntId == g_rgConfirmed[i].mntId && dev == g_rgConfirmed[i].dev;
        std::memmove(&g_rgConfirmed[i], &g_rgConfirmed[i + 1],
                     sizeof g_rgConfirmed[0] * static_cast<size_t>(g_nConfirmed - i - 1));
        --g_nConfirmed;
        // Unmounted already (by a forked child, or by hand): nothing to do.
        if (seen && !root) return -1;
        if (!same) {
            VLOG_TAG(LOG_ERR, "%s is no longer the mount this process made, not unmounted", szDir);
            return -1;
        }
        return ::umount2(szDir, UMOUNT_NOFOLLOW);
    }
    return -1;  // nothing of ours there
}
