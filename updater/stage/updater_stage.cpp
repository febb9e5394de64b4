// Staging of the system archive and its companions on the target volume, and
// their removal after a failed update.
#include "updater_stage.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>

#include "raii.h"
#include "updater_cmd.h"
#include "updater_path_test.h"
#include "updater_paths.h"
#include "updater_report.h"
#include "updater_settings.h"
#include "updater_util.h"
#include "vlibc.h"
#include "vlog.h"

static constexpr const char kModule[] = "updater";

namespace {

constexpr char kArchive[] = "hda1.tgz";
constexpr char kStagedTar[] = "VeskUpgrade.tar";
constexpr char kStagedTgz[] = "VeskUpgrade.tar.gz";
constexpr const char* kSasTool = kUPDTSasToolName;
// Room the volume keeps beyond the extracted sizes before we decompress.
constexpr unsigned long long kReserveKiB = 10240;
constexpr int kProgressCap = 70;

// Every name the staging may leave in the volume, in the order of removal.
// The rows from kFirstExtra on are the extras, moved in this order.
struct StagedName {
    const char* szStaged;  // in the volume
    const char* szSource;  // in the package, when the staging moves it from there
    bool blTree;           // removed with "rm -rf"; an extra replaces an old one whole
    bool blTool;           // an extra moved only when executable; its failure names the command
};
enum : int { kTar, kTgz, kPackages, kIndexdb, kHdpack, kSas, kStagedCount };
constexpr int kFirstExtra = kPackages;
constexpr StagedName kStaged[kStagedCount] = {
    {kStagedTar, nullptr, false, false},
    {kStagedTgz, kArchive, false, false},
    {"VeskUpgradePackages", "packages", true, false},
    {"VeskUpgradeIndexdb.txz", "indexdb.txz", false, false},
    {"VeskUpgradeVeskhdpackImg.txz", "veskhdpack_img.txz", false, false},
    {kSasTool, kSasTool, true, true},
};

// What this run moved out of the package directory: a failed update puts it
// back rather than losing the package's only copy.
bool gMoved[kStagedCount];

void InPackage(char* buf, size_t cb, const UPDTRunSettings* s, const char* szName) {
    std::snprintf(buf, cb, "%s/%s", s->szPackageDir, szName);
}

void InVolume(char* buf, size_t cb, const UPDTRunSettings* s, const char* szName) {
    std::snprintf(buf, cb, "%s/%s", s->szVolumePath, szName);
}

bool Executable(const char* szPath) {
    struct stat st;
    return ::stat(szPath, &st) == 0 && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

// "rm -rf" of a path in the volume; logged on failure, never fatal.
void RemoveTree(const char* szPath) {
    if (VLIBCProcExec("/bin/rm", "-rf", "--", szPath) != 0)
        VLOG(LOG_ERR, "remove %s fail [%m]", szPath);
}

// Runs "/bin/mv -f -- SRC DST" through the shell. 0 or -1; szCmd gets the line.
int Move(const char* szSrc, const char* szDst, char* szCmd, size_t cbCmd) {
    if (!UPDTFormatCmd(szCmd, cbCmd, "/bin/mv -f -- %s %s", ShellArg(szSrc).c_str(),
                       ShellArg(szDst).c_str()))
        return -1;
    return UPDTExecute(szCmd);
}

// Whether the volume's list has the staged file szName, intact.
bool StagedListed(const UPDTRunSettings* s, const char* szName) {
    char szList[4096];
    char szStaged[4096];
    InVolume(szList, sizeof szList, s, kCksumListName);
    InVolume(szStaged, sizeof szStaged, s, szName);
    return CksumCheckFile(szList, szStaged, szName) == 0;
}

// Decompress when the volume holds the extracted sizes and the reserve.
bool RoomToDecompress(const UPDTPatchVersionInfo* pPatch, const char* szVolume) {
    long long llNeed = 0;
    if (pPatch) {
        // The sizes come from the package's VERSION file: a sum past either
        // end of the range is held there instead of wrapping around.
        for (const long long ll :
             {pPatch->llExtractSize, pPatch->llPackageExtractSize, pPatch->llIndexdbExtractSize,
              pPatch->llVeskhdpackImgExtractSize}) {
            if (__builtin_add_overflow(llNeed, ll, &llNeed))
                llNeed = ll > 0 ? LLONG_MAX : LLONG_MIN;
        }
    }
    if (llNeed <= 0) {
        VLOG(LOG_ERR, "Bad parameters %lld", llNeed);
        return false;
    }
    struct statfs sfs;
    if (::statfs(szVolume, &sfs) != 0) {
        VLOG(LOG_ERR, "Failed to statfs %s [%m]", szVolume);
        return false;
    }
    const unsigned long long ullFree = static_cast<unsigned long long>(sfs.f_bsize) *
                                       static_cast<unsigned long long>(sfs.f_bavail) / 1024;
    const unsigned long long ullRequire = static_cast<unsigned long long>(llNeed) + kReserveKiB;
    if (ullFree < ullRequire) {
        VLOG(LOG_ERR, "Require %llu KB > free space %llu KB", ullRequire, ullFree);
        return false;
    }
    return true;
}

// Waits up to one second for the child's end: a pidfd turns readable the
// moment it exits, so the run goes on without waiting out the second. Without
// pidfd (kernels before 5.3) the end of a pipe whose only writer is the child
// does the same: it closes when the child exits.
void WaitForChild(pid_t pid, int pidfd, int exitFd) {
    const int fd = pidfd >= 0 ? pidfd : exitFd;
    if (fd >= 0) {
        struct pollfd pfd = {fd, POLLIN, 0};
        const int n = ::poll(&pfd, 1, 1000);
        if (n > 0 && fd == exitFd) {
            // Closed descriptors come a moment before the exit status: wait
            // for that (without reaping), else the caller would spin.
            siginfo_t si;
            while (::waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOWAIT) != 0 &&
                   errno == EINTR) {
            }
        }
        if (n >= 0 || errno == EINTR) return;
    }
    // Neither (or a poll that cannot wait): the plain second.
    struct timespec ts = {1, 0};
    (void)::nanosleep(&ts, nullptr);
}

bool Decompress(const char* szSrc, const char* szDst, long long llExpectedKiB) {
    VLOG(LOG_ERR, "Decompress %s to %s", kArchive, kStagedTar);
    char szCmd[8192];
    if (!UPDTFormatCmd(szCmd, sizeof szCmd, "/usr/bin/xz -cd %s > %s", ShellArg(szSrc).c_str(),
                       ShellArg(szDst).c_str()))
        return false;

    UniqueFd exitRd, exitWr;
    if (int p[2]; ::pipe2(p, O_CLOEXEC) == 0) {
        exitRd.reset(p[0]);
        exitWr.reset(p[1]);
    }
    const pid_t pid = VLIBCProcForkCloseIO();
    if (pid < 0) {
        VLOG(LOG_ERR, "VLIBCProcFork fail[0x%04X %s:%d]", VERR_ARGS);
        return false;
    }
    if (pid == 0) {
        if (UPDTExecute(szCmd) == 0) ::_exit(0);
        VLOG(LOG_ERR, "UPDTExecute(%s) fail.", szCmd);
        ::_exit(1);
    }
    exitWr.reset();  // only the child's copy is left: it closes when the child exits

    // By system call: the C library's header here does not declare its wrapper
    // for C++. The descriptor is close-on-exec.
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    long long llLast = 0;
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        struct stat st;
        if (::stat(szDst, &st) == 0)
            llLast = st.st_size;
        else if (errno != ENOENT)
            VLOG(LOG_ERR, "failed to stat %s, err=%m", szDst);
        UPDTSetProgress('C', UPDTStageProgress(llLast, llExpectedKiB));
        WaitForChild(pid, pidfd.get(), exitRd.get());
    }
    return VLIBCProcWaitStatus(status) == 0;
}

}  // namespace

