/*
 * Takes advisory flock locks on the lock files chosen by a bit mask, retrying until the timeout
 * runs out. The locks live in a per-thread table whose rows carry a file, a hold count and a mode.
 * One attempt walks the rows in table order and opens and locks each selected row. If any row
 * fails, the attempt rolls back only what it added. Repeated requests from the same thread only
 * raise the count. VLIBCFileUnlock lowers it again.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "file/file.h"
#include "raii.h"
#include "vlog.h"

static constexpr const char kModule[] = "file_lock";

namespace {

constexpr int kRetrySleepMs = 50;
// With 50 ms sleeps, each retry adds 5 to elapsed, measured against a limit of seconds*100.
constexpr int64_t kRetryStep = kRetrySleepMs / 10;  // elapsed time counts in 10 ms units

bool IsValidOperation(int op) {
    const int kind = op & ~VFILE_LOCK_NB;
    return kind == VFILE_LOCK_SH || kind == VFILE_LOCK_EX;
}

// Undoes one attempt: the holds it added and the locks it took.
void ReleaseAttempt(LockTable* table, const bool (&taken)[kLockTableRows]) {
    // A row this attempt found already held only gives back the one count it added. A row it
    // opened is unlocked and closed.
    for (int i = 0; i < kLockTableRows; ++i) {
        if (!taken[i]) continue;
        LockTableRow& row = table->rgRow[i];
        if (row.nCount > 1) {
            --row.nCount;
            continue;
        }
        if (row.fp) {
            (void)::flock(::fileno(row.fp), LOCK_UN);
            (void)std::fclose(row.fp);
        }
        row.fp = nullptr;
        row.nCount = 0;
        row.nMode = 0;
    }
}

// A lock file is opened read-only without following a link or waiting on a
// FIFO, and only a regular file is used.
FILE* OpenLockFile(const char* path) {
    UniqueFd fd(::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return nullptr;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return nullptr;
    if (!S_ISREG(st.st_mode)) {
        VLOG(LOG_ERR, "%s is not a regular file", path);
        return nullptr;
    }
    FILE* fp = ::fdopen(fd.get(), "re");
    if (fp) (void)fd.release();
    return fp;
}

enum class Attempt { kObtained, kBusy, kRefused };

// Rows are visited in table order, which keeps lock order the same in every process. A mask that
// selects no row leaves all true and reports kObtained.
Attempt TryOnce(LockTable* table, uint32_t mask, int op) {
    bool taken[kLockTableRows] = {};
    bool all = true;
    for (int i = 0; i < kLockTableRows; ++i) {
        LockTableRow& row = table->rgRow[i];
        if (!(row.bit & mask)) continue;
        if (row.fp) {
            // Held by this thread already: only count. A shared non-blocking
            // hold cannot turn exclusive without a gap in which another
            // process could slip in, so that is refused outright.
            ++row.nCount;
            taken[i] = true;
            if (row.nMode == (VFILE_LOCK_SH | VFILE_LOCK_NB) &&
                op == (VFILE_LOCK_EX | VFILE_LOCK_NB)) {
                ReleaseAttempt(table, taken);
                return Attempt::kRefused;
            }
            continue;
        }
        FILE* fp = OpenLockFile(row.szPath);
        if (!fp) {
            // A file that cannot be opened does not stop the walk. The rest is still taken, then
            // the whole attempt is rolled back as busy.
            all = false;
            continue;
        }
        row.fp = fp;
        row.nCount = 1;
        taken[i] = true;
        int rc;
        do {
            // With VFILE_LOCK_NB the call fails at once if the lock is held elsewhere; without it,
            // the call waits. An interrupt just restarts the call.
            rc = ::flock(::fileno(fp), op);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            ReleaseAttempt(table, taken);
            return Attempt::kBusy;
        }
        // Only a freshly opened row records the mode; a row already held keeps the mode it was
        // taken with.
        row.nMode = op;
    }
    if (all) return Attempt::kObtained;
    ReleaseAttempt(table, taken);
    return Attempt::kBusy;
}

void SleepMs(int ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    // On an interrupt, nanosleep stores the time left in ts, so the retry sleeps only the
    // remainder.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}  // namespace

int VLIBCFileLock(uint32_t request, int seconds) {
    // The operation bits and the row mask share one word and are split here.
    const int op = static_cast<int>(request & VFILE_LOCK_OP_MASK);
    const uint32_t mask = request & ~static_cast<uint32_t>(VFILE_LOCK_OP_MASK);
    if (!IsValidOperation(op)) {
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    LockTable* table = VLIBCFileLockTableGet();
    if (VLIBCFileLockCheckDir() != 0) return -1;

    const int64_t limit = static_cast<int64_t>(seconds) * 100;
    int64_t elapsed = 0;
    for (;;) {
        switch (TryOnce(table, mask, op)) {
            case Attempt::kObtained:
                return 0;
            case Attempt::kRefused:
                VSETERR(VERR_LOCK);
                return -1;
            case Attempt::kBusy:
                break;
        }
        // With seconds 0 there is exactly one attempt, and with -1 attempts never stop. With
        // seconds 2 the limit is 200, so the loop gives up once elapsed reaches 205, after 41
        // sleeps.
        if (seconds == 0) break;
        SleepMs(kRetrySleepMs);
        elapsed += kRetryStep;
        if (seconds != -1 && elapsed > limit) break;
    }
    VSETERR(VERR_LOCK);
    return -1;
}
