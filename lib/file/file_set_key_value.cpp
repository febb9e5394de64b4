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

// The old file's lines with the entry in place of the key's first
// occurrence (later ones dropped), or appended when the key is missing.
struct Rewrite {
    FILE* in;
    const char* key;
    const char* value;
    const char* fmt;
};

bool CopyWithEntry(const Rewrite& rw, FILE* out) {
    LineBuf line;
    LineBuf copy;
    bool matched = false;
    bool endsWithNewline = true;  // an empty file needs no separator
    ssize_t len;
    while ((len = line.Read(rw.in)) >= 0) {
        if (len > 0) endsWithNewline = line.p[len - 1] == '\n';
        if (!copy.Assign(line.p, static_cast<size_t>(len))) {
            VSETERR(VERR_OUT_OF_MEMORY);
            return false;
        }
        if (VLIBCFileLineKeyMatch(copy.p, rw.key)) {
            // The first occurrence takes the entry, later ones go.
            if (!matched && std::fprintf(out, rw.fmt, rw.key, rw.value) < 0) {
                VSETERR(VERR_WRITE);
                return false;
            }
            matched = true;
            continue;
        }
        // Other lines are copied byte for byte, NUL bytes included.
        if (std::fwrite(line.p, 1, static_cast<size_t>(len), out) != static_cast<size_t>(len)) {
            VSETERR(VERR_WRITE);
            return false;
        }
    }
    if (!std::feof(rw.in)) {
        VSETERR(VERR_WRITE);
        return false;
    }
    if (!matched) {
        if ((!endsWithNewline && std::fputc('\n', out) == EOF) ||
            std::fprintf(out, rw.fmt, rw.key, rw.value) < 0) {
            VSETERR(VERR_WRITE);
            return false;
        }
    }
    return true;
}

// Streams the rewrite into the temporary file through a stream of its own
// descriptor, so the whole text is flushed (and any late write error seen)
// before the file is synced.
bool WriteRewritten(int fd, void* ctx) {
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        VSETERR(VERR_OPEN);
        return false;
    }
    UniqueFile out(::fdopen(own, "w"));
    if (!out) {
        (void)::close(own);
        VSETERR(VERR_OPEN);
        return false;
    }
    const bool copied = CopyWithEntry(*static_cast<const Rewrite*>(ctx), out.get());
    const bool closed = CloseWritten(out);
    if (copied && !closed) VSETERR(VERR_WRITE);
    return copied && closed;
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
    // mix, and a failure at any step leaves the old file as it was. The
    // owner, group and mode are the old file's.
    VFileReplaceOptions opts;
    opts.mode = static_cast<int>(st.st_mode & 07777);
    opts.uid = st.st_uid;
    opts.gid = st.st_gid;
    Rewrite rw{in.get(), key, value, fmt};
    int step = VFILE_REPLACE_NONE;
    if (VLIBCFileReplaceAtomic(path, opts, WriteRewritten, &rw, &step) != 0) {
        // The code is ours to report; the writer's failure already is.
        if (step != VFILE_REPLACE_WRITE) VSETERR(VLIBCErrorCodeGet());
        return -1;
    }
    return 1;
}
