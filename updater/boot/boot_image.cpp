// The boot partition update of a run, its rollback, and the removal of
// obsolete files from the boot partition.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "bios.h"
#include "boot_image.h"
#include "factory.h"
#include "updater_path_test.h"
#include "updater_report.h"
#include "updater_settings.h"
#include "vlibc.h"
#include "vlog.h"

static constexpr const char kModule[] = "updater";

namespace {

void Settle() {
    unsigned left = kBootSettleSeconds;
    while (left > 0) left = ::sleep(left);
}

// Steps after the boot images were written and verified: factory step, the
// group refresh of the factory partition, BIOS.
int UpdateFirmware(bool blGroupUpdate, bool* pblRollback) {
    UPDTSetProgress('P', 80);
    (void)FactoryUpdate();  // no model of ours needs it; it only reports

    // FactoryBootRefresh makes the five attempts and logs each retry itself.
    if (blGroupUpdate && UPDTPathExists(kBootFactoryRefreshMarker)) {
        if (FactoryBootRefresh() != 0) {
            VLOG(LOG_ERR, "fail to specially upgrade factory partition");
            *pblRollback = true;
            return UPDT_ERR_FLASH;
        }
    }
    if (BiosUpdate() == -1) {
        VLOG(LOG_ERR, "fail to upgrade BIOS");
        *pblRollback = true;
        return UPDT_ERR_FLASH;
    }
    UPDTSetProgress('P', 100);
    VLOG(LOG_ERR, "==== Finish flash update ====");
    return 0;
}

}  // namespace

int VESKBootRemoveFile(const char* szName) {
    if (!szName) return -1;
    BootPartMountGuard boot;
    if (boot.Mount() != 0) {
        VLOG(LOG_ERR, "Failed to mount boot partition");
        return -1;
    }
    char szPath[4096];
    std::snprintf(szPath, sizeof szPath, "%s/%s", kBootMountPoint, szName);
    int result = 0;
    struct stat st;
    if (::lstat(szPath, &st) == 0) {
        const int rc = VLIBCProcExec("/bin/rm", "-f", "--", szPath);
        if (rc != 0) {
            VLOG(LOG_ERR, "Failed to remove file:%s, Err[%d]", szPath, rc);
            result = rc > 0 ? rc : 1;
        }
    }
    return result;
}

int BootImageUpdate(const UPDTRunSettings* s, bool blSmallUpdate, bool* pblRollback) {
    const bool blGroupUpdate = s->blGroupUpdate;
    bool blRollback = false;
    if (!pblRollback) pblRollback = &blRollback;
    *pblRollback = false;
    PATCHINFO* rgPatch = BootImageWorkingTable();

    // Every way out below leaves the partition unmounted and the boot lock
    // free; the restore after a failed install runs while it is still held.
    BootPartMountGuard boot;
    if (boot.Mount() != 0) {
        VLOG(LOG_ERR, "fail to unlock boot partition");
        return UPDT_ERR_FLASH;
    }
    UPDTSetProgress('P', 10);
    if (VESKBootInitPatch(rgPatch, kBootImageRows) != 0) {
        VLOG(LOG_ERR, "fail to initialize patch info");
        return UPDT_ERR_BOOTLOADER;
    }
    UPDTSetProgress('P', 30);
    // A group update rewrites every node alike and keeps no way back.
    if (!blGroupUpdate && VESKBootBackupPatch(rgPatch, kBootImageRows, s->szVolumePath) != 0) {
        VLOG(LOG_ERR, "failed to backup images");
        return UPDT_ERR_BACKUP;
    }
    UPDTSetProgress('P', 40);

    for (int n = 0;;) {
        if (VESKBootInstallPatch(rgPatch, kBootImageRows, blSmallUpdate, s) != 0) {
            VLOG(LOG_ERR, "failed to install images");
            if (!blGroupUpdate)
                (void)VESKBootRestorePatch(rgPatch, kBootImageRows, s->szVolumePath);
            return UPDT_ERR_INSTALL;
        }
        UPDTSetProgress('P', 60);
        if (blSmallUpdate) break;

        // Read back from the device, not from what the page cache still holds.
        (void)boot.Unmount();
        Settle();
        if (boot.Mount() != 0) {
            VLOG(LOG_ERR, "fail to unlock boot partition");
            // New images that nobody verified must not boot the old system.
            *pblRollback = true;
            return UPDT_ERR_FLASH;
        }
        if (VESKBootVerifyPatch(kBootMountPoint) == 0) break;
        VLOG(LOG_ERR, "failed to verify images, retry %d", n);
        if (blGroupUpdate || ++n == kBootVerifyAttempts) {
            *pblRollback = !blGroupUpdate;
            return UPDT_ERR_FLASH;
        }
    }

    UPDTSetProgress('P', 70);
    if (boot.Unmount() != 0) VLOG(LOG_ERR, "fail to lock boot partition");
    return UpdateFirmware(blGroupUpdate, pblRollback);
}

int BootImageRollback(const char* szVolumePath) {
    BootPartMountGuard boot;
    if (boot.Mount() != 0) {
        VLOG(LOG_ERR, "fail to rollback flash (mount)");
        return -1;
    }
    int result = 0;
    if (VESKBootRestorePatch(BootImageWorkingTable(), kBootImageRows, szVolumePath) != 0) {
        VLOG(LOG_ERR, "fail to rollback flash (restore)");
        result = 1;
    }
    if (boot.Unmount() != 0) VLOG(LOG_ERR, "fail to rollback flash (unmount)");
    return result;
}
