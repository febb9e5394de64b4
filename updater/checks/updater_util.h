// Version identity of an installed system and of an update package, the
// minimum-version gates, the disk version check of -d, the root partition
// mount at "/tmpRoot", and the admission check CheckPackageSize.
#pragma once

#include <cstddef>
#include <cstdint>

#include "updater_paths.h"

struct UPDTRunSettings;

// Identity of an installed system, read from "etc.defaults/VERSION" and
// "etc.defaults/veskinfo.conf" under a root directory.
struct UPDTSysVersionInfo {
    int32_t iMajor;             // "majorversion"
    int32_t iMinor;             // "minorversion"
    int32_t iVersion;           // iMajor * 100 + iMinor % 100
    int32_t iBuildNumber;       // "buildnumber"
    int32_t iBuildPhase;        // "buildphase"; 0 when not a number
    char szProductVersion[33];  // "productversion"; may be empty
    char szUnique[129];         // "unique" of veskinfo.conf: the model identity
    char szOsName[9];           // "os_name" of veskinfo.conf; "VOS" when unreadable
};

// Identity of an update package, read from the package's "VERSION". The sizes
// are what the archive and its companions take once extracted, in KiB.
struct UPDTPatchVersionInfo {
    char szUnique[129];                  // "unique": the model identity
    char szProductVersion[33];           // "productversion"; may be empty
    int32_t iMajor;                      // "majorversion"
    int32_t iMinor;                      // "minorversion"
    int32_t iBuildPhase;                 // "buildphase"
    int32_t iBuildNumber;                // "buildnumber"
    int32_t iVersion;                    // iMajor * 100 + iMinor % 100
    int64_t llExtractSize;               // "extractsize": the system archive
    int64_t llPackageExtractSize;        // "packageextractsize"
    int64_t llIndexdbExtractSize;        // "indexdbextractsize"
    int64_t llVeskhdpackImgExtractSize;  // "veskhdpackimgextractsize"
};

// Error codes of the readers, the gate and CheckPackageSize; the update run
// and -d use them as the exit status.
enum : int {
    UPDT_VERR_ROOT_MOUNT = 5,      // the installed system's root partition cannot be mounted
    UPDT_VERR_SYS_VERSION = 6,     // the installed system's VERSION unreadable or invalid
    UPDT_VERR_PATCH_VERSION = 7,   // the package's VERSION missing, unreadable or invalid
    UPDT_VERR_SYS_UNIQUE = 8,      // the installed system's model identity unreadable
    UPDT_VERR_PATCH_UNIQUE = 9,    // the package's model identity unreadable
    UPDT_VERR_NOT_NEWER = 10,      // the package's build is not newer
    UPDT_VERR_MODEL = 12,          // the package is made for another model
    UPDT_VERR_MAJOR_TOO_OLD = 13,  // a major version below 2
    UPDT_VERR_NO_SPACE = 16,       // not enough space
    UPDT_VERR_SYS_TOO_OLD = 20,    // the running system is too old for a direct update
};

// Reads the identity of the system installed below szRoot ("/" for the running
// one). Returns 0, or -1 with *pErr set to 8 (no model identity) or 6 (VERSION
// unreadable, or build number 0, or version below 1.0). Null arguments: -1
// without touching *pErr.
[[nodiscard]] int UPDTGetSysVersionInfo(const char* szRoot, UPDTSysVersionInfo* pInfo, int* pErr);

// Reads the identity of the package in szPackageDir. Returns 0, or -1 with
// *pErr set to 7 (VERSION missing, empty, not a regular owner-readable file,
// a value unreadable, or build number 0, or version below 1.0) or 9 (no model
// identity). Null arguments: -1 without touching *pErr.
[[nodiscard]] int UPDTGetPatchVersionInfo(const char* szPackageDir, UPDTPatchVersionInfo* pInfo,
                                          int* pErr);

// The intermediate release a system below the direct-update floor must take
// first, and the gate's message that names it.
struct UPDTVersionTier {
    const char* szRelease;      // "2.1", "4.3", "5.0", "5.2-5565", "6.0-7321"
    const char* szUserMessage;  // "Please upgrade to VOS <release> first."
};

// The tier of a system: "2.1" up to version 2.0, "4.3" up to 4.2, "5.0" up
// to 4.99, then "5.2-5565" up to build 5564 and "6.0-7321" for any other
// system. The one table of the gate and of the precheck's recommendation.
[[nodiscard]] const UPDTVersionTier& UPDTVersionTierOf(const UPDTSysVersionInfo& sys);

// What the version gate decided, without acting on it.
struct UPDTVersionVerdict {
    int iResult;                // 0 allowed, -1 refused
    int iError;                 // 0, 10, 13 or 20
    const char* szUserMessage;  // text for the message file (refusals with 20), else null
    char szUpdateLog[256];      // update log line when allowed, else empty
};