int UPDTStageProgress(long long llBytes, long long llExpectedKiB) {
    if (llExpectedKiB <= 0 || llBytes <= 0) return 0;
    const long long q = (llBytes / 1024) * 100 / llExpectedKiB;
    const long long n = q * 7 / 10;
    return n > kProgressCap ? kProgressCap : static_cast<int>(n);
}

bool UPDTStageSystemArchive(const UPDTRunSettings* s, const UPDTPatchVersionInfo* pPatch,
                            bool blDecompress) {
    const char* szVolume = s->szVolumePath;
    char szSrc[4096];
    InPackage(szSrc, sizeof szSrc, s, kArchive);
    if (!UPDTPathNamePresent(szSrc)) {
        // Nothing to stage; but what is staged must carry its list, or the
        // next boot installs an archive nobody can check.
        for (const char* szName : {kStagedTar, kStagedTgz}) {
            char szStaged[4096];
            InVolume(szStaged, sizeof szStaged, s, szName);
            if (UPDTPathNamePresent(szStaged) && !StagedListed(s, szName)) {
                VLOG(LOG_ERR, "%s has no checksum list", szStaged);
                return false;
            }
        }
        return true;
    }

    const bool blTar = blDecompress || RoomToDecompress(pPatch, szVolume);
    char szStaged[4096];
    char szOther[4096];
    InVolume(szStaged, sizeof szStaged, s, blTar ? kStagedTar : kStagedTgz);
    InVolume(szOther, sizeof szOther, s, blTar ? kStagedTgz : kStagedTar);
    // Both forms side by side would leave the next boot to pick one.
    if (::unlink(szOther) != 0 && errno != ENOENT) {
        VLOG(LOG_ERR, "unlink %s fail [%m]", szOther);
        return false;
    }

    if (blTar) {
        if (!Decompress(szSrc, szStaged, pPatch ? pPatch->llExtractSize : 0)) return false;
    } else {
        VLOG(LOG_ERR, "Move %s to %s", kArchive, kStagedTgz);
        char szCmd[8192];
        if (Move(szSrc, szStaged, szCmd, sizeof szCmd) != 0) {
            VLOG(LOG_ERR, "UPDTExecute(%s) fail.", szCmd);
            return false;
        }
        gMoved[kTgz] = true;
    }

    if (!CksumWriteEntry(szStaged)) {
        VLOG(LOG_ERR, "Failed to write checksum of %s under %s", szStaged, szVolume);
        return false;
    }
    return true;
}

