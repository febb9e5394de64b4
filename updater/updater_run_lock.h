// One update run at a time on a system: a run holds an open-file-description
// write lock over the whole of "/run/updater.lock" from its start to its end.
// The kernel drops the lock when the holder dies, so a crash never leaves the
// system locked. Readers (a status tool) test it with F_OFD_GETLK and never
// take it; the file holds the holder's pid for them (informational only).
#pragma once

#include "raii.h"

inline constexpr char kUPDTRunLockPath[] = "/run/updater.lock";

// Takes the run lock. 0: held through *pFd until it is closed or the process
// ends. 1: another process holds it (its pid in *pPidHolder when the kernel
// tells it, else 0). -1: the lock file cannot be used (not a regular file,
// cannot be opened or locked); errno tells why.
[[nodiscard]] int UPDTRunLockTake(UniqueFd* pFd, int* pPidHolder);
