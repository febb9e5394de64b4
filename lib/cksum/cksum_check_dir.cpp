#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cksum/cksum.h"
#include "cksum/cksum_internal.h"
#include "error/error.h"
#include "file/fixed_file.h"
#include "proc/proc.h"
#include "raii.h"
#include "vlog.h"

static constexpr const char kModule[] = "lib/cksum/cksum_check_dir";

namespace {
constexpr size_t kPathBufSize = 256;
constexpr int kMismatch = VERR_CKSUM_MISMATCH;

using UniqueCStr = UniqueMalloc<char>;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool EndsField(char c) { return c == '\0' || c == ' ' || c == '\t' || c == '\n'; }

const char* SkipBlanks(const char* p) {
    while (IsBlank(*p)) ++p;
    return p;
}

// Copies the field at p, at most max characters, into out (max + 1 bytes).
// A longer field is cut: what is left begins the next one.
const char* TakeField(const char* p, char* out, size_t max) {
    size_t n = 0;
    while (!EndsField(*p) && n < max) out[n++] = *p++;
    out[n] = '\0';
    return p;
}

// Fills the temporary file with what cksum says of szPath, or with the fixed
// line of a file cksum cannot read.
int FillTmp(const char* szPath, const struct stat& st, const CksumTools& tools) {
    // The file sits in a world-writable directory: never write through a
    // link or into a file someone else left there.
    UniqueFd fd(VLIBCFixedFileCreate(tools.szTmp, 0644));
    if (!fd) return VERR_SYSTEM;

    char szLine[kCksumLineMax + 1];
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISLNK(st.st_mode)) {
        // "0 0" for devices and FIFOs, "0 <length>" for a link.
        const int n = std::snprintf(szLine, sizeof szLine, "0 %ld\n",
                                    S_ISLNK(st.st_mode) ? static_cast<long>(st.st_size) : 0L);
        if (VLIBCProcWrite(fd.get(), szLine, static_cast<size_t>(n)) != n) return VERR_SYSTEM;
        return 0;
    }

    FILE* pipe = VLIBCProcPopen(tools.szCksum, "re", "-o", "3", szPath, nullptr);
    if (!pipe) return VERR_SYSTEM;
    while (VLIBCProcFgets(szLine, sizeof szLine, pipe)) {
        const size_t n = std::strlen(szLine);
        if (VLIBCProcWrite(fd.get(), szLine, n) != static_cast<ssize_t>(n)) {
            (void)VLIBCProcPclose(pipe);
            return VERR_WRITE;
        }
    }
    if (VLIBCProcPclose(pipe) != 0) return VERR_SYSTEM;
    return 0;
}

// The first two fields of the temporary file must be fields 1 and 2 of the
// entry, as text.
int CksumCompareTmp(const CksumEntry& e, const CksumTools& tools) {
    UniqueFd fd(VLIBCFixedFileOpen(tools.szTmp, O_RDONLY));
    if (!fd) return VERR_OPEN;
    UniqueFile fp(::fdopen(fd.get(), "r"));
    if (!fp) return VERR_OPEN;
    (void)fd.release();

    char szLine[kCksumLineMax + 1];
    if (!std::fgets(szLine, sizeof szLine, fp.get())) return VERR_CKSUM_MISMATCH;
    char szCrc[kCksumNumMax + 1];
    char szSize[kCksumNumMax + 1];
    const char* p = TakeField(SkipBlanks(szLine), szCrc, kCksumNumMax);
    (void)TakeField(SkipBlanks(p), szSize, kCksumNumMax);
    if (std::strcmp(szCrc, e.szCrc) != 0 || std::strcmp(szSize, e.szSize) != 0)
        return VERR_CKSUM_MISMATCH;
    return 0;
}

bool AddTo(long* plTotal, long l) { return !__builtin_add_overflow(*plTotal, l, plTotal); }

// Checks one entry line of the list of szDir and adds it to the totals.
int CheckEntry(const char* szDir, const char* szLine, const CksumTools& tools,
               CksumTotals* pTotals) {
    CksumEntry e{};
    if (!CksumParseEntry(szLine, &e)) return VERR_CKSUM_MISMATCH;

    char szPath[kPathBufSize];
    if (std::snprintf(szPath, sizeof szPath, "%s/%s", szDir, e.szName) >=
        static_cast<int>(sizeof szPath)) {
        // Cut short, the path would name some other file.
        VLOG(LOG_ERR, "Path of %s under %s is too long", e.szName, szDir);
        return VERR_CKSUM_MISMATCH;
    }
    // An entry must not reach outside the directory through ".." or a link.
    UniqueCStr realDir(::realpath(szDir, nullptr));
    UniqueCStr realFile(::realpath(szPath, nullptr));
    if (!realDir || !realFile) {
        VLOG(LOG_ERR, "Failed to get realpath[0x%04X %s:%d]", VERR_ARGS);
        return VERR_CKSUM_MISMATCH;
    }
    if (!CksumPathWithin(realDir.get(), realFile.get())) {
        VLOG(LOG_ERR, "Realpath is not compatible with input path");
        return VERR_CKSUM_MISMATCH;
    }

    struct stat st {};
    if (::lstat(szPath, &st) != 0) return VERR_STAT;
    int rc = FillTmp(szPath, st, tools);
    if (rc != 0) return rc;

    long lPos = 0;
    if (!CksumParseDecimal(e.szPos, &lPos) || !AddTo(&pTotals->lPos, lPos))
        return VERR_CKSUM_MISMATCH;
    long lSum = 0;
    long lSize = 0;
    rc = CksumSample(szPath, &lPos, &lSum, &lSize);
    if (rc != 0) return rc;

    long lListed = 0;
    if (!CksumParseDecimal(e.szSum, &lListed) || lListed != lSum) return VERR_CKSUM_MISMATCH;
    if (!CksumParseDecimal(e.szSize, &lListed) || lListed != lSize) return VERR_CKSUM_MISMATCH;
    if (!AddTo(&pTotals->lSum, lSum)) return VERR_CKSUM_MISMATCH;

    rc = CksumCompareTmp(e, tools);
    if (rc != 0) return rc;
    if (!AddTo(&pTotals->lSize, lSize)) return VERR_CKSUM_MISMATCH;
    return 0;
}
}  // namespace

