// Reading the progress record and asking about the run lock.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "raii.h"
#include "status.h"

namespace {

// A writer holds its exclusive lock for one short write; a few pauses of
// 200 us cover it. After that the record is read without the lock rather
// than not at all.
constexpr int kLockTries = 25;
constexpr long kLockPauseNs = 200 * 1000;

bool IsStep(char c) { return c == 'A' || c == 'P' || c == 'C' || c == 'R' || c == 'S'; }

// Opens a file of the run's reports for reading, never blocking on a FIFO;
// only a regular file counts.
int OpenReport(const char* szPath, bool blFollow) {
    UniqueFd fd(::open(szPath, O_RDONLY | (blFollow ? 0 : O_NOFOLLOW) | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return -1;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    return fd.release();
}

}  // namespace

bool USParseRecord(const char* p, size_t n, USRecord* rec) {
    rec->blValid = false;
    rec->szRaw[0] = '\0';
    size_t i = 0;
    if (n < 4 || !IsStep(p[0]) || p[1] != ':') return false;
    i = 2;
    bool blNeg = false;
    if (i < n && p[i] == '-') {
        blNeg = true;
        ++i;
    }
    const size_t digits = i;
    long long v = 0;
    while (i < n && p[i] >= '0' && p[i] <= '9' && i - digits < 10) v = v * 10 + (p[i++] - '0');
    if (i == digits || i >= n || p[i] != ':') return false;
    if (blNeg) v = -v;
    if (v < INT_MIN || v > INT_MAX) return false;
    rec->chStep = p[0];
    rec->iValue = static_cast<int>(v);
    rec->blValid = true;
    const size_t len = i + 1 < sizeof rec->szRaw ? i + 1 : sizeof rec->szRaw - 1;
    std::memcpy(rec->szRaw, p, len);
    rec->szRaw[len] = '\0';
    return true;
}

void USReadRecord(const char* szPath, USRecord* rec) {
    *rec = USRecord{};
    // Never through a link: the updater replaces a link at this path.
    UniqueFd fd(OpenReport(szPath, false));
    if (!fd) {
        rec->blPresent = errno != ENOENT;
        rec->iErrno = errno;
        return;
    }
    rec->blPresent = true;
    for (int n = 0; n < kLockTries; ++n) {
        if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) break;
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        const struct timespec ts { 0, kLockPauseNs };
        ::nanosleep(&ts, nullptr);
    }
    char buf[64];
    const ssize_t got = ::pread(fd.get(), buf, sizeof buf, 0);
    const int err = errno;
    (void)::flock(fd.get(), LOCK_UN);
    if (got < 0) {
        rec->iErrno = err;
        return;
    }
    if (!USParseRecord(buf, static_cast<size_t>(got), rec)) {
        // Kept for the report: what the file starts with instead.
        USPrintable(buf, static_cast<size_t>(got) < 24 ? static_cast<size_t>(got) : 24, rec->szRaw,
                    sizeof rec->szRaw);
        rec->iErrno = 0;
    }
}

int USRunLockHeld(const char* szPath, pid_t* pid) {
    if (pid) *pid = 0;
    // Read-only and without creating it: asking must leave no trace.
    UniqueFd fd(::open(szPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return errno == ENOENT ? 0 : -1;
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    fl.l_pid = 0;
    if (::fcntl(fd.get(), F_OFD_GETLK, &fl) != 0) return -1;
    if (fl.l_type == F_UNLCK) return 0;
    char buf[32];
    const ssize_t got = ::pread(fd.get(), buf, sizeof buf - 1, 0);
    if (got > 0 && pid) {
        buf[got] = '\0';
        char* end = nullptr;
        const long v = std::strtol(buf, &end, 10);
        if (end != buf && v > 0 && v <= INT_MAX) *pid = static_cast<pid_t>(v);
    }
    return 1;
}

int USOpenReport(const char* szPath, bool blFollow) { return OpenReport(szPath, blFollow); }
