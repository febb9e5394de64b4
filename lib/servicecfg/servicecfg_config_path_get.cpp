/*
 * Builds the path of a service's file of one kind as "<dir>/<name>.cfg", with the kind picking the
 * directory from the given Dirs. Arguments are checked in order, and each failure logs its
 * condition and sets VERR_BAD_PARAM. The public function uses the default directories.
 */
#include <cstdio>
#include <cstring>

#include "servicecfg/servicecfg.h"
#include "servicecfg/servicecfg_internal.h"
#include "vlog.h"

static constexpr const char kModule[] = "servicecfg_config_path_get";

namespace servicecfg {

int ConfigPathGetWith(const Dirs& dirs, int kind, const char* szService, char* szPath, int cbPath) {
    if (!szService) {
        VSERVICE_ARG_FAIL("((void *)0) != szService");
        return -1;
    }
    if (!szPath) {
        VSERVICE_ARG_FAIL("((void *)0) != szPath");
        return -1;
    }
    if (cbPath <= 0) {
        VSERVICE_ARG_FAIL("0 < cbPath");
        return -1;
    }
    // Names come from callers that may pass on what a user typed; a "/"
    // would lead the path out of the kind's directory.
    if (std::strchr(szService, '/')) {
        VSERVICE_ARG_FAIL("((void *)0) == strchr(szService, '/')");
        return -1;
    }
    const char* dir = nullptr;
    switch (kind) {
        case VSERVICE_CFG_DEFINITION:
            dir = dirs.szDefinition;
            break;
        case VSERVICE_CFG_OVERRIDE:
            dir = dirs.szOverride;
            break;
        case VSERVICE_CFG_RUNTIME:
            dir = dirs.szRuntime;
            break;
        default:
            VSETERR(VERR_BAD_PARAM);
            return -1;
    }
    // The result is cut to cbPath - 1 characters with no error. For example, cbPath 10 with dir
    // "/a" and name "web" gives "/a/web.cf".
    std::snprintf(szPath, static_cast<size_t>(cbPath), "%s/%s.cfg", dir, szService);
    return 0;
}

}  // namespace servicecfg

int VESKServiceCfgConfigPathGet(int kind, const char* szService, char* szPath, int cbPath) {
    return servicecfg::ConfigPathGetWith(servicecfg::kDirsDefault, kind, szService, szPath, cbPath);
}
