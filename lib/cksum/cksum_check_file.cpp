/*
 * Checks one file against the entry of its name in a checksum list by comparing the CRC and size
 * that cksum prints with that entry's first two fields. The whole list is scanned before the file
 * is looked at; "#" lines and lines with fewer than five fields are skipped. cksum's output is
 * drained and its exit status checked before its first line is split.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "cksum/cksum.h"
#include "cksum/cksum_internal.h"
#include "error/error.h"
#include "proc/proc.h"
#include "raii.h"

namespace {

// Unlike TakeField, returns false for an empty field, so a blank or one-field cksum line becomes
// VERR_SYSTEM.
bool NextField(const char*& p, char* out, size_t max) {
    while (*p == ' ' || *p == '\t') ++p;
    size_t n = 0;
    while (*p && *p != ' ' && *p != '\t' && *p != '\n' && n < max) out[n++] = *p++;
    out[n] = '\0';
    return n > 0;
}

}  // namespace

int CksumCheckFile(const char* szList, const char* szPath, const char* szName) {
    if (!szList || !szPath || !szName) return VERR_CKSUM_MISMATCH;
    UniqueFd fd(::open(szList, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return VERR_OPEN;
    UniqueFile fp(::fdopen(fd.get(), "r"));
    if (!fp) return VERR_OPEN;
    (void)fd.release();

    CksumEntry want{};
    bool found = false;
    char szLine[kCksumLineMax + 1];
    while (std::fgets(szLine, sizeof szLine, fp.get())) {
        CksumEntry e{};
        if (szLine[0] == '#' || !CksumParseEntry(szLine, &e)) continue;
        if (std::strcmp(e.szName, szName) == 0) {
            // The scan goes on after a match, so of several entries with the same name the last
            // one wins.
            want = e;
            found = true;
        }
    }
    if (!found) return VERR_CKSUM_MISMATCH;

    struct stat st {};
    if (::lstat(szPath, &st) != 0) return VERR_STAT;
    // Links, devices and FIFOs fail here; no fixed line stands in for them.
    if (!S_ISREG(st.st_mode)) return VERR_CKSUM_MISMATCH;
    FILE* pipe = VLIBCProcPopen(kCksumTools.szCksum, "re", "-o", "3", szPath, nullptr);
    if (!pipe) return VERR_SYSTEM;
    char szOut[kCksumLineMax + 1] = "";
    const bool blRead = VLIBCProcFgets(szOut, sizeof szOut, pipe) != nullptr;
    // Drain whatever else it prints before waiting for it.
    char szRest[kCksumLineMax + 1];
    while (VLIBCProcFgets(szRest, sizeof szRest, pipe)) {
    }
    if (VLIBCProcPclose(pipe) != 0 || !blRead) return VERR_SYSTEM;

    char szCrc[kCksumNumMax + 1];
    char szSize[kCksumNumMax + 1];
    const char* p = szOut;
    if (!NextField(p, szCrc, kCksumNumMax) || !NextField(p, szSize, kCksumNumMax))
        return VERR_SYSTEM;
    if (std::strcmp(szCrc, want.szCrc) != 0 || std::strcmp(szSize, want.szSize) != 0)
        return VERR_CKSUM_MISMATCH;
    return 0;
}
