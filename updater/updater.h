// The top of the update driver: the program's entry, the run modes it chooses
// between, and the steps only the update run itself takes.
#pragma once

#include <cstddef>

#include "updater_settings.h"

// The program's entry: start-up, options, mode. Returns the exit status.
int UPDTMain(int argc, char** argv);

// The default mode. Returns the exit status (0 or one of UPDT_ERR_*, or the
// result of the space and version checks).
int UPDTUpdateRun(UPDTRunSettings* settings, const UPDTRunOptions* options);

// The package directory of an update run: the program's own directory (the
// command's first word, cut to the capacity, up to its last "/"), or
// "<volume>/upd@te" when the command has no "/".
void UPDTPackageDirFromCommand(char* szDir, size_t cbDir, const char* szCommand,
                               const char* szVolumePath);

// -a: checks "<root>/.vesk/patch" against its checksum list. 0 or -1.
[[nodiscard]] int UPDTRecoverPatchCheck(const char* szRoot);

// Post-action of the update run: on systems up to build 5873 writes and runs
// the PostgreSQL dump script, otherwise removes an old one. A failed dump is
// logged and never stops the run.
void UPDTPgDumpPostAction();

// Creates path afresh (whatever was there is removed) with mode 0700, never
// through a link, and writes the PostgreSQL dump script into it. 0 or -1.
[[nodiscard]] int UPDTWritePgDumpScript(const char* szPath);
// The script text, 431 bytes.
extern const char kUPDTPgDumpScript[];
extern const size_t kUPDTPgDumpScriptLen;

// Clears the "vos-upgrade" marker of the package services after a failed update
// on build 7135.
void UPDTResetUpgradeReason(const char* szBuildNumber);
