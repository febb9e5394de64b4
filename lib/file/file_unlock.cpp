/*
 * Releases the lock-table rows chosen by mask that this thread holds.
 */
#include <sys/file.h>

#include <cstdio>

#include "file/file.h"
#include "vlog.h"

static constexpr const char kModule[] = "file_unlock";

int VLIBCFileUnlock(uint32_t mask) {
    int result = 0;
    for (LockTableRow& row : VLIBCFileLockTableGet()->rgRow) {
        if (!(row.bit & mask) || !row.fp) continue;
        // Nested holds unwind one count per call, and only the last one unlocks and closes the
        // file.
        if (row.nCount > 1) {
            --row.nCount;
            continue;
        }
        // Close is attempted even when unlocking fails, and the row is reset either way.
        if (::flock(::fileno(row.fp), LOCK_UN) != 0) {
            VSETERR(VERR_UNLOCK);
            result = -1;
        }
        if (std::fclose(row.fp) != 0) {
            VSETERR(VERR_UNLOCK);
            result = -1;
        }
        row.fp = nullptr;
        row.nCount = 0;
        row.nMode = 0;
    }
    return result;
}
