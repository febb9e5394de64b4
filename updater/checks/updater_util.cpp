// Version identity of a system and of a package, the minimum-version gates,
// the disk version check of -d and the root partition mount at "/tmpRoot".
#include "updater_util.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "raii.h"
#include "updater_report.h"
#include "updater_settings.h"
#include "vlibc.h"
#include "vlog.h"

static constexpr const char kModule[] = "updater_util";

namespace {

// The running system has had its direct-update floor since build 7321; older
// ones must take the intermediate releases named in the tier table first.
constexpr int kDirectUpdateMinBuild = 7321;

// Value buffers: their sizes are the longest values accepted, plus one.
constexpr size_t kMajorMinorSize = 5;
constexpr size_t kBuildPhaseSize = 17;
constexpr size_t kBuildNumberSize = 9;
constexpr size_t kSizeValueSize = 128;
static_assert(sizeof UPDTSysVersionInfo{}.szUnique == 129 &&
              sizeof UPDTPatchVersionInfo{}.szUnique == 129);
static_assert(sizeof UPDTSysVersionInfo{}.szProductVersion == 33 &&
              sizeof UPDTPatchVersionInfo{}.szProductVersion == 33);
static_assert(sizeof UPDTSysVersionInfo{}.szOsName == 9);

// One key of a key/value file. Only a found value counts: both "missing key"
// (0) and an error (-1) are failures to the callers. The buffer starts empty so
// a failed read never leaves old text behind.
int ReadKey(const char* szPath, const char* szKey, char* szBuf, size_t cbBuf) {
    szBuf[0] = '\0';
    return VLIBCFileGetKeyValue(szPath, szKey, szBuf, cbBuf, 0);
}

// Base-10, leading digits only; text that is not a number reads as 0.
int32_t ToInt32(const char* sz) {
    long long v = std::strtoll(sz, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

int64_t ToInt64(const char* sz) { return std::strtoll(sz, nullptr, 10); }

int32_t CombinedVersion(int32_t iMajor, int32_t iMinor) {
    return static_cast<int32_t>(static_cast<int64_t>(iMajor) * 100 + iMinor % 100);
}

// Runs a composed command line through the shell and gives its exit status;
// -1 when the shell could not run it or it did not exit normally. errno is
// cleared first: the mkdir caller reads it afterwards.
int ShellStatus(const char* szCmd) {
    errno = 0;
    return VLIBCProcSystem(szCmd);
}

// Whether szDevice is what the mount table shows first at szPath.
// A table that cannot be read counts as not mounted: the mount then tells.
bool MountedFrom(const char* szPath, const char* szDevice) {
    SzListOwner paths(VLIBCSzListAlloc(512));
    if (!paths) return false;
    if (VLIBCSzListAppend(&paths.p, szPath) < 0) return false;
    FS_INFO** rgpInfo = nullptr;
    const int n = FSInfoGetAll(paths.get(), &rgpInfo);
    ScopeExit freeInfo([&] { FSInfoFreeAll(rgpInfo, paths->nCount); });
    return n > 0 && rgpInfo && rgpInfo[0] && std::strcmp(rgpInfo[0]->szSource, szDevice) == 0;
}

// The tiers in order: a system takes the first row it is within. A bound of
// -1 does not apply; the last row takes every system.
struct TierRow {
    int32_t iMaxVersion;
    int32_t iMaxBuild;
    UPDTVersionTier tier;
};
constexpr TierRow kTiers[] = {
    {200, -1, {"2.1", "Please upgrade to VOS 2.1 first."}},
    {402, -1, {"4.3", "Please upgrade to VOS 4.3 first."}},
    {499, -1, {"5.0", "Please upgrade to VOS 5.0 first."}},
    {-1, 5564, {"5.2-5565", "Please upgrade to VOS 5.2-5565 first."}},
    {-1, -1, {"6.0-7321", "Please upgrade to VOS 6.0-7321 first."}},
};

}  // namespace

const UPDTVersionTier& UPDTVersionTierOf(const UPDTSysVersionInfo& sys) {
    for (const TierRow& row : kTiers) {
        if (row.iMaxVersion >= 0 && sys.iVersion > row.iMaxVersion) continue;
        if (row.iMaxBuild >= 0 && sys.iBuildNumber > row.iMaxBuild) continue;
        return row.tier;
    }
    return kTiers[std::size(kTiers) - 1].tier;
}

int UPDTGetSysVersionInfo(const char* szRoot, UPDTSysVersionInfo* pInfo, int* pErr) {
    if (!szRoot || !pInfo || !pErr) {
        VLOG(LOG_ERR, "bad parameters");
        return -1;
    }
    *pInfo = UPDTSysVersionInfo{};

    char szPath[128];
    std::snprintf(szPath, sizeof szPath, "%s/%s", szRoot, kUPDTSysInfoPath);
    if (ReadKey(szPath, "unique", pInfo->szUnique, sizeof pInfo->szUnique) < 1) {
        VLOG(LOG_ERR, "fail to read company in %s", szPath);
        *pErr = UPDT_VERR_SYS_UNIQUE;
        return -1;
    }
    if (ReadKey(szPath, "os_name", pInfo->szOsName, sizeof pInfo->szOsName) < 1) {
        std::snprintf(pInfo->szOsName, sizeof pInfo->szOsName, "%s", "VOS");
    }

    std::snprintf(szPath, sizeof szPath, "%s/%s", szRoot, kUPDTVersionPath);
    char szMajor[kMajorMinorSize], szMinor[kMajorMinorSize], szPhase[kBuildPhaseSize];
    char szBuild[kBuildNumberSize];
    if (ReadKey(szPath, "majorversion", szMajor, sizeof szMajor) < 1) {
        VLOG(LOG_ERR, "fail to read major version in %s", szPath);
        *pErr = UPDT_VERR_SYS_VERSION;
        return -1;
    }
    if (ReadKey(szPath, "minorversion", szMinor, sizeof szMinor) < 1) {
        VLOG(LOG_ERR, "fail to read minor version in %s", szPath);
        *pErr = UPDT_VERR_SYS_VERSION;
        return -1;
    }
    if (ReadKey(szPath, "buildphase", szPhase, sizeof szPhase) < 1) {
        VLOG(LOG_ERR, "fail to read buildphase in %s", szPath);
        *pErr = UPDT_VERR_SYS_VERSION;
        return -1;
    }
    // A system without a product version is normal; only a broken read is worth a line.
    if (ReadKey(szPath, "productversion", pInfo->szProductVersion, sizeof pInfo->szProductVersion) <
        0) {
        VLOG(LOG_ERR, "fail to read porduct version in %s", szPath);
    }
    if (ReadKey(szPath, "buildnumber", szBuild, sizeof szBuild) < 1) {
        VLOG(LOG_ERR, "fail to read buildnumber in %s", szPath);
        *pErr = UPDT_VERR_SYS_VERSION;
        return -1;
    }

    pInfo->iMajor = ToInt32(szMajor);
    pInfo->iMinor = ToInt32(szMinor);
    pInfo->iVersion = CombinedVersion(pInfo->iMajor, pInfo->iMinor);
    pInfo->iBuildNumber = ToInt32(szBuild);
    pInfo->iBuildPhase = ToInt32(szPhase);

    if (pInfo->iBuildNumber == 0 || pInfo->iVersion <= 99) {
        VLOG(LOG_ERR, "bad buildnumber or version of system in [%s]: %s, %s, %s", szRoot, szBuild,
             szMajor, szMinor);
        *pErr = UPDT_VERR_SYS_VERSION;
        return -1;
    }
    return 0;
}

int UPDTGetPatchVersionInfo(const char* szPackageDir, UPDTPatchVersionInfo* pInfo, int* pErr) {
    if (!szPackageDir || !pInfo || !pErr) {
        VLOG(LOG_ERR, "bad parameters");
        return -1;
    }
    *pInfo = UPDTPatchVersionInfo{};

    char szPath[512];
    std::snprintf(szPath, sizeof szPath, "%s/%s", szPackageDir, kUPDTPatchVersionName);
    struct stat st;
    if (::stat(szPath, &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IRUSR) ||
        st.st_size == 0) {
        VLOG(LOG_ERR, "the file [%s]", szPath);
        *pErr = UPDT_VERR_PATCH_VERSION;
        return -1;
    }

    if (ReadKey(szPath, "unique", pInfo->szUnique, sizeof pInfo->szUnique) < 1) {
        *pErr = UPDT_VERR_PATCH_UNIQUE;
        return -1;
    }

    char szMajor[kMajorMinorSize], szMinor[kMajorMinorSize], szPhase[kBuildPhaseSize];
    char szBuild[kBuildNumberSize];
    char szExtract[kSizeValueSize], szPackages[kSizeValueSize], szIndexdb[kSizeValueSize];
    char szHdpack[kSizeValueSize];
    struct Key {
        const char* szKey;
        char* szBuf;
        size_t cbBuf;
        const char* szFail;
    };
    // The order is the order of the reads and so decides which failure is reported.
    const Key kBefore[] = {
        {"majorversion", szMajor, sizeof szMajor, "Fail to read new major version"},
        {"minorversion", szMinor, sizeof szMinor, "Fail to read new minor version"},
        {"buildphase", szPhase, sizeof szPhase, "Fail to read new build phase"},
    };
    const Key kAfter[] = {
        {"buildnumber", szBuild, sizeof szBuild, "Fail to read new build number"},
        {"extractsize", szExtract, sizeof szExtract, "Fail to get patch size"},
        {"packageextractsize", szPackages, sizeof szPackages, "Fail to get package size"},
        {"indexdbextractsize", szIndexdb, sizeof szIndexdb, "Fail to get indexdb size"},
        {"veskhdpackimgextractsize", szHdpack, sizeof szHdpack, "Fail to get veskhdpack size"},
    };
    for (const Key& k : kBefore) {
        if (ReadKey(szPath, k.szKey, k.szBuf, k.cbBuf) < 1) {
            VLOG(LOG_ERR, "%s", k.szFail);
            *pErr = UPDT_VERR_PATCH_VERSION;
            return -1;
        }
    }
    if (ReadKey(szPath, "productversion", pInfo->szProductVersion, sizeof pInfo->szProductVersion) <
        0) {
        VLOG(LOG_ERR, "Fail to read new product version");
    }
    for (const Key& k : kAfter) {
        if (ReadKey(szPath, k.szKey, k.szBuf, k.cbBuf) < 1) {
            VLOG(LOG_ERR, "%s", k.szFail);
            *pErr = UPDT_VERR_PATCH_VERSION;
            return -1;
        }
    }

    pInfo->iMajor = ToInt32(szMajor);
    pInfo->iMinor = ToInt32(szMinor);
    pInfo->iBuildPhase = ToInt32(szPhase);
    pInfo->iBuildNumber = ToInt32(szBuild);
    pInfo->iVersion = CombinedVersion(pInfo->iMajor, pInfo->iMinor);
    pInfo->llExtractSize = ToInt64(szExtract);
    pInfo->llPackageExtractSize = ToInt64(szPackages);
    pInfo->llIndexdbExtractSize = ToInt64(szIndexdb);
    pInfo->llVeskhdpackImgExtractSize = ToInt64(szHdpack);

    if (pInfo->iBuildNumber == 0 || pInfo->iVersion <= 99) {
        VLOG(LOG_ERR, "bad buildnumber or version of patch in [%s]: %s, %s, %s", szPath, szBuild,
             szMajor, szMinor);
        *pErr = UPDT_VERR_PATCH_VERSION;
        return -1;
    }
    return 0;
}

int UPDTVersionGate(const UPDTSysVersionInfo* pSys, const UPDTPatchVersionInfo* pPatch,
                    bool blInstaller, bool blOnDisk, UPDTVersionVerdict* pVerdict) {
    if (!pVerdict) return -1;
    *pVerdict = UPDTVersionVerdict{-1, 0, nullptr, {}};
    if (!pSys || !pPatch) return -1;

    if (pSys->iMajor < 2 || pPatch->iMajor < 2) {
        VLOG(LOG_ERR, "orgMajorVersion=%d, patch version: %d", pSys->iMajor, pPatch->iMajor);
        pVerdict->iError = UPDT_VERR_MAJOR_TOO_OLD;
        return -1;
    }

    // A running system below the floor cannot take the new archive directly;
    // the installer rewrites the disk whole and is exempt.
    if (!blInstaller && pSys->iBuildNumber < kDirectUpdateMinBuild) {
        VLOG(LOG_ERR, "orgVOSVersion=%d", pSys->iVersion);
        pVerdict->szUserMessage = UPDTVersionTierOf(*pSys).szUserMessage;
        pVerdict->iError = UPDT_VERR_SYS_TOO_OLD;
        return -1;
    }

    VLOG(LOG_ERR, "orgBuildNumber = %d, newBuildNumber=%d", pSys->iBuildNumber,
         pPatch->iBuildNumber);
    // Reinstalling the same build is allowed where the disk is rewritten
    // (installer) or checked from outside (-d), never on a running system.
    const bool blSameAllowed = blInstaller || blOnDisk;
    const bool blNewer = blSameAllowed ? pPatch->iBuildNumber >= pSys->iBuildNumber
                                       : pPatch->iBuildNumber > pSys->iBuildNumber;
    if (!blNewer) {
        pVerdict->iError = UPDT_VERR_NOT_NEWER;
        return -1;
    }

    if (pSys->szProductVersion[0] != '\0') {
        std::snprintf(pVerdict->szUpdateLog, sizeof pVerdict->szUpdateLog,
                      "Upgrade from version %s.%d to version %s.%d", pSys->szProductVersion,
                      pSys->iBuildNumber, pPatch->szProductVersion, pPatch->iBuildNumber);
    } else {
        std::snprintf(pVerdict->szUpdateLog, sizeof pVerdict->szUpdateLog,
                      "Upgrade from version %d.%d.%d.%d to version %s.%d", pSys->iMajor,
                      pSys->iMinor, pSys->iBuildPhase, pSys->iBuildNumber, pPatch->szProductVersion,
                      pPatch->iBuildNumber);
    }
    pVerdict->iResult = 0;
    return 0;
}

int UPDTCheckVersion(const UPDTSysVersionInfo* pSys, const UPDTPatchVersionInfo* pPatch,
                     bool blInstaller, bool blOnDisk, int* pErr) {
    if (!pSys || !pPatch || !pErr) {
        VLOG(LOG_ERR, "bad parameters");
        return -1;
    }
    UPDTVersionVerdict verdict;
    if (UPDTVersionGate(pSys, pPatch, blInstaller, blOnDisk, &verdict) != 0) {
        if (verdict.szUserMessage) UPDTSetExtraMessage(verdict.szUserMessage);
        *pErr = verdict.iError;
        return -1;
    }
    UPDTLog(verdict.szUpdateLog);
    return 0;
}

void UPDTRootPartitionDevice(char* szDev, size_t cbDev) {
    if (VESKConfSupportRaid())
        std::snprintf(szDev, cbDev, "%s", "/dev/md0");
    else
        std::snprintf(szDev, cbDev, "%s/%sa1", "/dev", "sd");
}

int UPDTMountRootPartition(const char* szDevice) {
    if (!szDevice) {
        VLOG(LOG_ERR, "bad parameters");
        return -1;
    }
    char szCmd[1024];
    std::snprintf(szCmd, sizeof szCmd, "/bin/mkdir -p -- %s > /dev/null 2>&1",
                  ShellArg(kUPDTRootMountPoint).c_str());
    int rc = ShellStatus(szCmd);
    if (rc != 0 && errno != EEXIST) {
        VLOG(LOG_ERR, "fail to make directory :%s", kUPDTRootMountPoint);
        return rc;
    }

    if (MountedFrom(kUPDTRootMountPoint, szDevice)) {
        VLOG(LOG_ERR, "already mounted. dev=%s, path=%s", szDevice, kUPDTRootMountPoint);
        return 0;
    }

    const std::string dev = ShellArg(szDevice);
    // A cut command line would mount something else than asked: refuse it.
    if (!VLIBCFormatFit(szCmd, sizeof szCmd, "/bin/mount -- %s %s", dev.c_str(),
                        ShellArg(kUPDTRootMountPoint).c_str())) {
        VLOG(LOG_ERR, "mount root partition failed. devPath=%s, path=%s", szDevice,
             kUPDTRootMountPoint);
        return -1;
    }
    rc = ShellStatus(szCmd);
    if (rc != 0) {
        VLOG(LOG_ERR, "mount root partition failed. devPath=%s, path=%s", szDevice,
             kUPDTRootMountPoint);
        return rc;
    }
    return 0;
}

int UPDTUnmount(const char* szMountPoint, bool blInstallerEnv) {
    if (!szMountPoint) return -1;
    char szCmd[1024];
    const char* szFmt = blInstallerEnv ? "/bin/umount -f -- %s" : "/bin/umount -R -- %s";
    // A cut mount point could name a parent of the one asked for.
    if (!VLIBCFormatFit(szCmd, sizeof szCmd, szFmt, ShellArg(szMountPoint).c_str())) return -1;
    return ShellStatus(szCmd);
}

int UPDTDiskVersionCheck(const UPDTRunSettings* pSettings) {
    char szDev[32];
    UPDTRootPartitionDevice(szDev, sizeof szDev);

    int result = 0;
    int err = 0;
    UPDTSysVersionInfo sys;
    UPDTPatchVersionInfo patch;
    if (UPDTMountRootPartition(szDev) != 0) {
        VLOG(LOG_ERR, "fail to mount root partition at %s", kUPDTRootMountPoint);
        result = UPDT_VERR_ROOT_MOUNT;
    } else if (UPDTGetSysVersionInfo(kUPDTRootMountPoint, &sys, &err) != 0) {
        // A disk without a readable system has nothing the package could downgrade.
        result = 0;
    } else if (UPDTGetPatchVersionInfo(pSettings->szVolumePath, &patch, &err) != 0) {
        result = err;
    } else if (UPDTCheckVersion(&sys, &patch, pSettings->blInstallerEnv, true, &err) != 0) {
        result = err;
    }
    // Also after a failed mount: a half-done mount must not stay behind.
    (void)UPDTUnmount(kUPDTRootMountPoint, pSettings->blInstallerEnv);
    return result;
}
