#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "file/file.h"
#include "raii.h"
#include "string/string.h"
#include "vlog.h"

static constexpr const char kModule[] = "file_replace_atomic";

namespace {

constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr int kNameAttempts = 100;
constexpr size_t kSuffixLen = 6;

// Six name characters from the kernel's generator, or from the clock and the
// process id when it has nothing yet. The names need not be secret: the file
// is created exclusively, and a taken name is simply tried again.
void RandomSuffix(char* out) {
    unsigned long long x = 0;
    if (::getrandom(&x, sizeof x, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof x)) {
        struct timespec ts {};
        (void)::clock_gettime(CLOCK_MONOTONIC, &ts);
        x = static_cast<unsigned long long>(ts.tv_nsec) ^
            (static_cast<unsigned long long>(::getpid()) << 32);
    }
    for (size_t i = 0; i < kSuffixLen; ++i, x /= sizeof kDigits - 1)
        out[i] = kDigits[x % (sizeof kDigits - 1)];
}

// Creates "<path>.XXXXXX" under a fresh random name, exclusively (a link or
// any other name already there is never opened).
UniqueFd CreateTemp(char* name, int flags, mode_t mode) {
    char* suffix = name + std::strlen(name) - kSuffixLen;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        RandomSuffix(suffix);
        UniqueFd fd(
            ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | flags, mode));
        if (fd || errno != EEXIST) return fd;
    }
    return UniqueFd();
}

// The directory holding path: "." for a bare name, "/" for a name in "/".
void DirOf(const char* path, char* dir, size_t cb) {
    std::snprintf(dir, cb, "%s", path);
    char* slash = std::strrchr(dir, '/');
    if (!slash)
        std::snprintf(dir, cb, ".");
    else if (slash == dir)
        slash[1] = '\0';
    else
        *slash = '\0';
}

int Fail(int* pStep, int step, int err) {
    if (pStep) *pStep = step;
    // The writer's failure keeps the writer's own code.
    if (step != VFILE_REPLACE_WRITE)
        VSETERR(step == VFILE_REPLACE_CREATE   ? VERR_OPEN
                : step == VFILE_REPLACE_RENAME ? VERR_RENAME
                                               : VERR_WRITE);
    errno = err;
    return -1;
}

}  // namespace

int VLIBCFileReplaceAtomic(const char* path, const VFileReplaceOptions& opts, VFileWriter write,
                           void* ctx, int* pStep) {
    if (pStep) *pStep = VFILE_REPLACE_NONE;
    if (!path || !*path || !write) {
        if (pStep) *pStep = VFILE_REPLACE_CREATE;
        VSETERR(VERR_BAD_PARAM);
        errno = EINVAL;
        return -1;
    }
    char tmp[PATH_MAX + 8];
    if (!VLIBCFormatFit(tmp, sizeof tmp, "%s.XXXXXX", path))
        return Fail(pStep, VFILE_REPLACE_CREATE, ENAMETOOLONG);
    char dir[PATH_MAX + 8];
    DirOf(path, dir, sizeof dir);

    UniqueFd fd = CreateTemp(tmp, opts.openFlags, opts.createMode);
    if (!fd) return Fail(pStep, VFILE_REPLACE_CREATE, errno);
    // Until the rename only the temporary file exists to be cleaned up: the
    // target stays as it was.
    ScopeExit dropTemp([&tmp] {
        const int err = errno;
        (void)::unlink(tmp);
        errno = err;
    });
    if (!write(fd.get(), ctx)) return Fail(pStep, VFILE_REPLACE_WRITE, errno);
    // Owner first: chown may clear set-id bits that the mode then sets.
    if ((opts.uid != static_cast<uid_t>(-1) || opts.gid != static_cast<gid_t>(-1)) &&
        ::fchown(fd.get(), opts.uid, opts.gid) != 0)
        return Fail(pStep, VFILE_REPLACE_OWNER, errno);
    if (opts.mode >= 0 && ::fchmod(fd.get(), static_cast<mode_t>(opts.mode) & 07777) != 0)
        return Fail(pStep, VFILE_REPLACE_MODE, errno);
    if (::fsync(fd.get()) != 0) return Fail(pStep, VFILE_REPLACE_SYNC, errno);
    if (::close(fd.release()) != 0) return Fail(pStep, VFILE_REPLACE_CLOSE, errno);
    if (::rename(tmp, path) != 0) return Fail(pStep, VFILE_REPLACE_RENAME, errno);
    dropTemp.dismiss();
    // The rename is on disk only once its directory is.
    UniqueFd d(::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!d || ::fsync(d.get()) != 0) return Fail(pStep, VFILE_REPLACE_DIR_SYNC, errno);
    return 0;
}
