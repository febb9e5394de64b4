#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fs/fs.h"
#include "raii.h"
#include "vlog.h"

static constexpr const char kModule[] = "fs_mkdir_p";

namespace {

constexpr uid_t kNoUid = static_cast<uid_t>(-1);
constexpr gid_t kNoGid = static_cast<gid_t>(-1);
constexpr mode_t kNoMode = static_cast<mode_t>(-1);

struct Owner {
    bool blSet;
    uid_t uid;
    gid_t gid;
};

// Makes one directory of the walk, or accepts the one that is there. 0, or
// -1 with the error slot and errno set.
int MakeOne(const char* dir, bool last, int replace, const Owner& owner, mode_t mode) {
    struct stat st {};
    if (::stat(dir, &st) == 0) {
        if (S_ISDIR(st.st_mode)) return 0;
        if (!replace) {
            errno = last ? EEXIST : ENOTDIR;
            VSETERR(last ? VERR_EXISTS : VERR_NOT_DIR);
            return -1;
        }
        if (::unlink(dir) != 0) {
            VSETERR(VERR_MKDIR_FAILED);
            return -1;
        }
    }
    if (::mkdir(dir, mode) != 0) {
        // Someone else may have made it in the meantime; that is as good.
        const int err = errno;
        if (err == EEXIST && ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
        errno = err;
        VSETERR(VERR_MKDIR_FAILED);
        return -1;
    }
    if (owner.blSet) (void)!::chown(dir, owner.uid, owner.gid);
    return 0;
}

}  // namespace

int VESKFSMkdirP(const char* path, const char** ppFail, int replace, uid_t uid, gid_t gid,
                 mode_t mode) {
    if (!path || !*path) {
        VLOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n",
             !path ? "((void *)0) != szPath" : "0 != *szPath", 0);
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    UniqueMalloc<char> owned(::strdup(path));
    if (!owned) {
        VSETERR(VERR_OUT_OF_MEMORY);
        return -1;
    }
    char* const copy = owned.get();

    // An exact mode must not be cut by the umask; the caller's mask comes back.
    const bool exactMode = (mode != kNoMode);
    const mode_t oldMask = exactMode ? ::umask(0) : 0;
    ScopeExit restoreMask([&] {
        if (exactMode) ::umask(oldMask);
    });
    const mode_t mkMode = exactMode ? mode : 0777;
    Owner owner{!(uid == kNoUid && gid == kNoGid), uid == kNoUid ? ::geteuid() : uid,
                gid == kNoGid ? ::getegid() : gid};

    const size_t len = std::strlen(copy);
    for (size_t i = 1; i <= len; ++i) {
        if (copy[i] != '/' && copy[i] != '\0') continue;
        if (copy[i - 1] == '/') continue;  // repeated or trailing "/"
        const char saved = copy[i];
        copy[i] = '\0';
        // The last component is followed by nothing but slashes.
        const bool last = path[i + std::strspn(path + i, "/")] == '\0';
        const int rc = MakeOne(copy, last, replace, owner, mkMode);
        copy[i] = saved;
        if (rc != 0) {
            if (ppFail) *ppFail = path + i;
            return -1;
        }
    }
    if (ppFail) *ppFail = path + len - 1;
    return 0;
}
