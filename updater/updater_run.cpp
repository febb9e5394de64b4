// The update run: preparation, boot partition, staging, post-actions, and the
// rollback, clean-up and failure ends.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boot_image.h"
#include "ha/ha.h"
#include "raii.h"
#include "redboot.h"
#include "updater.h"
#include "updater_path_test.h"
#include "updater_paths.h"
#include "updater_report.h"
#include "updater_run_lock.h"
#include "updater_stage.h"
#include "updater_util.h"
#include "vlibc.h"
#include "vlog.h"

static constexpr const char kModule[] = "updater";

namespace {

// Systems of this build leave a "vos-upgrade" marker behind that a failed
// update must clear.
constexpr const char kResetReasonBuild[] = "7135";
// Obsolete network tool archives that older systems left on the boot partition.
constexpr const char* kObsoleteBootFiles[] = {"i211Tools.tgz", "i211-tools.txz",
                                              "realtek-r8168-pg-tools.txz"};

constexpr const char kBusyMessage[] =
    "Another update is in progress. Please wait until it has finished and try again.";

// Where a step sends the run next.
enum class End {
    None,         // go on with the next step
    Rollback,     // put the old boot images back, then the clean-up end
    CleanupEnd,   // remove the backup folder, return to the start directory
    FailureExit,  // return to the start directory, then the failure end
    FailureEnd,   // report the failure
};

struct Run {
    UPDTRunSettings* s;
    const UPDTRunOptions* o;
    UniqueFd start;  // the directory current at the start of the run
    char chStage = 'A';
    int iErr = 0;
    bool blSkipBoot = false;
    bool blKeepBackup = false;   // the rollback left old images only in the backup folder
    bool blBootSettled = false;  // the boot partition holds a whole verified or restored set
    UPDTPatchVersionInfo patch{};
};

End Fail(Run& r, int iErr, End end) {
    r.iErr = iErr;
    return end;
}

// Back into the start directory through its handle. Entering it is all that
// counts: a directory someone removed while we ran can still be entered, and
// the update that ran is no less complete for it.
bool ReturnToStart(Run& r) {
    const bool ok = ::fchdir(r.start.get()) == 0;
    r.start.reset();
    return ok;
}

// A small update must come from a package for this very model.
bool SmallUpdateUniqueMatches(const UPDTRunSettings* s) {
    UPDTSysVersionInfo sys;
    int err = 0;
    if (UPDTGetSysVersionInfo("/", &sys, &err) != 0) return false;

    char szPath[512];
    std::snprintf(szPath, sizeof szPath, "%s/%s", s->szPackageDir, kUPDTPatchVersionName);
    struct stat st;
    if (::stat(szPath, &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IRUSR) ||
        st.st_size == 0) {
        VLOG(LOG_ERR, "the file [%s] is not exist", szPath);
        return false;
    }
    char szUnique[129] = "";
    if (VLIBCFileGetKeyValue(szPath, "unique", szUnique, sizeof szUnique, 0) < 1) {
        VLOG(LOG_ERR, "Fail to Read Patch Unique");
        return false;
    }
    if (std::strncmp(sys.szUnique, szUnique, 128) != 0) {
        VLOG(LOG_ERR, "Org Unique = [%s], New Unique=[%s]", sys.szUnique, szUnique);
        return false;
    }
    return true;
}

// Preparation (progress "A"): start directory, package directory, interrupted
// staging, admission check, model identity of a small update, VM cluster
// preparation, the package's manutil, and whether the boot partition is
// updated at all.
End Prepare(Run& r) {
    UPDTRunSettings* s = r.s;
    const UPDTRunOptions* o = r.o;

    r.start.reset(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!r.start) {
        VLOG(LOG_ERR, "fail to open current directory. errno=%d, %s", errno, std::strerror(errno));
        return Fail(r, UPDT_ERR_OPEN_CWD, End::FailureEnd);
    }

    UPDTPackageDirFromCommand(s->szPackageDir, sizeof s->szPackageDir, o->szCommand,
                              s->szVolumePath);
    if (::chdir(s->szPackageDir) != 0) {
        VLOG(LOG_ERR, "fail to chdir, errno = %d, %s", errno, std::strerror(errno));
        return Fail(r, UPDT_ERR_CHDIR, End::FailureExit);
    }
    // Later steps and the tools they start need the absolute form; a path too
    // long for the field is still reachable as the current directory.
    if (!::getcwd(s->szPackageDir, sizeof s->szPackageDir))
        UPDTCopyCut(s->szPackageDir, sizeof s->szPackageDir, ".");
    // An interrupted run's staging is settled before the space check counts
    // the package's archive.
    UPDTStageRecover(s);

    if (!o->blSmallUpdate && !s->blGroupUpdate) {
        const int err = CheckPackageSize(s->blInstallerEnv, s->szPackageDir, &r.patch);
        if (err != 0) {
            VLOG(LOG_ERR, "fail to analyze, error = %d, %s", err, std::strerror(errno));
            return Fail(r, err, End::FailureExit);
        }
    }

    if (o->blSmallUpdate && !SmallUpdateUniqueMatches(s)) {
        VLOG(LOG_ERR, "fail to analyze smallupdate Unique");
        return Fail(r, UPDT_ERR_MODEL, End::FailureExit);
    }

    if (CCCIsRunning() == 1 && ha_is_running() == 0) {
        const int err = CCCPrepareExitStatus(CCCUpgradePrepare());
        if (err != 0) {
            VLOG(LOG_ERR, "fail to analyze ccc, error = %d", err);
            return Fail(r, err, End::FailureExit);
        }
    }

    constexpr const char kManutil[] = "updater_manutil";
    char szManutil[512];
    std::snprintf(szManutil, sizeof szManutil, "%s/%s", s->szPackageDir, kManutil);
    if (UPDTPathExists(szManutil)) {
        VLOG(LOG_ERR, "%s exist, execute %s", kManutil, kManutil);
        if (VLIBCProcExec(szManutil, s->szPackageDir, s->szVolumePath) != 0)
            VLOG(LOG_ERR, "Fail to execute %s", szManutil);
    }

    if (UPDTPathExists("noflashupdate") || !o->blBootHasPartitions) {
        if (o->blBootHasPartitions) VLOG(LOG_ERR, "==== Skip flash update ====");
        r.blSkipBoot = true;
    }
    return End::None;
}

// The boot partition (progress "P"): stale mounts and obsolete files, the
// image table, the boot-loader script, then the images with their backup,
// verification and the firmware steps.
End UpdateBootPartition(Run& r) {
    const bool blGroup = r.s->blGroupUpdate;
    VLOG(LOG_ERR, "==== Start flash update ====");
    VLOG(LOG_ERR, "This is X86 platform");

    // A run that died with a boot partition mounted would make every mount
    // below fail as busy until a reboot.
    if (VESKBootStaleRelease() < 0) {
        VLOG(LOG_ERR, "Failed to mount boot partition");
        return Fail(r, UPDT_ERR_FLASH, End::FailureExit);
    }
    for (const char* szName : kObsoleteBootFiles) {
        if (VESKBootRemoveFile(szName) < 0) return Fail(r, UPDT_ERR_FLASH, End::FailureExit);
    }
    BootImageTableCopy();

    UPDTSetProgress('A', 10);
    UPDTSetProgress('P', 0);
    r.chStage = 'P';

    if (VESKRedBootUpdCheckAndApply(blGroup) != 0) {
        VLOG(LOG_ERR, "fail to check if the uboot update is needed");
        return Fail(r, UPDT_ERR_BOOTLOADER, End::FailureExit);
    }

    bool blRollback = false;
    const int err = BootImageUpdate(r.s, r.o->blSmallUpdate, &blRollback);
    // The boot images are new from here on: a later failure must restore them.
    r.blSkipBoot = false;
    if (err != 0) return Fail(r, err, blRollback ? End::Rollback : End::FailureExit);
    r.blBootSettled = true;
    return End::None;
}

// Staging (progress "C"): the System Migration recovery copy, then the system
// archive and its companions (only the SAS tool for small and group updates).
End Stage(Run& r) {
    const UPDTRunSettings* s = r.s;
    const UPDTRunOptions* o = r.o;
    UPDTSetProgress('C', 0);
    r.chStage = 'C';

    if (s->blGroupUpdate) {
        if (o->blSmallUpdate) UPDTCopySasTool(s);
        return End::None;
    }
    if ((!o->blSmallUpdate || o->blMigrationBackup) && !VESKConfPlugbox()) {
        // Only a dual-head model depends on the recovery copy to take over.
        if (!SystemMigrationBackup(s) && VESKConfSupportDualHead()) {
            VLOG(LOG_ERR, "Failed to backup image");
            return Fail(r, UPDT_ERR_MIGRATION, End::Rollback);
        }
    }
    if (o->blSmallUpdate) {
        UPDTCopySasTool(s);
        return End::None;
    }
    if (!UPDTStageSystemArchive(s, &r.patch, o->blDecompress)) {
        UPDTRemoveStagedFiles(s);
        VLOG(LOG_ERR, "Fail to move/extract hda1 and packages!!");
        return Fail(r, UPDT_ERR_STAGE, End::Rollback);
    }
    UPDTSetProgress('C', 70);
    UPDTStageExtras(s);
    return End::None;
}

// Our own step after the post-action message: the staged files and the new
// boot images must survive a power cut right after we report success.
int FlushFilesystems() {
    ::sync();
    return 0;
}

// Post-actions: flush, the database dump of old systems, the final record
// and the success message.
End PostActions(Run& r) {
    UPDTSetProgress('C', 100);
    VLOG(LOG_ERR, "==== Finish updater post-action ====");
    (void)FlushFilesystems();

    UPDTPgDumpPostAction();

    r.chStage = r.o->blStepS ? 'S' : 'R';
    UPDTSetProgress(r.chStage, 0);
    static constexpr const char kDone[] =
        "Congratulations!! The update has been completed!! Do configupdate when next bootup.";
    VLOG(LOG_ERR, "%s", kDone);
    UPDTLog(kDone);
    return End::CleanupEnd;
}

// Rollback: the old boot images back from the backup folder (not for group
// updates or runs that left the boot partition alone), then the staged files.
End Rollback(Run& r) {
    if (r.blSkipBoot || r.s->blGroupUpdate) return End::CleanupEnd;
    const int rc = BootImageRollback(r.s->szVolumePath);
    if (rc < 0) return End::FailureExit;
    r.blKeepBackup = rc > 0;
    r.blBootSettled = rc == 0;
    UPDTRemoveStagedFiles(r.s);
    return End::CleanupEnd;
}

// Clean-up end: the backup folder goes unless it holds the only copy of old
// images, then back to the start directory and the final record.
End CleanupEnd(Run& r) {
    char szBackup[4096];
    std::snprintf(szBackup, sizeof szBackup, "%s/%s", r.s->szVolumePath, kUPDTBackupFolder);
    // A complete set that an interrupted run left is the only intact copy
    // while this run has not brought the partition to a whole set itself.
    if (!r.blKeepBackup && !r.blBootSettled && BootBackupRecordExists(r.s->szVolumePath))
        r.blKeepBackup = true;
    if (r.blKeepBackup) {
        VLOG(LOG_ERR, "keep %s: it holds boot images that were not restored", szBackup);
    } else if (BootBackupRecordRemove(r.s->szVolumePath) != 0) {
        VLOG(LOG_ERR, "fail to remove %s [%m]", szBackup);
    } else if (const int rc = VLIBCProcExec("/bin/rm", "-rf", "--", szBackup); rc != 0) {
        VLOG(LOG_ERR, "fail to remove %s [%d]", szBackup, rc);
    }

    if (!ReturnToStart(r)) return Fail(r, UPDT_ERR_RETURN_CWD, End::FailureEnd);
    if (r.iErr != 0) return End::FailureEnd;
    UPDTSetFinalProgress(r.chStage, 0);
    return End::None;
}

// Failure end: the build-7135 marker reset, the failure message and the
// final record with the negated error.
int FailureEnd(Run& r) {
    char szBuild[16] = "";
    if (VLIBCFileGetKeyValue(kUPDTVersionPath, "buildnumber", szBuild, sizeof szBuild, 0) < 1)
        VLOG(LOG_ERR, "Failed to get build number" VERR_FMT, VERR_ARGS);
    if (std::strcmp(szBuild, kResetReasonBuild) == 0)
        UPDTResetUpgradeReason(szBuild);
    else
        VLOG(LOG_ERR, "No need to reset reason for v.%s ", szBuild);

    char szMsg[128];
    std::snprintf(szMsg, sizeof szMsg, "Failed to accomplish the update! (errno = %d)", r.iErr);
    VLOG(LOG_ERR, "%s", szMsg);
    UPDTLog(szMsg);
    UPDTSetFinalProgress(r.chStage, -r.iErr);
    return r.iErr;
}

}  // namespace

