// The System Migration recovery copy: the package's system patch files and
// their checksum lines on the system partition, for a later migration of the
// disks to another device (checked by the "-a" run mode).
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cstdio>
#include <cstring>

#include "boot_image.h"
#include "raii.h"
#include "updater_paths.h"
#include "updater_settings.h"
#include "updater_util.h"
#include "vlibc.h"
#include "vlog.h"

static constexpr const char kModule[] = "updater";

namespace {

constexpr int kMaxNames = 32;
constexpr size_t kNameLen = 256;
// Run flags of the copies: everything of VPROC_DEFAULT except the change to
// "/", since the names are relative to the package directory.
constexpr int kCopyFlags = 0x0AB;
// What the package carries for other purposes than the recovery copy.
constexpr const char* kNotCopied[] = {"hda1.tgz",      "indexdb.txz",  "veskhdpack_img.txz",
                                      "checksum.vesk", "Veskware.sig", "RedBoot.msys"};

bool Copied(const char* szName, unsigned char type) {
    if (type == DT_DIR) return std::strcmp(szName, kUPDTSasToolName) == 0;
    if (type != DT_REG) return false;
    for (const char* n : kNotCopied)
        if (std::strcmp(szName, n) == 0) return false;
    return true;
}

// The names to copy, in directory order. -1 (logged) on failure.
int ListPatchFiles(const char* szDir, char (*rgsz)[kNameLen], int* pCount) {
    UniqueDir dir(::opendir(szDir));
    if (!dir) {
        VLOG(LOG_ERR, "failed to open %s directory", szDir);
        return -1;
    }
    int n = 0;
    while (const struct dirent* e = ::readdir(dir.get())) {
        if (!Copied(e->d_name, e->d_type)) continue;
        if (n == kMaxNames || std::strlen(e->d_name) >= kNameLen) {
            VLOG(LOG_ERR, "not enough space for rgszPathInfo[][]");
            return -1;
        }
        std::snprintf(rgsz[n++], kNameLen, "%s", e->d_name);
    }
    *pCount = n;
    return 0;
}

// Only logged: the copy is tried whatever the count says.
void CheckSpace(char (*rgsz)[kNameLen], int count) {
    struct statfs sfs;
    if (::statfs(kUPDTRootMountPoint, &sfs) != 0) {
        VLOG(LOG_ERR, "failed to statfs %s", kUPDTRootMountPoint);
        VLOG(LOG_ERR, "not enough space for backup vesk image.");
        return;
    }
    long long llFree = static_cast<long long>(sfs.f_bsize) * static_cast<long long>(sfs.f_bavail);
    for (int i = 0; i < count; ++i) {
        struct stat st;
        if (::stat(rgsz[i], &st) != 0) {
            VLOG(LOG_ERR, "can't stat file %s", rgsz[i]);
            return;
        }
        llFree -= static_cast<long long>(st.st_blocks) * 512;
    }
    if (llFree < 0) VLOG(LOG_ERR, "not enough space.");
}

// On the mounted system partition: empties the recovery folder, copies the
// names into it and writes their checksum list beside them. true on success.
bool CopyToFolder(const char* szFolder, char (*rgsz)[kNameLen], int count) {
    int rc = VLIBCProcExec("/bin/rm", "-rf", "--", szFolder);
    if (rc != 0)
        VLOG(LOG_ERR, "fail to clear vesk boot folder (%s). WEXITSTATUS()=%d", szFolder, rc);
    rc = VLIBCProcExec("/bin/mkdir", "-p", "-m", "0755", szFolder);
    if (rc != 0 && rc != EEXIST) {
        VLOG(LOG_ERR, "fail to create vesk boot folder (%s). WEXITSTATUS()=%d", szFolder, rc);
        VLOG(LOG_ERR, "fail to make vesk boot folder (%s).", szFolder);
        return false;
    }

    if (CksumSubListCreate(kBootRecoverList) != 0) {
        VLOG(LOG_ERR, "fail to back up image to %s", szFolder);
        return false;
    }
    for (int i = 0; i < count; ++i) {
        if (VLIBCProcExecl("/bin/cp", kCopyFlags, "-rf", "--", rgsz[i], szFolder, nullptr) != 0) {
            VLOG(LOG_ERR, "fail to backup image files. file(%s), to path(%s)", rgsz[i], szFolder);
            VLOG(LOG_ERR, "fail to back up image to %s", szFolder);
            return false;
        }
        rc = CksumSubListAppend(rgsz[i], kCksumListName, kBootRecoverList);
        if (rc != 0) {
            VLOG(LOG_ERR, "failed to get checksum, file(%s), Error[%d]", rgsz[i], rc);
            VLOG(LOG_ERR, "fail to back up image to %s", szFolder);
            return false;
        }
    }
    char szList[128];
    std::snprintf(szList, sizeof szList, "%s/%s", szFolder, kCksumListName);
    if (VLIBCProcExecl("/bin/cp", kCopyFlags, "-af", "--", kBootRecoverList, szList, nullptr) !=
        0) {
        VLOG(LOG_ERR, "failed to update recover patch checksum");
        VLOG(LOG_ERR, "fail to back up image to %s", szFolder);
        return false;
    }
    return true;
}

}  // namespace

bool SystemMigrationBackup(const UPDTRunSettings* s) {
    char rgszNames[kMaxNames][kNameLen];
    int count = 0;
    if (ListPatchFiles(s->szPackageDir, rgszNames, &count) != 0) {
        VLOG(LOG_ERR, "fail to get system patch file names");
        return false;
    }

    char szDev[32];
    UPDTRootPartitionDevice(szDev, sizeof szDev);
    bool ok = false;
    if (UPDTMountRootPartition(szDev) != 0) {
        VLOG(LOG_ERR, "fail to mount root partition at %s", kUPDTRootMountPoint);
    } else {
        CheckSpace(rgszNames, count);
        char szFolder[64];
        std::snprintf(szFolder, sizeof szFolder, "%s%s", kUPDTRootMountPoint, kBootRecoverFolder);
        ok = CopyToFolder(szFolder, rgszNames, count);
        if (ok)
            VLOG(LOG_ERR, "successfully backup image for System Migration in path (%s).", szFolder);
    }
    // Also after a failed mount: a half-done mount must not stay behind.
    (void)UPDTUnmount(kUPDTRootMountPoint, s->blInstallerEnv);
    return ok;
}
