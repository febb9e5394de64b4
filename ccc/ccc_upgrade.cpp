// Checks and preparation of the VM cluster around an update, and their undo.
#include "ccc/ccc.h"
#include "ccc/ccc_internal.h"
#include "vlibc.h"
#include "vlog.h"

// Module name used by this file's VLOG calls.
static constexpr const char kModule[] = "ccc";

namespace {

// Exit codes of the cluster tool's "--cluster-size" and
// "--is-all-vm-stop-in-cluster".
constexpr int kSizeSingleHost = 1;
// Exit code 0 of "--cluster-size" means the size could not be read. The hard check and the prepare
// stop with -1 on it, while the soft check reports it as 1.
constexpr int kSizeUnknown = 0;
// Both options can answer 255. The hard check and the prepare then skip that step, while the soft
// check returns -1.
constexpr int kOldPackage = 255;  // the package does not know the option
// Exit codes of "--is-all-vm-stop-in-cluster", which the hard check passes through as its own
// results 0, 1 and 2.
constexpr int kVmAllStopped = 0;
constexpr int kVmClusterUnhealthy = 1;
constexpr int kVmStillRunning = 2;

// Unknown covers an answer of 1 from CCCCheckCompatibility (unreadable build number) and any value
// other than 0 and 2.
enum class Verdict { Compatible, Incompatible, Unknown };

// The compatibility answer, with the force file turning every answer into an
// incompatible one. *piAnswer gets CCCCheckCompatibility's result.
Verdict CheckVersions(int* piAnswer) {
    *piAnswer = CCCCheckCompatibility();
    // The force file is tested after the check, so *piAnswer is always set, and it overrides every
    // answer: an unreadable build (1) with the file present still gives Incompatible, not Unknown.
    if (VLIBCFixedFlagExists(kCCCForceIncompatible)) return Verdict::Incompatible;
    if (*piAnswer == 0) return Verdict::Compatible;
    if (*piAnswer == 2) return Verdict::Incompatible;
    return Verdict::Unknown;
}

bool ToolExists() { return VLIBCFileIsRegular(kCCCTool) == 1; }

}  // namespace

// Steps in order: the incompatible-upgrade marker, the version verdict, the cluster size, then the
// VM stop state; an earlier step can end the check before the tool is run.
int CCCUpgradePreHardCheck() {
    VLOG(LOG_ERR, "CCC host upgrade pre-hardchecking...");
    // An update already in incompatible mode passes without the version check or any tool run.
    if (CCCIsIncompatibleUpgrading()) {
        VLOG(LOG_ERR, "Cluster is already under incompatible upgrading during pre-hardcheck");
        return 0;
    }
    int answer = 0;
    switch (CheckVersions(&answer)) {
        case Verdict::Compatible:
            return 0;
        case Verdict::Unknown:
            VLOG(LOG_ERR, "Failed to check compatible version [%d]", answer);
            return -1;
        case Verdict::Incompatible:
            break;
    }
    VLOG(LOG_ERR, "New version VOS is INCOMPATIBLE");

    const bool blTool = ToolExists();
    if (blTool) {
        const int size = VLIBCProcExec(kCCCTool, "--cluster-size");
        if (size == kSizeSingleHost) return 0;
        if (size == kOldPackage) {
            VLOG(LOG_ERR, "Old package version, skip check cluster size");
            return 0;
        }
        if (size == kSizeUnknown) {
            VLOG(LOG_ERR, "Failed to check cluster size");
            return -1;
        }
        // Any other size, such as 3 members, falls through to the VM stop check.
        VLOG(LOG_ERR, "Cluster has %d member, need to check all vm stop", size);
    }
    // With no cluster tool an incompatible version cannot be checked further, so the check fails
    // with -1.
    if (!blTool) return -1;

    const int stop = VLIBCProcExec(kCCCTool, "--is-all-vm-stop-in-cluster");
    switch (stop) {
        case kVmAllStopped:
            return 0;
        case kVmClusterUnhealthy:
            VLOG(LOG_ERR, "Cluster is not health during precheck");
            return 1;
        case kVmStillRunning:
            VLOG(LOG_ERR, "Some vm are still running during precheck");
            return 2;
        case kOldPackage:
            VLOG(LOG_ERR, "Old package version, skip check all vm stop");
            return 0;
        default:
            VLOG(LOG_ERR, "Unknown error %d during precheck vm stop", stop);
            return -1;
    }
}

