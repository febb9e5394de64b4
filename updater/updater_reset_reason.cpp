// Clean-up after a failed update from build 7135, whose package services keep
// a "vos-upgrade" marker that would hold them back after the failed update.
#include "updater.h"
#include "vlog.h"

static constexpr const char kModule[] = "updater";

void UPDTResetUpgradeReason(const char* szBuildNumber) {
    VLOG(LOG_ERR, "Start reset reason for v.%s ", szBuildNumber);
    // The walk over the package services' "custom" entries lands with the
    // service configuration library.
}
