#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "cksum/cksum.h"
#include "cksum/cksum_internal.h"
#include "file/file.h"
#include "proc/proc.h"
#include "raii.h"
#include "string/string.h"
#include "vlog.h"

static constexpr const char kModule[] = "lib/cksum/cksum_write_entry";

namespace {
constexpr size_t kPartBufSize = 256;
constexpr size_t kEntryBufSize = 256;

// Copies s into a buffer of kPartBufSize bytes; false when it does not fit.
bool CopyPart(std::string_view s, char* out) {
    if (s.size() >= kPartBufSize) return false;
    s.copy(out, s.size());
    out[s.size()] = '\0';
    return true;
}

// dirname / basename of a path: "/v/f" -> "/v" "f", "/f" -> "/" "f",
// "f" -> "." "f"; trailing slashes are dropped first.
bool SplitPath(const char* szPath, char* szDir, char* szBase) {
    std::string_view p(szPath);
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    const size_t slash = p.rfind('/');
    if (slash == std::string_view::npos) return CopyPart(".", szDir) && CopyPart(p, szBase);
    const std::string_view dir = slash == 0 ? p.substr(0, 1) : p.substr(0, slash);
    return CopyPart(dir, szDir) && CopyPart(p.substr(slash + 1), szBase);
}

// Runs cksum on szBase in the current directory and keeps its last output
// line without the newline. false (logged) unless cksum exited with 0 and
// that line came out whole.
bool CksumLine(const char* szCksum, const char* szBase, char* szLast, size_t cbLast) {
    FILE* pipe = VLIBCProcPopen(szCksum, "re", "-o", "3", szBase, nullptr);
    if (!pipe) {
        VLOG(LOG_ERR, "cksum popen failed!");
        return false;
    }
    char szChunk[kCksumLineMax + 1];
    char szCur[kCksumLineMax + 1] = "";
    bool blMidLine = false;  // the previous chunk did not end its line
    bool blLineCut = false;  // the current line came in more than one chunk
    bool blLastOk = false;
    while (VLIBCProcFgets(szChunk, sizeof szChunk, pipe)) {
        const size_t n = std::strlen(szChunk);
        const bool blEnds = n > 0 && szChunk[n - 1] == '\n';
        if (blMidLine) {
            blLineCut = true;
        } else {
            blLineCut = false;
            std::snprintf(szCur, sizeof szCur, "%s", szChunk);
        }
        blMidLine = !blEnds;
        blLastOk = blEnds && !blLineCut;
        if (blLastOk) {
            szCur[n - 1] = '\0';
            std::snprintf(szLast, cbLast, "%s", szCur);
        }
    }
    const int status = VLIBCProcPclose(pipe);
    // A list made from a failed or cut-off run would be refused at the next
    // boot, after this run had reported success.
    if (status != 0) {
        VLOG(LOG_ERR, "cksum of %s failed, status %d", szBase, status);
        return false;
    }
    if (!blLastOk || !*szLast) {
        VLOG(LOG_ERR, "cksum printed no complete line for %s", szBase);
        return false;
    }
    return true;
}

// Steps inside the file's directory.
bool WriteHere(const char* szDir, const char* szBase, const char* szCksum) {
    if (!VLIBCFileIsRegular(szBase)) {
        VLOG(LOG_ERR, "%s not exists!", szBase);
        return false;
    }
    char szLine[kCksumLineMax + 1] = "";
    if (!CksumLine(szCksum, szBase, szLine, sizeof szLine)) return false;

    long lPos = -1;
    long lSum = 0;
    long lSize = 0;
    if (CksumSample(szBase, &lPos, &lSum, &lSize) != 0) {
        VLOG(LOG_ERR, "Failed to calculate checksum of %s", szBase);
        return false;
    }
    char szEntry[kEntryBufSize];
    if (!VLIBCFormatFit(szEntry, sizeof szEntry, "%s %ld %ld\n", szLine, lSize + lPos, lSum)) {
        VLOG(LOG_ERR, "checksum entry of %s is too long", szBase);
        return false;
    }
    const int cb = static_cast<int>(std::strlen(szEntry));

    char szList[PATH_MAX];
    std::snprintf(szList, sizeof szList, "%s/%s", szDir, kCksumListName);
    // The new list is written beside the old one and renamed over it, so a
    // failed write leaves the old list as it was. We are in szDir: the
    // relative names are right even for a relative szDir.
    char szTmp[sizeof kCksumListName + 8];
    std::snprintf(szTmp, sizeof szTmp, "%s.XXXXXX", kCksumListName);
    UniqueFd fd(::mkostemp(szTmp, O_CLOEXEC));
    if (!fd) {
        VLOG(LOG_ERR, "Failed to open file %s", szList);
        return false;
    }
    ScopeExit removeTmp([&] { (void)::unlink(szTmp); });
    if (VLIBCProcWrite(fd.get(), szEntry, static_cast<size_t>(cb)) != cb) {
        VLOG(LOG_ERR, "writing unequal bytes to file");
        return false;
    }
    if (::fchmod(fd.get(), 0644) != 0 || ::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
        VLOG(LOG_ERR, "writing unequal bytes to file");
        return false;
    }
    if (::rename(szTmp, kCksumListName) != 0) {
        VLOG(LOG_ERR, "Failed to rename %s to %s [%m]", szTmp, szList);
        return false;
    }
    removeTmp.dismiss();
    return true;
}
}  // namespace

bool CksumWriteEntryWith(const char* szPath, const char* szCksum) {
    if (!szPath || !*szPath) {
        VLOG(LOG_ERR, "Bad parameters");
        return false;
    }
    char szCwd[PATH_MAX];
    if (!::getcwd(szCwd, sizeof szCwd)) {
        VLOG(LOG_ERR, "Failed to getcwd [%m]");
        return false;
    }
    char szDir[kPartBufSize];
    char szBase[kPartBufSize];
    if (!SplitPath(szPath, szDir, szBase)) {
        errno = ENAMETOOLONG;
        VLOG(LOG_ERR, "Failed to strdup [%m]");
        return false;
    }
    if (::chdir(szDir) != 0) {
        VLOG(LOG_ERR, "Failed to chdir [%m]");
        return false;
    }
    const bool ok = WriteHere(szDir, szBase, szCksum);
    // The caller goes on in its own directory whatever happened here.
    if (::chdir(szCwd) != 0) {
        VLOG(LOG_ERR, "Failed to chdir back to %s [%m]", szCwd);
        return false;
    }
    if (ok) VLOG(LOG_ERR, "checksum of %s is written", szPath);
    return ok;
}

bool CksumWriteEntry(const char* szPath) {
    return CksumWriteEntryWith(szPath, kCksumTools.szCksum);
}
