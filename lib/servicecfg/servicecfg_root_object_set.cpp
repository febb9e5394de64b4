#include <fcntl.h>
#include <json-c/json.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fs/fs.h"
#include "raii.h"
#include "servicecfg/servicecfg.h"
#include "servicecfg/servicecfg_internal.h"
#include "vlog.h"

static constexpr const char kModule[] = "servicecfg_root_object_set";

namespace servicecfg {

int ServiceCfgFileWrite(const char* szPath, json_object* obj) {
    if (!szPath) {
        VSERVICE_ARG_FAIL("((void *)0) != szPath");
        return -1;
    }
    if (!obj) {
        VSERVICE_ARG_FAIL("NULL != pObj");
        return -1;
    }

    const char* slash = std::strrchr(szPath, '/');
    char dir[PATH_MAX];
    const size_t cchDir = slash ? static_cast<size_t>(slash - szPath) : 0;
    if (!slash || cchDir >= sizeof dir) {
        VLOG(LOG_ERR, "faild to get dir path [%s]", szPath);
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    if (cchDir == 0) {
        std::strcpy(dir, "/");
    } else {
        std::memcpy(dir, szPath, cchDir);
        dir[cchDir] = '\0';
    }
    // The runtime directory lives on a filesystem that starts empty at boot.
    if (VESKFSMkdirP(dir, nullptr, 1, 0, 0, 0755) != 0 && errno != EEXIST) {
        VLOG(LOG_ERR, "VESKFSMkdirP(%s) failed." VERR_FMT " (%m)", dir, VERR_ARGS);
        return -1;
    }

    // The new content goes to a sibling file that replaces the target by
    // rename: readers see the old file or the new one, and a failure leaves
    // the old one as it was, without the sibling.
    char tmp[PATH_MAX + 8];
    const int cch = std::snprintf(tmp, sizeof tmp, "%s.XXXXXX", szPath);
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
    if (json_object_to_fd(fd.get(), obj, JSON_C_TO_STRING_PRETTY) != 0) {
        VSETERR(VERR_WRITE);
        return -1;
    }
    // The mode is set before the rename, so the file never shows up with
    // the temporary file's 0600.
    if (::fchmod(fd.get(), 0644) != 0) {
        VLOG(LOG_ERR, "Fail to chmod [%s]. errno=%m", szPath);
        VSETERR(VERR_WRITE);
        return -1;
    }
    if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
        VSETERR(VERR_WRITE);
        return -1;
    }
    if (std::rename(tmp, szPath) != 0) {
        VSETERR(VERR_RENAME);
        return -1;
    }
    removeTmp.dismiss();
    return 0;
}

int RootObjectSetWith(const Dirs& dirs, const char* szService, json_object* obj, int kind) {
    char path[PATH_MAX];
    if (ConfigPathGetWith(dirs, kind, szService, path, sizeof path) != 0) return -1;
    return ServiceCfgFileWrite(path, obj);
}

}  // namespace servicecfg

int VESKServiceCfgRootObjectSet(const char* szService, json_object* obj, int kind) {
    return servicecfg::RootObjectSetWith(servicecfg::kDirsDefault, szService, obj, kind);
}
