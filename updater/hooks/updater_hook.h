// The hook runner of "updater -k pre|post": two compiled-in tables of
// actions, keyed by the build number of the running system, each action run
// in a child process of its own.
#pragma once

#include <cstdint>

enum UpdaterHookType : int32_t {
    HOOK_TYPE_SOFT = 1,  // a failure is logged and the walk goes on
    HOOK_TYPE_HARD = 2,  // a failing pre-hook stops the upgrade flow
};

// A hook action: no arguments; 0 success, anything else failure. Only the low
// 8 bits reach the runner (-1 arrives as 255).
using UpdaterHookAction = int (*)();

// One row of a hook table. A table ends with a row whose action is null.
struct UpdaterHookEntry {
    uint32_t buildnumber;  // 0: every system; else systems up to this build
    UpdaterHookAction action;
    UpdaterHookType type;  // consulted in pre mode only
};

// Run before an update, in this order; and after it.
extern const UpdaterHookEntry PreHookTable[];
extern const UpdaterHookEntry PostHookTable[];

// Runs PreHookTable (mode 1) or PostHookTable (any other mode) for the build
// number of "/etc.defaults/VERSION". Returns 0, or in pre mode the result of
// the first hard hook that failed (the process exit status of -k).
[[nodiscard]] int UpdaterHookRun(int iMode);

// The build number of the running system: key "buildnumber" of szPath, as a
// base-10 number. An unreadable file or key is logged and gives 0, as does an
// empty or non-numeric value.
[[nodiscard]] uint32_t UpdaterHookBuildNumberGet(const char* szPath);

// UpdaterHookRun's walk over a given table for a given build number.
[[nodiscard]] int UpdaterHookRunTable(int iMode, const UpdaterHookEntry* table, uint32_t uBuild);

// Runs the row when its key applies to uBuild (key 0, or key >= uBuild).
// Returns 0 when skipped or successful, the action's result when it failed,
// -1 for a null row.
[[nodiscard]] int UpdaterHookRunEntry(const UpdaterHookEntry* entry, uint32_t uBuild);

// Runs the action in a child whose standard streams are on "/dev/null" and
// waits for it. Returns the child's exit code (0-255); 255 when the child was
// ended by a signal or could not be waited for; -1 when no child started.
[[nodiscard]] int UpdaterHookForkAction(UpdaterHookAction action);

// The hook actions of the two tables.
int UPDTHookVMAnalyze();      // VM cluster analysis: 0, or 56, 57, 58
int UPDTHookHAUpdtPre();      // HA peer preparation, built-in HA layout
int UPDTHookHAPatchCheck();   // HA peer preparation, package HA layout
int UPDTHookHAInfoCopy();     // copy of the peer disk information file
int UpdateVeskPKIVaultKey();  // re-keying of the PKI key vault
int UPDTHookKPTISync();       // KPTI setting sync to the HA peer
int UPDTHookVMRollback();     // VM cluster upgrade-prepare rollback: 0 or -1
