// Run reporting: the update log, the progress record and the message file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "file/fixed_file.h"
#include "raii.h"
#include "updater_report.h"
#include "vlibc.h"
#include "vlog.h"

static constexpr const char kModule[] = "updater";

namespace {

// Readers poll the progress file while we write; we wait for them at most
// 20 pauses of 337 us (about 7 ms) and drop the record after that.
constexpr int kLockRetries = 20;
constexpr useconds_t kLockPauseUs = 337;
// The last record of a run is the only one nobody overwrites: it waits for
// the lock this long (a reader stuck for longer is a fault worth a log line).
constexpr int kFinalLockTimeoutMs = 60000;
// Polled, not a blocking flock: a reader that re-locks at once would win
// every wake-up of a blocked waiter just as well, and polling keeps the
// bound without a timer signal.
constexpr useconds_t kFinalLockPauseUs = 200;

long long NowMs() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

void UPDTLogTo(const char* szPath, const char* szText) {
    if (!szText) return;
    const size_t cb = std::strlen(szText) + 24;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[cb]);
    if (!buf) return;

    char szTime[64] = "";
    const time_t now = ::time(nullptr);
    struct tm tmNow;
    if (now != static_cast<time_t>(-1) && ::localtime_r(&now, &tmNow))
        (void)std::strftime(szTime, sizeof szTime, "%Y/%m/%d %H:%M:%S", &tmNow);

    std::snprintf(buf.get(), cb, "%s\t%s", szTime, szText);
    // The history is a courtesy: a full or read-only /var/log must not stop an update.
    (void)VLIBCErrorLogSet(szPath, buf.get());
}

void UPDTLog(const char* szText) { UPDTLogTo(kUPDTLogPath, szText); }

int UPDTFormatProgress(char* buf, size_t cb, char chStep, int iValue) {
    if (iValue > 100) iValue = 100;
    return std::snprintf(buf, cb, "%c:%d:      ", chStep, iValue);
}

void UPDTSetProgress(char chStep, int iValue) {
    char szRecord[24];
    UPDTFormatProgress(szRecord, sizeof szRecord, chStep, iValue);
    (void)UPDTWriteLockedFile(kUPDTProgressPath, szRecord, true);
}

void UPDTSetFinalProgress(char chStep, int iValue) {
    char szRecord[24];
    UPDTFormatProgress(szRecord, sizeof szRecord, chStep, iValue);
    (void)UPDTWriteLockedFileWithin(kUPDTProgressPath, szRecord, kFinalLockTimeoutMs);
}

int UPDTWriteLockedFile(const char* szPath, const char* szText, bool blWait) {
    return UPDTWriteLockedFileWithin(szPath, szText, blWait ? 0 : -1);
}

int UPDTWriteLockedFileWithin(const char* szPath, const char* szText, int iTimeoutMs) {
    if (!szPath || !szText) return -1;
    // Never truncated: a record is written over the start of the previous one.
    // The file sits in /tmp: only a regular file of ours is written into;
    // anything else there (link, FIFO, another user's file) is replaced.
    UniqueFd fd(VLIBCFixedFileOpen(szPath, O_RDWR));
    if (!fd) fd.reset(VLIBCFixedFileCreate(szPath, 0666));
    if (!fd) return -1;

    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (iTimeoutMs < 0) return -2;
        int n = 0;
        for (; n < kLockRetries; ++n) {
            if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) break;
            ::usleep(kLockPauseUs);
        }
        if (n == kLockRetries) {
            if (iTimeoutMs == 0) return -2;
            const long long llEnd = NowMs() + iTimeoutMs;
            for (;;) {
                if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) break;
                if (NowMs() >= llEnd) {
                    VLOG(LOG_ERR, "%s: lock held by another process for %d ms, record [%s] lost",
                         szPath, iTimeoutMs, szText);
                    return -2;
                }
                ::usleep(kFinalLockPauseUs);
            }
        }
    }
    const int iResult = VLIBCFileWriteAll(fd.get(), szText, std::strlen(szText)) ? 0 : -3;
    (void)::flock(fd.get(), LOCK_UN);
    return iResult;
}

int UPDTSetExtraMessageAt(const char* szPath, const char* szText, const char* szModule, int iLine) {
    // The key/value writer reads the file by name and renames its temporary
    // file over it: the name must hold a file of ours first, which no other
    // user can then replace in the sticky /tmp.
    (void)VLIBCFixedFileEnsure(szPath, 0666);

    if (VLIBCFileSetKeyValue(szPath, "extramsg", szText, "%s=\"%s\"\n") < 0) {
        syslog(LOG_ERR, "%s:%d Failed to VLIBCFileSetKeyValue[0x%04X %s:%d]", szModule, iLine,
               VERR_ARGS);
        return -1;
    }
    return 1;
}
