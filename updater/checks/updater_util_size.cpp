// CheckPackageSize, the admission check of an update run, with the space
// measurements it needs: the system partition's capacity and the data
// volumes' free space.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "raii.h"
#include "updater_report.h"
#include "updater_util.h"
#include "vlibc.h"
#include "vlog.h"

static constexpr const char kModule[] = "updater_util";

namespace {

// Builds up to this one keep the packages on a data volume at the next boot.
constexpr int kVolumeTestMaxBuild = 7277;

// Head room on top of every requirement, in KiB.
constexpr long long kMarginKiB = 10240;

// RAID models keep the system on this array.
constexpr const char kRaidDevice[] = "/dev/md0";
constexpr const char kSysDisk[] = "/dev/sda";
constexpr const char kSfdisk[] = "/sbin/sfdisk";

// A system partition of one of the two old factory sizes, followed by room
// the installer can take, is grown at the next install: it counts as this big.
constexpr unsigned long kResizedCapacityKiB = 361431;
constexpr unsigned long long kResizableSectors[] = {530082, 273042};
constexpr unsigned long long kResizableAfterSector = 1333331;

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// One field of a line: [*pp, end), leaving *pp on the separator after it.
std::string_view NextField(const char** pp) {
    const char* b = *pp;
    const char* e = b;
    while (*e != '\0' && !IsBlank(*e)) ++e;
    *pp = e;
    return {b, static_cast<size_t>(e - b)};
}

// Moves *pp over the blanks before the next field; false at the end of the line.
bool SkipBlanks(const char** pp) {
    if (!IsBlank(**pp)) return false;
    while (IsBlank(**pp)) ++*pp;
    return **pp != '\0';
}

// The whole field as a number of the given base, no sign, no trailing text.
bool FieldNumber(std::string_view f, int base, unsigned long long ullMax,
                 unsigned long long* pull) {
    if (f.empty() || f.size() > 31) return false;
    char sz[32];
    std::memcpy(sz, f.data(), f.size());
    sz[f.size()] = '\0';
    for (char c : f) {
        const unsigned char uc = static_cast<unsigned char>(c);
        if (!(base == 16 ? std::isxdigit(uc) : std::isdigit(uc))) return false;
    }
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(sz, &end, base);
    if (errno == ERANGE || *end != '\0' || v > ullMax) return false;
    *pull = v;
    return true;
}

// 2 x the packages' size, held at the limits instead of overflowing.
long long Doubled(long long ll) {
    if (ll > LLONG_MAX / 2) return LLONG_MAX;
    if (ll < LLONG_MIN / 2) return LLONG_MIN;
    return ll * 2;
}

// The walk over the mounted volumes; 0 passes, -1 fails. *ppList is the
// caller's list, which the enumeration may grow.
int VolumeWalk(SzList** ppList, long long llNeed2) {
    const FSPathFilter filter{"/volume", VFS_ENUM_ALL};
    if (VESKFSPathEnum(&filter, ppList) != 0) {
        VLOG(LOG_ERR, "Failed to enumerate file system path, errno=%d \n",
             static_cast<int>(VLIBCErrorCodeGet()));
        return -1;
    }
    const SzList* list = *ppList;
    int nExternal = 0;
    for (int i = 0; i < list->nCount; ++i) {
        const char* szPath = VLIBCSzListGet(list, i);
        VolumePath vp{};
        // Expansion units, USB and eSATA disks and cluster volumes are gone
        // or not the system's to fill at the next boot: only internal ones count.
        if (!szPath || VESKVolumePathParse(szPath, &vp) != 1 || vp.nType != VOL_LOC_INTERNAL) {
            ++nExternal;
            continue;
        }
        const long long llFreeKiB = static_cast<long long>(VESKFSGetFSAvailSize(szPath) / 1024);
        if (llFreeKiB > llNeed2) {
            if (list->nCount > nExternal)
                VLOG(LOG_ERR, "[%s] Find [%d] internal volume, external volume count= [%d]",
                     "CheckPackageSize", list->nCount, nExternal);
            return 0;
        }
    }
    // Without any internal volume the packages stay where they are.
    if (nExternal == list->nCount) return 0;

    VLOG(LOG_ERR, "[%s] Find [%d] internal volume, external volume count= [%d]", "CheckPackageSize",
         list->nCount, nExternal);
    char szMsg[256];
    std::snprintf(szMsg, sizeof szMsg,
                  "Insufficient capacity for update. Please make sure the volume has at least "
                  "%.2f MB available.",
                  static_cast<double>(llNeed2 / 1024 + 1));
    UPDTSetExtraMessage(szMsg);
    return -1;
}

}  // namespace

long long UPDTParseSfdiskLine(const char* szLine, unsigned long long* pullStart,
                              unsigned int* puType) {
    if (!szLine) return -1;
    const char* p = szLine;
    (void)NextField(&p);  // the device; empty when the line starts with a blank
    if (!SkipBlanks(&p)) return -1;
    unsigned long long ullStart = 0;
    if (!FieldNumber(NextField(&p), 10, ULLONG_MAX, &ullStart)) return -1;
    if (!SkipBlanks(&p)) return -1;
    (void)NextField(&p);  // the end sector
    if (!SkipBlanks(&p)) return -1;
    unsigned long long ullSectors = 0;
    if (!FieldNumber(NextField(&p), 10, LLONG_MAX, &ullSectors)) return -1;
    if (!SkipBlanks(&p)) return -1;
    unsigned long long ullType = 0;
    if (!FieldNumber(NextField(&p), 16, UINT_MAX, &ullType)) return -1;
    // A type cut short by the end of the line may be the start of another one.
    if (!IsBlank(*p)) return -1;
    if (pullStart) *pullStart = ullStart;
    if (puType) *puType = static_cast<unsigned int>(ullType);
    return static_cast<long long>(ullSectors);
}

