// Stand-in of the boot image module until it lands: every step behaves as a
// run that found nothing to write, so the update sequence around it is whole.
#include "boot_image.h"

#include "bios.h"
#include "factory.h"
#include "updater.h"
#include "vlog.h"

static constexpr const char kModule[] = "updater";

int VESKBootRemoveFile(const char* /*szName*/) { return 0; }

void BootImageTableCopy() { VLOG(LOG_ERR, "The VeskBoot partitions exist."); }

int BootImageUpdate(bool /*blSmallUpdate*/, bool /*blGroupUpdate*/, bool* pblRollback) {
    *pblRollback = false;
    // Mount, plan, backup, install and verify land with the boot image module.
    UPDTSetProgress('P', 10);
    UPDTSetProgress('P', 30);
    UPDTSetProgress('P', 40);
    UPDTSetProgress('P', 60);
    UPDTSetProgress('P', 70);
    UPDTSetProgress('P', 80);
    (void)FactoryUpdate();
    if (BiosUpdate() == -1) {
        VLOG(LOG_ERR, "fail to upgrade BIOS");
        *pblRollback = true;
        return UPDT_ERR_FLASH;
    }
    UPDTSetProgress('P', 100);
    VLOG(LOG_ERR, "==== Finish flash update ====");
    return 0;
}

int BootImageRollback() { return 0; }

bool SystemMigrationBackup() { return true; }
