// Backup of the boot partition's files into the volume's backup folder, and
// their restore from there.
//
// The backup folder is what a failed or interrupted update falls back on, so
// it is only ever improved: each copy lands under a temporary name and is
// synced before it takes its name, and the record kBootBackupRecord, written
// last, says the set is complete and which planned files the partition did
// not have before the update. A later run that finds the record keeps the set
// (the partition may be torn by then); a folder without it (an interrupted
// backup, or one an older updater left) is refilled from the partition,
// except for a file whose partition copy fails the partition's own list while
// the folder's copy passes it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "boot_image.h"
#include "raii.h"
#include "updater_cmd.h"
#include "updater_path_test.h"
#include "vlibc.h"
#include "vlog.h"

static constexpr const char kModule[] = "updater";

namespace {

enum class Had { Unknown, Present, Absent };

// The record of a complete backup: for each table row, whether the partition
// had the file when it was backed up.
struct Record {
    bool blComplete = false;
    Had rgHad[kBootImageRows] = {};
};

void InFolder(char* buf, size_t cb, const char* szVolumePath, const char* szName) {
    std::snprintf(buf, cb, "%s/%s/%s", szVolumePath, kUPDTBackupFolder, szName);
}

void Folder(char* buf, size_t cb, const char* szVolumePath) {
    std::snprintf(buf, cb, "%s/%s", szVolumePath, kUPDTBackupFolder);
}

int RowOf(const char* szPart) {
    for (int i = 0; i < kBootImageRows; ++i)
        if (std::strcmp(kBootImageTable[i].part, szPart) == 0) return i;
    return -1;
}

// Lines "present NAME" / "absent NAME", then "complete". A record without
// its last line is no record.
Record ReadRecord(const char* szVolumePath) {
    Record rec;
    char szPath[4096];
    InFolder(szPath, sizeof szPath, szVolumePath, kBootBackupRecord);
    UniqueFd fd(::open(szPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return rec;
    UniqueFile fp(::fdopen(fd.get(), "r"));
    if (!fp) return rec;
    (void)fd.release();
    char szLine[512];
    Record read;
    while (std::fgets(szLine, sizeof szLine, fp.get())) {
        char szWhat[16];
        char szName[256];
        if (std::strcmp(szLine, "complete\n") == 0) {
            read.blComplete = true;
            break;
        }
        if (std::sscanf(szLine, "%15s %255s", szWhat, szName) != 2) return rec;
        const int row = RowOf(szName);
        if (row < 0) continue;
        read.rgHad[row] = std::strcmp(szWhat, "absent") == 0 ? Had::Absent : Had::Present;
    }
    return read.blComplete ? read : rec;
}

int WriteRecord(const char* szVolumePath, const Record& rec) {
    char szTmp[4096];
    char szPath[4096];
    char szFolder[4096];
    InFolder(szTmp, sizeof szTmp, szVolumePath, ".backup_complete.new");
    InFolder(szPath, sizeof szPath, szVolumePath, kBootBackupRecord);
    Folder(szFolder, sizeof szFolder, szVolumePath);
    (void)::unlink(szTmp);
    UniqueFd fd(::open(szTmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return -1;
    char szText[2048];
    size_t n = 0;
    for (int i = 0; i < kBootImageRows; ++i) {
        if (rec.rgHad[i] == Had::Unknown) continue;
        n += static_cast<size_t>(std::snprintf(szText + n, sizeof szText - n, "%s %s\n",
                                               rec.rgHad[i] == Had::Absent ? "absent" : "present",
                                               kBootImageTable[i].part));
    }
    n += static_cast<size_t>(std::snprintf(szText + n, sizeof szText - n, "complete\n"));
    const bool ok =
        VLIBCProcWrite(fd.get(), szText, n) == static_cast<ssize_t>(n) && ::fsync(fd.get()) == 0;
    fd.reset();
    if (!ok || ::rename(szTmp, szPath) != 0) {
        (void)::unlink(szTmp);
        return -1;
    }
    return BootImageSyncPath(szFolder);
}

// Partition's copy of a legacy folder's file that is not intact, while the
// folder's copy is: the partition's own list tells.
bool KeepFolderCopy(const char* szPart, const char* szOnPartition, const char* szInFolder) {
    char szList[4096];
    std::snprintf(szList, sizeof szList, "%s/%s", kBootMountPoint, kCksumListName);
    return CksumCheckFile(szList, szOnPartition, szPart) != 0 &&
           CksumCheckFile(szList, szInFolder, szPart) == 0;
}

}  // namespace

bool BootBackupRecordExists(const char* szVolumePath) {
    return ReadRecord(szVolumePath).blComplete;
}

int BootBackupRecordRemove(const char* szVolumePath) {
    char szPath[4096];
    char szFolder[4096];
    InFolder(szPath, sizeof szPath, szVolumePath, kBootBackupRecord);
    Folder(szFolder, sizeof szFolder, szVolumePath);
    if (::unlink(szPath) != 0) return errno == ENOENT ? 0 : -1;
    return BootImageSyncPath(szFolder);
}

int VESKBootBackupPatch(PATCHINFO* rgPatch, int count, const char* szVolumePath) {
    if (!rgPatch || !szVolumePath) return -1;
    char szFolder[4096];
    Folder(szFolder, sizeof szFolder, szVolumePath);
    char szCmd[8192];
    if (!UPDTFormatCmd(szCmd, sizeof szCmd, "/bin/mkdir -p -- %s", ShellArg(szFolder).c_str()))
        return -1;
    const int st = VLIBCProcSystem(szCmd);
    if (st != 0 && st != EEXIST) {
        VLOG(LOG_ERR, "fail to create %s.", szFolder);
        return -1;
    }

    const Record found = ReadRecord(szVolumePath);
    Record rec = found;
    rec.blComplete = false;
    if (found.blComplete)
        VLOG(LOG_ERR,
             "keep the complete backup in %s left by an interrupted update: the boot "
             "partition may be torn",
             szFolder);

    for (int i = 0; i < count && rgPatch[i].part && rgPatch[i].part[0]; ++i) {
        const PATCHINFO& row = rgPatch[i];
        if (!row.fneedupdate) continue;
        const int r = RowOf(row.part);
        if (r < 0) continue;
        // The interrupted run backed this row up before it touched it.
        if (found.blComplete && found.rgHad[r] != Had::Unknown) continue;

        char szSrc[4096];
        char szDst[4096];
        std::snprintf(szSrc, sizeof szSrc, "%s/%s", kBootMountPoint, row.part);
        InFolder(szDst, sizeof szDst, szVolumePath, row.part);
        if (!UPDTPathNameMaybePresent(szSrc) && !row.frequired) {
            // New to the partition: a restore deletes it. A copy left from an
            // earlier run must go, or a restore would put it there.
            if (::unlink(szDst) != 0 && errno != ENOENT) {
                VLOG(LOG_ERR, "fail to remove stale backup %s [%m]", szDst);
                return -1;
            }
            rec.rgHad[r] = Had::Absent;
            continue;
        }
        if (UPDTPathNameMaybePresent(szDst) && KeepFolderCopy(row.part, szSrc, szDst)) {
            VLOG(LOG_ERR, "keep [%s] of %s: the partition's copy does not match its list", row.part,
                 szFolder);
            rec.rgHad[r] = Had::Present;
            continue;
        }
        if (BootImagePlace(szSrc, szFolder, row.part, szCmd, sizeof szCmd) != 0) {
            VLOG(LOG_ERR, "fail to backup images. %s", szCmd);
            return -1;
        }
        rec.rgHad[r] = Had::Present;
    }
    if (WriteRecord(szVolumePath, rec) != 0) {
        VLOG(LOG_ERR, "fail to backup images. %s/%s [%m]", szFolder, kBootBackupRecord);
        return -1;
    }
    return 0;
}

int VESKBootRestorePatch(PATCHINFO* rgPatch, int count, const char* szVolumePath) {
    if (!rgPatch || !szVolumePath) return -1;
    const Record rec = ReadRecord(szVolumePath);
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
        InFolder(szBackup, sizeof szBackup, szVolumePath, row.part);
        std::snprintf(szDst, sizeof szDst, "%s/%s", kBootMountPoint, row.part);
        const int r = RowOf(row.part);
        int rc;
        struct stat st;
        if (::stat(szBackup, &st) == 0) {
            char szCmd[8192];
            rc = BootImagePlace(szBackup, kBootMountPoint, row.part, szCmd, sizeof szCmd);
            VLOG(LOG_ERR, "Copying file [%s] as [%s], result[%d]", szBackup, szDst, rc);
        } else if (rec.blComplete && r >= 0 && rec.rgHad[r] == Had::Absent) {
            // Not there before the update: what counts is that it is gone now.
            rc = ::unlink(szDst);
            if (rc != 0 && errno == ENOENT) rc = 0;
            VLOG(LOG_ERR, "Removing file [%s], result[%d]", szDst, rc);
        } else {
            // Without a record that it was new, the file on the partition may
            // be the only copy of the old one.
            VLOG(LOG_ERR, "no backup of [%s], which the partition had before: kept", row.part);
            result = -1;
            continue;
        }
        if (rc != 0) {
            VLOG(LOG_ERR, "Restore [%s] fail, remove it from veskboot", row.part);
            result = -1;
        }
    }
    return result;
}
