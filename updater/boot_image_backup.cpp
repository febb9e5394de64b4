// Backup of the boot partition's files into the volume's backup folder, and
// their restore from there.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "boot_image.h"
#include "updater.h"
#include "updater_stage_cmd.h"
#include "vlibc.h"
#include "vlog.h"

static constexpr const char kModule[] = "updater";

namespace {

void BackupPath(char* buf, size_t cb, const char* szName) {
    std::snprintf(buf, cb, "%s/%s/%s", UPDTRunSettingsGet()->szVolumePath, kBootBackupFolder,
                  szName);
}

bool Exists(const char* szPath) {
    struct stat st;
    return ::lstat(szPath, &st) == 0 || errno != ENOENT;
}

}  // namespace

int VESKBootBackupPatch(PATCHINFO* rgPatch, int count) {
    if (!rgPatch) return -1;
    char szFolder[4096];
    std::snprintf(szFolder, sizeof szFolder, "%s/%s", UPDTRunSettingsGet()->szVolumePath,
                  kBootBackupFolder);
    char szCmd[8192];
    if (!UPDTFormatCmd(szCmd, sizeof szCmd, "/bin/mkdir -p %s", ShellArg(szFolder).c_str()))
        return -1;
    const int st = UPDTShellStatus(szCmd);
    if (st != 0 && st != EEXIST) {
        VLOG(LOG_ERR, "fail to create %s.", szFolder);
        return -1;
    }

    for (int i = 0; i < count && rgPatch[i].part && rgPatch[i].part[0]; ++i) {
        const PATCHINFO& row = rgPatch[i];
        if (!row.fneedupdate) continue;
        char szSrc[4096];
        char szDst[4096];
        std::snprintf(szSrc, sizeof szSrc, "%s/%s", kBootMountPoint, row.part);
        BackupPath(szDst, sizeof szDst, row.part);
        // Only a file that is not on the partition may go without a copy; a
        // copy left from an earlier run must go too, or a restore would put
        // back a file the device did not have.
        if (!row.frequired && !Exists(szSrc)) {
            if (::unlink(szDst) != 0 && errno != ENOENT) {
                VLOG(LOG_ERR, "fail to remove stale backup %s [%m]", szDst);
                return -1;
            }
            continue;
        }
        if (!UPDTFormatCmd(szCmd, sizeof szCmd, "cp -f %s %s", ShellArg(szSrc).c_str(),
                           ShellArg(szDst).c_str()))
            return -1;
        if (UPDTExecute(szCmd) != 0) {
            VLOG(LOG_ERR, "fail to backup images. %s", szCmd);
            return -1;
        }
    }
    return 0;
}

int VESKBootRestorePatch(PATCHINFO* rgPatch, int count) {
    if (!rgPatch) return -1;
    int result = 0;
    for (int i = 0; i < count && rgPatch[i].part && rgPatch[i].part[0]; ++i) {
        const PATCHINFO& row = rgPatch[i];
        if (!row.fneedupdate) {
            VLOG(LOG_ERR, "Skip restoring [%s]", row.part);
            continue;
        }
        VLOG(LOG_ERR, "Restoring [%s]", row.part);
        char szBackup[4096];
        char szDst[4096];
        BackupPath(szBackup, sizeof szBackup, row.part);
        std::snprintf(szDst, sizeof szDst, "%s/%s", kBootMountPoint, row.part);
        int rc;
        struct stat st;
        if (::stat(szBackup, &st) == 0) {
            char szCmd[8192];
            rc = -1;
            if (UPDTFormatCmd(szCmd, sizeof szCmd, "/bin/cp -f %s %s", ShellArg(szBackup).c_str(),
                              ShellArg(szDst).c_str()))
                rc = UPDTExecute(szCmd);
            VLOG(LOG_ERR, "Copying file [%s] as [%s], result[%d]", szBackup, szDst, rc);
        } else {
            // Not there before the update: what counts is that it is gone now.
            rc = ::unlink(szDst);
            if (rc != 0 && errno == ENOENT) rc = 0;
            VLOG(LOG_ERR, "Removing file [%s], result[%d]", szDst, rc);
        }
        if (rc != 0) {
            VLOG(LOG_ERR, "Restore [%s] fail, remove it from veskboot", row.part);
            result = -1;
        }
    }
    return result;
}