// The decision of UPDTCheckVersion: logs its diagnostics but writes no file.
// Returns iResult. Null arguments: -1 with iError 0.
[[nodiscard]] int UPDTVersionGate(const UPDTSysVersionInfo* pSys,
                                  const UPDTPatchVersionInfo* pPatch, bool blInstaller,
                                  bool blOnDisk, UPDTVersionVerdict* pVerdict);

// Applies the minimum-version gates: 0 allowed (the update log gets the
// "Upgrade from version" line), -1 refused with *pErr 13, 20 (the message file
// tells the user which version to install first) or 10. blOnDisk is set when
// pSys describes a system on disk rather than the running one.
[[nodiscard]] int UPDTCheckVersion(const UPDTSysVersionInfo* pSys,
                                   const UPDTPatchVersionInfo* pPatch, bool blInstaller,
                                   bool blOnDisk, int* pErr);

// The -d run mode: compares the system on disk with the package in the
// settings' volume path (the installer flag selects the gate and the unmount). Returns the exit
// status: 0 (allowed, or no readable system on disk), 5 (root partition not mountable), or the
// error code of the package reader or of the gate.
int UPDTDiskVersionCheck(const UPDTRunSettings* s);

// Puts the device of the installed system's root partition into szDev:
// "/dev/md0" on RAID models, else "/dev/sda1".
void UPDTRootPartitionDevice(char* szDev, size_t cbDev);

// Mounts szDevice at "/tmpRoot" unless it is mounted there already. Returns 0,
// or the exit status of the failing mkdir or mount command (-1 when the
// command could not run or was too long to form).
int UPDTMountRootPartition(const char* szDevice);

// Unmounts szMountPoint (forced in the installer environment, recursively
// otherwise). Returns the umount command's exit status; callers ignore it.
int UPDTUnmount(const char* szMountPoint, bool blInstallerEnv);

// Admission check of an update run: package identity, system partition
// space, version gate, model identity, data volume space for old systems, and
// in the installer environment the version gate against the system on disk.
// Reads the package in szPackageDir and fills *pPatch for the staging. Returns
// 0 or an error code (5, 6-10, 12, 13, 16, 20); -1 when pPatch is null.
int CheckPackageSize(bool blInstaller, const char* szPackageDir, UPDTPatchVersionInfo* pPatch);

// 1 when the system partition holds llNeed KiB plus the 10240 KiB margin, else
// 0 (also when it cannot be measured). Its capacity: the size of "/dev/md0" on
// RAID models, else half the sectors of "/dev/sda1" ("/dev/sda5" on "ali_vos"
// models), or 361431 KiB when that partition is resizable.
[[nodiscard]] int UPDTSysPartitionFits(long long llNeed);

// 1 when a system partition of ullSectors sectors is one the installer grows:
// 530082 or 273042 sectors, with the partition after it ("/dev/sda3", or
// "/dev/sda7" on "ali_vos" models) starting beyond sector 1333331. Else 0.
[[nodiscard]] int UPDTSysPartitionResizable(unsigned long long ullSectors);

// Geometry of partition n of szDisk ("/dev/" in front is optional) from the
// first line of "/sbin/sfdisk -l -uS -N<n> /dev/<disk>": size in sectors, with
// the start sector and the partition type in the out-parameters (may be null;
// 0 on failure). -1 for n <= 0, a null or too long disk, a program that cannot
// start, or a first line UPDTParseSfdiskLine refuses.
[[nodiscard]] long long UPDTPartitionGeometry(int n, const char* szDisk,
                                              unsigned long long* pullStart, unsigned int* puType);

// One partition line as sfdisk prints it: "device start end sectors type ...",
// fields split at runs of spaces and tabs (a line starting with a blank has an
// empty device). Start and sectors are decimal, the type hexadecimal and
// followed by a space or tab; the end is not looked at. Returns the sectors
// with the start and type in the out-parameters (may be null), or -1 for a
// null line, a missing field, a field that is not wholly a number of its base
// or out of range, or a type at the end of the line (the out-parameters are
// then left alone).
[[nodiscard]] long long UPDTParseSfdiskLine(const char* szLine, unsigned long long* pullStart,
                                            unsigned int* puType);

// The data volume test of builds up to 7277: an internal volume (mounted at
// "/volume<n>") must have more than twice the packages' extracted size free,
// in KiB. Passes (0) on the first such volume and when there is no internal
// volume at all; otherwise fails (-1) and asks the user in the message file
// for the room needed in MB. -1 also when pPatch is null or the mounts cannot
// be listed.
[[nodiscard]] int UPDTVolumeSpaceCheck(const UPDTPatchVersionInfo* pPatch);
