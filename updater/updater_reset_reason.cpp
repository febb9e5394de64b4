// Clean-up after a failed update from build 7135: that build tags the package
// services with a "vos-upgrade" reason in their runtime "custom" entry, which
// would hold them back once the update has failed.
#include "raii.h"
#include "updater.h"
#include "vlibc.h"
#include "vlog.h"

static constexpr const char kModule[] = "updater";

namespace {

constexpr const char kUpgradeReason[] = "vos-upgrade";

// Removes the reason from one package service's "custom" entry; custom is
// the caller's scratch list.
void ResetService(const char* szService, SzList** pCustom) {
    VLIBCSzListReset(*pCustom);
    if (VESKServiceCfgConfigInfoGet(szService, VSERVICE_CFG_CUSTOM, pCustom) != 0) {
        VLOG(LOG_ERR, "Failed to get info of %s" VERR_FMT, szService, VERR_ARGS);
        return;
    }
    const int idx = VLIBCSzListFind(*pCustom, kUpgradeReason);
    if (idx < 0) return;
    if (!VLIBCSzListRemove(*pCustom, idx) ||
        VESKServiceCfgConfigInfoSet(szService, VSERVICE_CFG_CUSTOM, *pCustom) != 0)
        VLOG(LOG_ERR, "Failed to reset %s" VERR_FMT, szService, VERR_ARGS);
}

}  // namespace

void UPDTResetUpgradeReason(const char* szBuildNumber) {
    VLOG(LOG_ERR, "Start reset reason for v.%s ", szBuildNumber);
    SzListOwner services(VLIBCSzListAlloc(1024));
    SzListOwner custom(VLIBCSzListAlloc(1024));
    if (!services || !custom) {
        VLOG(LOG_ERR, "Failed to alloc list" VERR_FMT, VERR_ARGS);
        return;
    }
    if (VESKServiceEnum(&services.p) != 0) {
        VLOG(LOG_ERR, "Failed to enum service" VERR_FMT, VERR_ARGS);
        return;
    }
    for (int i = 0; i < services->nCount; ++i) {
        const char* szService = VLIBCSzListGet(services.get(), i);
        if (szService && VESKServiceIsPackage(szService)) ResetService(szService, &custom.p);
    }
}
