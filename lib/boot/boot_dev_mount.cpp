#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "boot/boot.h"
#include "boot/boot_internal.h"
#include "proc/proc.h"
#include "vlog.h"

static constexpr const char kModule[] = "boot/boot_lock";

namespace {
// Silent mounting only: no other flag, no data.
constexpr unsigned long kMountFlags = MS_SILENT;  // 0x8000
// Something another user plants again after each removal is not worth more
// than a few rounds: then the mount point is refused.
constexpr int kPrepareRounds = 8;

// A mount point of ours: a directory that root owns and only root may write.
bool Trusted(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == 0 && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

// The directory holding szDir: if another user could rename or remove
// entries in it, even our own directory could be swapped away.
bool ParentSafe(const char* szDir, char* szParent, size_t cb) {
    const char* slash = std::strrchr(szDir, '/');
    if (!slash || slash == szDir) {
        snprintf(szParent, cb, "/");
    } else {
        snprintf(szParent, cb, "%.*s", static_cast<int>(slash - szDir), szDir);
    }
    struct stat st {};
    if (::lstat(szParent, &st) != 0) return true;  // mkdir -p makes it, as root
    return S_ISDIR(st.st_mode) && st.st_uid == 0 &&
           (!(st.st_mode & (S_IWGRP | S_IWOTH)) || (st.st_mode & S_ISVTX));
}

// Moves a directory that cannot be removed out of the way, under a fresh name
// of ours beside it; the content stays for its owner to look at.
bool MoveAside(const char* szDir) {
    for (int i = 0; i < 4; ++i) {
        unsigned int r = 0;
        if (::getrandom(&r, sizeof r, 0) != sizeof r) r = static_cast<unsigned>(::getpid()) + i;
        char szAside[PATH_MAX];
        snprintf(szAside, sizeof szAside, "%s.moved-aside.%08x", szDir, r);
        if (::renameat2(AT_FDCWD, szDir, AT_FDCWD, szAside, RENAME_NOREPLACE) == 0) {
            VLOG_TAG(LOG_WARNING, "mount point %s was not ours, moved to %s", szDir, szAside);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

}  // namespace

int BootMountPointPrepare(const char* szDir) {
    char szParent[PATH_MAX];
    if (!ParentSafe(szDir, szParent, sizeof szParent)) {
        VLOG_TAG(LOG_ERR, "mount point %s refused: %s can be changed by other users", szDir,
                 szParent);
        return -1;
    }
    const char* why = "keeps being replaced by other users";
    for (int round = 0; round < kPrepareRounds; ++round) {
        struct stat st {};
        if (::lstat(szDir, &st) == 0 && !Trusted(st)) {
            if (!S_ISDIR(st.st_mode)) {
                // A link, FIFO, device or file: never followed, just removed.
                if (::unlink(szDir) != 0 && errno != ENOENT) {
                    why = "is not a directory and cannot be removed";
                    break;
                }
                VLOG_TAG(LOG_WARNING, "mount point %s was not a directory, removed", szDir);
            } else if (::rmdir(szDir) == 0) {
                // Another user's directory, or one others may write.
                VLOG_TAG(LOG_WARNING, "mount point %s was not ours, removed", szDir);
            } else if (errno != ENOENT &&
                       !((errno == ENOTEMPTY || errno == EEXIST) && MoveAside(szDir))) {
                why = "is a directory other users can change, and cannot be moved aside";
                break;
            }
        }
        if (VLIBCProcExec("/bin/mkdir", "-p", szDir) != 0) {
            VLOG_TAG(LOG_ERR, "failed to mkdir.");
            return -1;
        }
        // Judged again: whatever is there now must be ours.
        if (::lstat(szDir, &st) == 0 && Trusted(st)) return 0;
    }
    VLOG_TAG(LOG_ERR, "mount point %s refused: it %s", szDir, why);
    return -1;
}

int VESKBootDevMount(const char* szDev, const char* szDir) {
    if (!szDev || !szDir) return -1;
    // The mount point lives in a world-writable directory: only a directory
    // of root's, which no other user can rename, remove or write, is mounted
    // on, and the mount is confirmed to sit at the path afterwards.
    if (BootMountPointPrepare(szDir) != 0) return -1;
    if (::mount(szDev, szDir, "ext2", kMountFlags, nullptr) == 0)
        return BootMountConfirm(szDev, szDir);
    // Busy: the device or the directory is in use; the caller says so.
    if (errno == EBUSY) return -1;
    if (::mount(szDev, szDir, "vfat", kMountFlags, nullptr) == 0)
        return BootMountConfirm(szDev, szDir);
    if (errno == EBUSY) return -1;
    VLOG_TAG(LOG_ERR, "failed to mount boot device %s %s (errno:%d)", szDev, szDir, errno);
    return -1;
}
