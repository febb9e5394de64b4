#include <fcntl.h>
#include <json-c/json.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "file/file.h"
#include "fs/fs.h"
#include "raii.h"
#include "servicecfg/servicecfg.h"
#include "servicecfg/servicecfg_internal.h"
#include "vlog.h"

static constexpr const char kModule[] = "servicecfg_root_object_set";

namespace {

bool WriteJson(int fd, void* obj) {
    return json_object_to_fd(fd, static_cast<json_object*>(obj), JSON_C_TO_STRING_PRETTY) == 0;
}

}  // namespace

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
    // the old one as it was, without the sibling. The mode is set before the
    // rename, so the file never shows up with the temporary file's 0600.
    VFileReplaceOptions opts;
    opts.mode = 0644;
    int step = VFILE_REPLACE_NONE;
    if (VLIBCFileReplaceAtomic(szPath, opts, WriteJson, obj, &step) != 0) {
        if (step == VFILE_REPLACE_MODE) VLOG(LOG_ERR, "Fail to chmod [%s]. errno=%m", szPath);
        // The code is reported as this writer's.
        VSETERR(step == VFILE_REPLACE_WRITE ? VERR_WRITE : VLIBCErrorCodeGet());
        return -1;
    }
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