// Same first steps as the hard check, but it never asks about running VMs: a multi-member cluster
// or an unreadable size is reported as 1, and an old package as -1.
int CCCUpgradePreSoftCheck() {
    VLOG(LOG_ERR, "CCC host upgrade pre-softchecking...");
    if (CCCIsIncompatibleUpgrading()) {
        VLOG(LOG_ERR, "Cluster is already under incompatible upgrading during pre-softcheck");
        return 0;
    }
    int answer = 0;
    switch (CheckVersions(&answer)) {
        case Verdict::Compatible:
            return 0;
        case Verdict::Unknown:
            VLOG(LOG_ERR, "Failed to check compatible version [%d]", answer);
            return -1;
        case Verdict::Incompatible:
            break;
    }

    if (!ToolExists()) return -1;
    const int size = VLIBCProcExec(kCCCTool, "--cluster-size");
    if (size == kSizeSingleHost) return 0;
    if (size == kOldPackage) {
        VLOG(LOG_ERR, "Old package version, skip softcheck cluster size");
        return -1;
    }
    if (size == kSizeUnknown) {
        VLOG(LOG_ERR, "Failed to softcheck cluster size");
        return 1;
    }
    VLOG(LOG_ERR, "Cluster has %d member, need to softcheck", size);
    return 1;
}

// A compatible version or a single-host cluster only shuts the local guests down and returns 0
// without running any prepare program; every other incompatible case reaches the prepare programs
// below.
int CCCUpgradePrepare() {
    VLOG(LOG_ERR, "CCC host upgrade preparing...");
    if (CCCIsIncompatibleUpgrading()) {
        VLOG(LOG_ERR, "Cluster is already under incompatible upgrading...");
        return 1;
    }
    int answer = 0;
    switch (CheckVersions(&answer)) {
        case Verdict::Compatible:
            VLOG(LOG_ERR, "New version VOS is compatible with current cluster");
            CCCShutdownGuests();
            return 0;
        case Verdict::Unknown:
            VLOG(LOG_ERR, "Failed to check compatible version");
            return -1;
        case Verdict::Incompatible:
            break;
    }
    VLOG(LOG_ERR, "New version VOS is INCOMPATIBLE");

    // Without the cluster tool the size check is skipped, and one of the prepare programs may
    // still be found.
    if (ToolExists()) {
        const int size = VLIBCProcExec(kCCCTool, "--cluster-size");
        if (size == kSizeSingleHost) {
            VLOG(LOG_ERR, "New version VOS is incompatible but is in single host mode");
            CCCShutdownGuests();
            return 0;
        }
        // An old package skips the size check and goes on to the prepare programs.
        if (size == kOldPackage) {
            VLOG(LOG_ERR, "Old package version, skip check cluster size");
        } else if (size == kSizeUnknown) {
            VLOG(LOG_ERR, "Failed to check cluster size");
            return -1;
        } else {
            VLOG(LOG_ERR, "Cluster has %d member, need to do upgrade prepare", size);
        }
    }

    // The system's own prepare program first, then the package's, then the
    // cluster tool's option of older packages.
    int result;
    // Only the first program found runs; its failure does not fall back to the next one.
    if (VLIBCFileIsRegular(kCCCPrepareSystem)) {
        result = VLIBCProcExec(kCCCPrepareSystem);
    } else if (VLIBCFileIsRegular(kCCCPreparePackage)) {
        result = VLIBCProcExec(kCCCPreparePackage);
    } else if (ToolExists()) {
        result = VLIBCProcExec(kCCCTool, "--vos-upgrade-prepare");
    } else {
        VLOG(LOG_ERR, "Failed to find upgrade prepare binary");
        VLOG(LOG_ERR, "CCC upgrade prepare failed");
        return 4;
    }
    // A negative result from VLIBCProcExec is treated like a missing program and reported as 4.
    if (result < 0) {
        VLOG(LOG_ERR, "CCC upgrade prepare failed");
        return 4;
    }
    if (result == 0) {
        VLOG(LOG_ERR, "CCC upgrade prepare success");
        return 0;
    }
    // A positive status is returned unchanged, so CCCPrepareExitStatus turns 2 into 56 and 3 into
    // 58.
    VLOG(LOG_ERR, "CCC upgrade prepare result[%d]", result);
    return result;
}

// Runs the guest tool with "-S". A missing tool and a negative VLIBCProcExec result are only
// logged, and a positive exit code goes unnoticed.
void CCCShutdownGuests() {
    VLOG(LOG_ERR, "Start to shutdown guests before upgrading");
    if (!VLIBCFileIsRegular(kCCCGuestTool)) {
        VLOG(LOG_ERR, "Failed to exec %s, file not exist", kCCCGuestTool);
        return;
    }
    if (VLIBCProcExec(kCCCGuestTool, "-S") < 0)
        VLOG(LOG_ERR, "Failed to shutdown guests before upgrading");
}

// Runs only the cluster tool's rollback option, whichever program did the prepare; any
// non-negative exit code is logged and still gives 0.
int CCCUpgradePrepareRollback() {
    if (!ToolExists()) {
        VLOG(LOG_ERR, "Failed to exec %s, file not exist", kCCCTool);
        return -1;
    }
    const int result = VLIBCProcExec(kCCCTool, "--vos-upgrade-prepare-rollback");
    if (result < 0) {
        VLOG(LOG_ERR, "CCC upgrade prepare rollback failed");
        return -1;
    }
    VLOG(LOG_ERR, "CCC upgrade prepare rollback result[%d]", result);
    return 0;
}
