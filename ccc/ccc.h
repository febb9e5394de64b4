// VM cluster ("ccc" service of the virtualization package) checks and
// preparation around an update. The cluster tools belong to the
// virtualization package; these operations only run them and read their exit
// codes. Every program is used only when it exists as a regular file.
#pragma once

// 1 when "runccc" of "/usr/vesk/etc/ccc/cccinfo.conf" is "yes" (any case),
// else 0.
[[nodiscard]] int CCCIsRunning();

// 1 while the cluster is in an incompatible upgrade (the marker
// "/usr/vesk/etc/ccc/incompatible.upgrading" is a regular file), else 0.
[[nodiscard]] int CCCIsIncompatibleUpgrading();

// Whether the running system ("/etc.defaults/VERSION") can stay in the
// cluster after the update: 0 compatible, 2 incompatible, 1 the build number
// is unreadable. The compatibility record (oldest compatible build 23527, fix
// level 0) can be overridden by "/tmp/ccc.compatibility.record.overwrite.qc".
[[nodiscard]] int CCCCheckCompatibility();

// Blocking precheck: 0 may proceed; 1 cluster not healthy; 2 virtual machines
// still running; -1 error.
[[nodiscard]] int CCCUpgradePreHardCheck();

// Advisory precheck: 0 nothing to report; 1 the cluster will enter
// incompatible mode after the update; -1 error.
[[nodiscard]] int CCCUpgradePreSoftCheck();

// Prepares the cluster for the update: 0 done; 1 already in an incompatible
// upgrade; 4 prepare program missing or not runnable; -1 check failed; any
// other positive value: the prepare program's exit status.
[[nodiscard]] int CCCUpgradePrepare();

// Exit statuses that stop an update when the cluster refuses it: the update
// run and the VM analysis pre-hook both end with them.
enum : int {
    CCC_EXIT_HARD = 56,          // prepare answered 2
    CCC_EXIT_OTHER = 57,         // any other refusal or failure of the prepare
    CCC_EXIT_INCOMPATIBLE = 58,  // prepare answered 3
};

// The one mapping of a CCCUpgradePrepare result to an exit status: 0 for 0
// and 1 (prepared, or already in an incompatible upgrade), 56 for 2, 58 for 3,
// 57 for anything else.
[[nodiscard]] int CCCPrepareExitStatus(int iPrepareResult);

// Shuts the device's own guests down. Only a failure to run the guest tool is
// noticed, and only in the log.
void CCCShutdownGuests();

// Undoes CCCUpgradePrepare: 0 done (whatever the tool answered); -1 the tool
// is missing or was not started.
[[nodiscard]] int CCCUpgradePrepareRollback();