long long UPDTPartitionGeometry(int n, const char* szDisk, unsigned long long* pullStart,
                                unsigned int* puType) {
    if (pullStart) *pullStart = 0;
    if (puType) *puType = 0;
    if (n <= 0 || !szDisk) return -1;

    std::string_view disk = szDisk;
    if (disk.starts_with("/dev/")) disk.remove_prefix(5);
    char szN[64];
    char szDev[64];
    std::snprintf(szN, sizeof szN, "-N%d", n);
    // A cut name would ask about another disk.
    if (!VLIBCFormatFit(szDev, sizeof szDev, "/dev/%.*s", static_cast<int>(disk.size()),
                        disk.data()))
        return -1;

    FILE* fp = VLIBCProcPopen(kSfdisk, "re", "-l", "-uS", szN, szDev, nullptr);
    if (!fp) return -1;
    char szLine[256];
    unsigned long long ullStart = 0;
    unsigned int uType = 0;
    const long long llSectors = VLIBCProcFgets(szLine, sizeof szLine, fp)
                                    ? UPDTParseSfdiskLine(szLine, &ullStart, &uType)
                                    : -1;
    (void)VLIBCProcPclose(fp);
    if (llSectors < 0) return -1;
    if (pullStart) *pullStart = ullStart;
    if (puType) *puType = uType;
    return llSectors;
}

int UPDTSysPartitionResizable(unsigned long long ullSectors) {
    const int q = VESKConfAliVos() ? 7 : 3;
    unsigned long long ullStart = 0;
    unsigned int uType = 0;
    if (UPDTPartitionGeometry(q, kSysDisk, &ullStart, &uType) < 0) {
        VLOG(LOG_ERR, "RCPartitionConfigs(%s%d) failed", kSysDisk, q);
        return 0;
    }
    if (ullStart <= kResizableAfterSector) {
        VLOG(LOG_ERR, "System Partition is not resizeable. (%llu)", ullStart);
        return 0;
    }
    for (unsigned long long s : kResizableSectors)
        if (ullSectors == s) return 1;
    return 0;
}

int UPDTSysPartitionFits(long long llNeed) {
    unsigned long ulCapacity = 0;
    if (VESKConfSupportRaid()) {
        UniqueFd fd(::open(kRaidDevice, O_RDONLY | O_CLOEXEC));
        if (!fd) {
            VLOG(LOG_ERR, "Failed to open [%s]", kRaidDevice);
            return 0;
        }
        uint64_t ullBytes = 0;
        if (::ioctl(fd.get(), BLKGETSIZE64, &ullBytes) != 0) {
            VLOG(LOG_ERR, "Failed to ioctl get size [BLKGETSIZE64]");
            return 0;
        }
        ulCapacity = static_cast<unsigned long>(ullBytes / 1024);
    } else {
        const int p = VESKConfAliVos() ? 5 : 1;
        unsigned long long ullStart = 0;
        unsigned int uType = 0;
        const long long llSectors = UPDTPartitionGeometry(p, kSysDisk, &ullStart, &uType);
        if (llSectors < 0) {
            VLOG(LOG_ERR, "RCPartitionConfigs(%s%d) failed", kSysDisk, p);
            return 0;
        }
        ulCapacity = UPDTSysPartitionResizable(static_cast<unsigned long long>(llSectors)) == 1
                         ? kResizedCapacityKiB
                         : static_cast<unsigned long>(llSectors / 2);
    }
    // A size near the top of the range would overflow with the margin; it
    // fits nothing anyway.
    const long long llRequired = llNeed > LLONG_MAX - kMarginKiB ? LLONG_MAX : llNeed + kMarginKiB;
    if (static_cast<long long>(ulCapacity) < llRequired) {
        VLOG(LOG_ERR, "System Partition is not sufficient. (%lu < %lld)", ulCapacity, llRequired);
        return 0;
    }
    return 1;
}

int UPDTVolumeSpaceCheck(const UPDTPatchVersionInfo* pPatch) {
    if (!pPatch) return -1;
    int result = -1;
    SzListOwner list(VLIBCSzListAlloc(1024));
    if (list) result = VolumeWalk(&list.p, Doubled(pPatch->llPackageExtractSize));
    VLOG(LOG_ERR, "%s, err=%d", "CheckPackageSize", result);
    return result;
}

int CheckPackageSize(bool blInstaller, const char* szPackageDir, UPDTPatchVersionInfo* pPatch) {
    if (!pPatch) {
        VLOG(LOG_ERR, "bad parameters");
        return -1;
    }
    *pPatch = UPDTPatchVersionInfo{};
    int err = 0;

    // In the installer environment the system on disk may be mounted below;
    // every way out leaves "/tmpRoot" unmounted, also when nothing was mounted.
    ScopeExit unmount([blInstaller] { (void)UPDTUnmount(kUPDTRootMountPoint, blInstaller); });
    if (!blInstaller) unmount.dismiss();

    if (UPDTGetPatchVersionInfo(szPackageDir, pPatch, &err) != 0) return err;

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