void UPDTStageExtras(const UPDTRunSettings* s) {
    for (int i = kFirstExtra; i < kStagedCount; ++i) {
        const StagedName& name = kStaged[i];
        char szSrc[4096];
        char szDst[4096];
        char szCmd[8192];
        InPackage(szSrc, sizeof szSrc, s, name.szSource);
        if (name.blTool ? !Executable(szSrc) : !UPDTPathNamePresent(szSrc)) continue;
        InVolume(szDst, sizeof szDst, s, name.szStaged);
        // mv would put the new folder inside an old one.
        if (name.blTree && UPDTPathNamePresent(szDst)) RemoveTree(szDst);
        if (Move(szSrc, szDst, szCmd, sizeof szCmd) == 0)
            gMoved[i] = true;
        else if (name.blTool)
            VLOG(LOG_ERR, "%s fail.", szCmd);
        else
            VLOG(LOG_ERR, "mv %s to %s/%s fail.", name.szSource, s->szVolumePath, name.szStaged);
    }
}

void UPDTCopySasTool(const UPDTRunSettings* s) {
    char szSrc[4096];
    char szDst[4096];
    InPackage(szSrc, sizeof szSrc, s, kSasTool);
    if (!Executable(szSrc)) return;
    InVolume(szDst, sizeof szDst, s, kSasTool);
    if (UPDTPathNamePresent(szDst)) RemoveTree(szDst);
    char szCmd[8192];
    if (!UPDTFormatCmd(szCmd, sizeof szCmd, "/bin/cp -rf -- %s %s", ShellArg(szSrc).c_str(),
                       ShellArg(szDst).c_str()))
        return;
    if (UPDTExecute(szCmd) != 0) VLOG(LOG_ERR, "%s fail.", szCmd);
}

