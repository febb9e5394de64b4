// CheckPackageSize: the admission check of an update run.
#include <cstring>

#include "raii.h"
#include "updater.h"
#include "updater_util.h"
#include "vlibc.h"
#include "vlog.h"

static constexpr const char kModule[] = "updater_util";

namespace {
// Builds up to this one keep the packages on a data volume at the next boot.
constexpr int kVolumeTestMaxBuild = 7277;
}  // namespace

// The partition and volume measurements need the volume and device identity
// library; until it is here they report room enough, and these bodies are the
// only places that change when it arrives.
int UPDTSysPartitionFits(long long llNeed) {
    (void)llNeed;
    return 1;
}

int UPDTSysPartitionResizable(unsigned long long ullSectors) {
    (void)ullSectors;
    return 0;
}

int UPDTPartitionGeometry(int n, const char* szDisk, unsigned long long* pullStart,
                          unsigned int* puType) {
    (void)n;
    (void)szDisk;
    if (pullStart) *pullStart = 0;
    if (puType) *puType = 0;
    return -1;
}

int UPDTVolumeSpaceCheck(const UPDTPatchVersionInfo* pPatch) {
    (void)pPatch;
    return 0;
}

int CheckPackageSize(bool blInstaller, UPDTPatchVersionInfo* pPatch) {
    if (!pPatch) {
        VLOG(LOG_ERR, "bad parameters");
        return -1;
    }
    *pPatch = UPDTPatchVersionInfo{};
    int err = 0;

    // In the installer environment the system on disk may be mounted below;
    // every way out leaves "/tmpRoot" unmounted, also when nothing was mounted.
    ScopeExit unmount([] { (void)UPDTUnmount(kUPDTRootMountPoint); });
    if (!blInstaller) unmount.dismiss();

    if (UPDTGetPatchVersionInfo(UPDTRunSettingsGet()->szPackageDir, pPatch, &err) != 0) return err;

    if (!UPDTSysPartitionFits(pPatch->llExtractSize)) {
        UPDTSetExtraMessage(
            "System volume is insufficient to extract upgrade patch, please backup all files and "
            "restore to factory default.");
        return UPDT_VERR_NO_SPACE;
    }

    UPDTSysVersionInfo sys;
    if (UPDTGetSysVersionInfo("/", &sys, &err) != 0) return err;
    if (UPDTCheckVersion(&sys, pPatch, blInstaller, false, &err) != 0) return err;

    // Checked only now: a package for another model is refused after the gate passed.
    if (std::strncmp(sys.szUnique, pPatch->szUnique, 128) != 0) {
        VLOG(LOG_ERR, "Org Unique = [%s], New Unique=[%s]", sys.szUnique, pPatch->szUnique);
        return UPDT_VERR_MODEL;
    }

    if (sys.iBuildNumber <= kVolumeTestMaxBuild && UPDTVolumeSpaceCheck(pPatch) != 0)
        return UPDT_VERR_NO_SPACE;

    if (!blInstaller) return 0;

    char szDev[32];
    UPDTRootPartitionDevice(szDev, sizeof szDev);
    if (UPDTMountRootPartition(szDev) != 0) {
        VLOG(LOG_ERR, "fail to mount root partition at %s", kUPDTRootMountPoint);
        return UPDT_VERR_ROOT_MOUNT;
    }
    UPDTSysVersionInfo disk;
    if (UPDTGetSysVersionInfo(kUPDTRootMountPoint, &disk, &err) != 0) return 0;
    if (UPDTCheckVersion(&disk, pPatch, blInstaller, true, &err) != 0) return err;
    return 0;
}
