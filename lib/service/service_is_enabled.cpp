#include "service/service.h"
#include "service/service_internal.h"
#include "vlog.h"

static constexpr const char kModule[] = "service_is_enabled";

namespace servicecfg {

int ServiceIsEnabledWith(const Dirs& dirs, const char* szService) {
    int runKey = 0;
    if (RunkeyGetWith(dirs, szService, &runKey) != 0) return 0;
    // A paused service stays enabled: it comes back by itself.
    return runKey == VSERVICE_RUN_ENABLED || runKey == VSERVICE_RUN_PAUSED ? 1 : 0;
}

}  // namespace servicecfg

int VESKServiceIsEnabled(const char* szService) {
    return servicecfg::ServiceIsEnabledWith(servicecfg::kDirsDefault, szService);
}
