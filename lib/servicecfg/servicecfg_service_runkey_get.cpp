/*
 * Turns a service's merged "auto_start" and "pause" strings into one run state. auto_start must be
 * present and say yes, no or pause, in any case. pause only matters when auto_start is yes.
 */
#include <strings.h>

#include "servicecfg/servicecfg.h"
#include "servicecfg/servicecfg_internal.h"
#include "vlog.h"

static constexpr const char kModule[] = "servicecfg_service_runkey_get";

namespace {

// "auto_start" and "pause" are read as at most this many characters.
constexpr int kRunValueSize = 6;

}  // namespace

namespace servicecfg {

int RunkeyGetWith(const Dirs& dirs, const char* szService, int* pRunKey) {
    if (!szService || !pRunKey) {
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    char autoStart[kRunValueSize] = "";
    char pause[kRunValueSize] = "";
    // A return of 0 means the key is absent, which is refused here: only 1, a found string, goes
    // on.
    if (StringValueGetWith(dirs, szService, "auto_start", autoStart, sizeof autoStart) != 1)
        return -1;
    // pause may be absent (a return of 0 leaves the buffer ""), which counts as not paused.
    if (StringValueGetWith(dirs, szService, "pause", pause, sizeof pause) < 0) return -1;

    if (::strcasecmp(autoStart, "yes") == 0) {
        *pRunKey = ::strcasecmp(pause, "yes") == 0 ? VSERVICE_RUN_PAUSED : VSERVICE_RUN_ENABLED;
    } else if (::strcasecmp(autoStart, "no") == 0) {
        *pRunKey = VSERVICE_RUN_DISABLED;
    } else if (::strcasecmp(autoStart, "pause") == 0) {
        *pRunKey = VSERVICE_RUN_PAUSED;
    } else {
        // Any other auto_start text, including an empty string, is a format error.
        VSETERR(VERR_FORMAT);
        return -1;
    }
    return 0;
}

}  // namespace servicecfg

int VESKServiceCfgRunkeyGet(const char* szService, int* pRunKey) {
    return servicecfg::RunkeyGetWith(servicecfg::kDirsDefault, szService, pRunKey);
}