bool CksumParseDecimal(const char* s, long* pl) {
    if (!s) return false;
    // As the system's base-10 reading takes a number: an optional "+" before
    // the digits, and after them the "\r" that a list with CRLF line ends
    // leaves on the last field of a line. Anything else is refused.
    size_t n = std::strlen(s);
    if (n > kCksumNumMax) return false;
    if (n > 0 && s[n - 1] == '\r') --n;
    size_t i = s[0] == '+' ? 1 : 0;
    if (i >= n) return false;
    long l = 0;
    for (; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        l = l * 10 + (s[i] - '0');
    }
    *pl = l;
    return true;
}

bool CksumParseEntry(const char* szLine, CksumEntry* pEntry) {
    struct Field {
        char* sz;
        size_t max;
    };
    const Field fields[] = {{pEntry->szCrc, kCksumNumMax},
                            {pEntry->szSize, kCksumNumMax},
                            {pEntry->szName, kCksumNameMax},
                            {pEntry->szPos, kCksumNumMax},
                            {pEntry->szSum, kCksumNumMax}};
    const char* p = szLine;
    for (const Field& f : fields) {
        p = SkipBlanks(p);
        if (*p == '\0' || *p == '\n') return false;
        p = TakeField(p, f.sz, f.max);
    }
    return true;
}

bool CksumTrailerMatches(const char* szLine, const CksumTotals& totals) {
    if (szLine[0] != '#') return false;
    char szField[kCksumNumMax + 1];
    const char* p = TakeField(SkipBlanks(szLine + 1), szField, kCksumNumMax);
    if (std::strcmp(szField, "Veskcksum") != 0) return false;
    for (const long lWant : {totals.lSize, totals.lPos, totals.lSum}) {
        p = SkipBlanks(p);
        if (*p == '\0' || *p == '\n') return false;
        p = TakeField(p, szField, kCksumNumMax);
        long l = 0;
        if (!CksumParseDecimal(szField, &l) || l != lWant) return false;
    }
    return true;
}

bool CksumPathWithin(const char* szDir, const char* szFile) {
    const size_t n = std::strlen(szDir);
    if (n == 0 || std::strncmp(szFile, szDir, n) != 0) return false;
    // "/tmp/bootmnt2/x" starts with "/tmp/bootmnt" but lies outside it.
    return szFile[n] == '\0' || szFile[n] == '/' || szDir[n - 1] == '/';
}

int CksumCheckDirWith(const char* szDir, int strict, const CksumTools& tools) {
    char szList[kPathBufSize];
    if (!szDir || std::snprintf(szList, sizeof szList, "%s/%s", szDir, kCksumListName) >=
                      static_cast<int>(sizeof szList))
        return VERR_OPEN;
    UniqueFile fp(std::fopen(szList, "re"));
    if (!fp) return VERR_OPEN;

    CksumTotals totals;
    bool blSeen = false;
    char szLine[kCksumLineMax + 1];
    for (;;) {
        if (!std::fgets(szLine, sizeof szLine, fp.get())) {
            // A list we could not read to its end vouches for nothing.
            if (std::ferror(fp.get()) || strict) return VERR_CKSUM_MISMATCH;
            return blSeen ? 0 : kMismatch;
        }
        if (szLine[0] == '\n' || szLine[0] == '\0') return VERR_CKSUM_MISMATCH;
        if (szLine[0] == '#') return blSeen && CksumTrailerMatches(szLine, totals) ? 0 : kMismatch;

        const int rc = CheckEntry(szDir, szLine, tools, &totals);
        if (rc != 0) return rc;
        if (std::ferror(fp.get())) return VERR_CKSUM_MISMATCH;
        // The last line had no newline: the entry just passed ends the list.
        if (std::feof(fp.get())) return strict ? kMismatch : 0;
        blSeen = true;
    }
}

int CksumCheckDir(const char* szDir, int strict) {
    return CksumCheckDirWith(szDir, strict, kCksumTools);
}
