// The factory partition step and the refresh of the factory partition's boot
// files in group updates.
#include "factory.h"

#include <cstdio>

#include "updater_settings.h"
#include "vlibc.h"
#include "vlog.h"

static constexpr const char kModule[] = "factory";

namespace {

// Run flags of the copies: the default without the change to "/", since the
// sources are names in the package directory.
constexpr int kCopyFlags = 0x0AB;

struct RefreshCopy {
    const char* szSource;  // in the package directory
    const char* szDir;     // under the mount point
};
// In this order: the loader configuration last, once the files it names are
// in place.
constexpr RefreshCopy kRefreshCopies[] = {
    {"rd.gz", ""},
    {"zImage", ""},
    {"grub.conf", "EFI/boot/"},
};

// One attempt on a mounted partition: true when all three copies succeeded.
bool RefreshCopyAll() {
    for (const RefreshCopy& c : kRefreshCopies) {
        char szDest[128];
        if (c.szDir[0] != '\0') {
            std::snprintf(szDest, sizeof szDest, "%s/%s%s", kBootMountPoint, c.szDir, c.szSource);
        } else {
            std::snprintf(szDest, sizeof szDest, "%s/%s", kBootMountPoint, c.szSource);
        }
        if (VLIBCProcExecl("/bin/cp", kCopyFlags, "-af", "--", c.szSource, szDest, nullptr) != 0) {
            VLOG(LOG_ERR, "Failed to update %s on veskboot1", c.szSource);
            return false;
        }
    }
    return true;
}

}  // namespace

int FactoryUpdateNeeded() {
    char szHwVersion[kHwVersionSize];
    if (HwVersionGet(szHwVersion, sizeof szHwVersion) != 0) {
        VLOG(LOG_ERR, "Failed to get HW version");
    } else {
        VLOG(LOG_ERR, "This model %s needs no factory upgrade", szHwVersion);
    }
    return 0;
}

int FactoryUpdate() {
    // No model of this system carries a factory image to write: with the
    // answer 0 there is nothing to mount or verify.
    (void)FactoryUpdateNeeded();
    return 0;
}

int FactoryBootRefresh() {
    for (int i = 0; i < kFactoryRefreshAttempts; ++i) {
        if (VESKFactoryPartMount() != 0) {
            VLOG(LOG_ERR, "Failed to mount factory partition");
        } else {
            const bool blCopied = RefreshCopyAll();
            if (VESKFactoryPartUnmount() != 0) VLOG(LOG_ERR, "Failed to unlock factory partition");
            if (blCopied) return 0;
        }
        VLOG(LOG_INFO, "failed to specially update factory partition, retry %d", i);
    }
    return UPDT_ERR_FLASH;
}
