#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "file/file.h"
#include "file/file_internal.h"
#include "raii.h"
#include "vlog.h"

static constexpr const char kModule[] = "file_set_key_value";

namespace {

constexpr const char kDefaultFormat[] = "%s=%s\n";

// Closes a stream we wrote, reporting any failure of its last flush.
bool CloseWritten(UniqueFile& fp) { return std::fclose(fp.release()) == 0; }

// The file does not exist yet: it holds just the entry. Nothing else can be
// lost here, so it is written in place; a failed write removes what we made.
int CreateWithEntry(const char* path, const char* key, const char* value, const char* fmt) {
    UniqueFile fp(std::fopen(path, "we"));
    if (!fp) {
        VSETERR(VERR_OPEN);
        return -1;
    }
    bool ok = std::fprintf(fp.get(), fmt, key, value) >= 0;
    ok = std::fflush(fp.get()) == 0 && ok;
    ok = ::fsync(::fileno(fp.get())) == 0 && ok;
    ok = CloseWritten(fp) && ok;
    if (!ok) {
        VSETERR(VERR_WRITE);
        (void)::unlink(path);
        return -1;
    }
    return 1;
}

}  // namespace

int VLIBCFileSetKeyValue(const char* path, const char* key, const char* value, const char* fmt) {
    if (!path || !key || !value) {
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    if (!fmt) fmt = kDefaultFormat;

    UniqueFile in(std::fopen(path, "re"));
    if (!in) {
        // Only a missing file is created afresh: a file we merely may not
        // read must not be truncated to the one entry.
        if (errno == ENOENT) return CreateWithEntry(path, key, value, fmt);
        VSETERR(VERR_OPEN);
        return -1;
    }
    struct stat st {};
    if (::fstat(::fileno(in.get()), &st) != 0) {
        VSETERR(VERR_STAT);
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        VSETERR(VERR_OPEN);
        return -1;
    }

    // The new content goes to a sibling temporary file that replaces the
    // target by rename, so readers see the old file or the new one, never a
    // mix, and a failure at any step leaves the old file as it was.
    char tmp[PATH_MAX + 8];
    const int cch = std::snprintf(tmp, sizeof tmp, "%s.XXXXXX", path);
    if (cch < 0 || static_cast<size_t>(cch) >= sizeof tmp) {
        VSETERR(VERR_OPEN);
        return -1;
    }
    UniqueFd fd(::mkostemp(tmp, O_CLOEXEC));
    if (!fd) {
        VSETERR(VERR_OPEN);
        return -1;
    }
    ScopeExit removeTmp([&tmp] { (void)::unlink(tmp); });
    UniqueFile out(::fdopen(fd.get(), "w"));
    if (!out) {
        VSETERR(VERR_OPEN);
        return -1;
    }
    (void)fd.release();

    LineBuf line;
    LineBuf copy;
    bool matched = false;
    bool endsWithNewline = true;  // an empty file needs no separator
    ssize_t len;
    while ((len = line.Read(in.get())) >= 0) {
        if (len > 0) endsWithNewline = line.p[len - 1] == '\n';
        if (!copy.Assign(line.p, static_cast<size_t>(len))) {
            VSETERR(VERR_OUT_OF_MEMORY);
            return -1;
        }
        if (VLIBCFileLineKeyMatch(copy.p, key)) {
            // The first occurrence takes the entry, later ones go.
            if (!matched && std::fprintf(out.get(), fmt, key, value) < 0) {
                VSETERR(VERR_WRITE);
                return -1;
            }
            matched = true;
            continue;
        }
        // Other lines are copied byte for byte, NUL bytes included.
        if (std::fwrite(line.p, 1, static_cast<size_t>(len), out.get()) !=
            static_cast<size_t>(len)) {
            VSETERR(VERR_WRITE);
            return -1;
        }
    }
    if (!std::feof(in.get())) {
        VSETERR(VERR_WRITE);
        return -1;
    }
    if (!matched) {
        if ((!endsWithNewline && std::fputc('\n', out.get()) == EOF) ||
            std::fprintf(out.get(), fmt, key, value) < 0) {
            VSETERR(VERR_WRITE);
            return -1;
        }
    }

    // Owner, group and mode first (chown may clear set-id bits, so chmod
    // follows it), then flush and sync so that the rename publishes a
    // complete file.
    const int ofd = ::fileno(out.get());
    if (::fchown(ofd, st.st_uid, st.st_gid) != 0 || ::fchmod(ofd, st.st_mode & 07777) != 0 ||
        std::fflush(out.get()) != 0 || ::fsync(ofd) != 0 || !CloseWritten(out)) {
        VSETERR(VERR_WRITE);
        return -1;
    }
    if (std::rename(tmp, path) != 0) {
        VSETERR(VERR_RENAME);
        return -1;
    }
    removeTmp.dismiss();
    return 1;
}