void UPDTPackageDirFromCommand(char* szDir, size_t cbDir, const char* szCommand,
                               const char* szVolumePath) {
    UPDTCopyCut(szDir, cbDir, szCommand);
    char* pSlash = std::strrchr(szDir, '/');
    if (!pSlash) {
        std::snprintf(szDir, cbDir, "%s/upd@te", szVolumePath);
        return;
    }
    // "/updater" lies in "/": keep the root rather than an empty name.
    pSlash[pSlash == szDir ? 1 : 0] = '\0';
}

int UPDTUpdateRun(UPDTRunSettings* settings, const UPDTRunOptions* options) {
    // Held until we return; the kernel drops it if we die. Two runs at once
    // would share the backup folder and the staged names.
    UniqueFd runLock;
    int pidHolder = 0;
    const int rcLock = UPDTRunLockTake(&runLock, &pidHolder);
    if (rcLock != 0) {
        // The progress record belongs to the run that holds the lock: only
        // the log and the message file say why this one did not start.
        if (rcLock > 0)
            VLOG(LOG_ERR, "another update (pid %d) holds %s: this update does not start", pidHolder,
                 kUPDTRunLockPath);
        else
            VLOG(LOG_ERR, "cannot take the update lock %s [%m]: this update does not start",
                 kUPDTRunLockPath);
        (void)UPDTSetExtraMessage(kBusyMessage);
        return UPDT_ERR_BUSY;
    }

    Run r{settings, options, UniqueFd{}};

    End end = Prepare(r);
    if (end == End::None && !r.blSkipBoot) end = UpdateBootPartition(r);
    if (end == End::None) end = Stage(r);
    if (end == End::None) end = PostActions(r);

    if (end == End::Rollback) end = Rollback(r);
    if (end == End::CleanupEnd) {
        end = CleanupEnd(r);
        if (end == End::None) return 0;
    }
    if (end == End::FailureExit) {
        if (!ReturnToStart(r)) r.iErr = UPDT_ERR_RETURN_CWD;
    }
    return FailureEnd(r);
}