void UPDTStageRecover(const UPDTRunSettings* s) {
    char szSrc[4096];
    InPackage(szSrc, sizeof szSrc, s, kArchive);
    if (UPDTPathNamePresent(szSrc)) return;  // staging starts over from the package's archive
    char szStaged[4096];
    char szCmd[8192];

    InVolume(szStaged, sizeof szStaged, s, kStagedTgz);
    if (UPDTPathNamePresent(szStaged)) {
        if (StagedListed(s, kStagedTgz)) {
            // Staged whole by a run that died later: if this run fails, it
            // goes back to the package rather than being deleted.
            gMoved[kTgz] = true;
        } else {
            // Moved out of the package, but its list was never written: put
            // it back so that this run stages it again.
            VLOG(LOG_ERR, "%s was staged without its checksum list: move it back to %s", szStaged,
                 szSrc);
            if (!UPDTFormatCmd(szCmd, sizeof szCmd, "/bin/mv -f -- %s %s",
                               ShellArg(szStaged).c_str(), ShellArg(szSrc).c_str()) ||
                UPDTExecute(szCmd) != 0) {
                // It is the package's only copy: finish the staging instead,
                // and let a failure of this run try to put it back again.
                VLOG(LOG_ERR, "mv %s back to %s fail.", szStaged, szSrc);
                if (!CksumWriteEntry(szStaged))
                    VLOG(LOG_ERR, "Failed to write checksum of %s under %s", szStaged,
                         s->szVolumePath);
                gMoved[kTgz] = true;
            }
        }
    }
    InVolume(szStaged, sizeof szStaged, s, kStagedTar);
    if (UPDTPathNamePresent(szStaged) && !StagedListed(s, kStagedTar)) {
        // A decompression that did not finish; without the package's archive
        // it cannot be finished.
        VLOG(LOG_ERR, "%s was staged without its checksum list: removed", szStaged);
        if (::unlink(szStaged) != 0) VLOG(LOG_ERR, "unlink %s fail [%m]", szStaged);
    }
}

void UPDTRemoveStagedFiles(const UPDTRunSettings* s) {
    for (int i = 0; i < kStagedCount; ++i) {
        const StagedName& name = kStaged[i];
        char szPath[4096];
        InVolume(szPath, sizeof szPath, s, name.szStaged);
        if (!UPDTPathNamePresent(szPath)) continue;
        if (gMoved[i]) {
            char szSrc[4096];
            char szCmd[8192];
            InPackage(szSrc, sizeof szSrc, s, name.szSource);
            gMoved[i] = false;
            if (Move(szPath, szSrc, szCmd, sizeof szCmd) == 0) continue;
            // A staged file must not stay beside the old boot images the
            // failed update restored: the next boot would install it.
            VLOG(LOG_ERR, "mv %s back to %s fail.", szPath, szSrc);
            if (name.blTree)
                RemoveTree(szPath);
            else if (::unlink(szPath) != 0)
                VLOG(LOG_ERR, "unlink %s fail [%m]", szPath);
            VLOG(LOG_ERR, "removed %s: the package's %s is gone", szPath, name.szSource);
        } else if (name.blTree) {
            RemoveTree(szPath);
        } else if (::unlink(szPath) != 0) {
            VLOG(LOG_ERR, "unlink %s fail [%m]", szPath);
        }
    }
}
