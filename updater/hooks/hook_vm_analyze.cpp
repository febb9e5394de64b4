// Pre-hook row 1: prepares a VM cluster host for the update and turns the
// cluster's refusal into the exit status that stops the upgrade flow.
#include "ccc/ccc.h"
#include "ha/ha.h"
#include "hooks/updater_hook.h"
#include "vlog.h"

static constexpr const char kModule[] = "updater_hook_pre_lib";

int UPDTHookVMAnalyze() {
    if (CCCIsRunning() == 0) return 0;
    // The active node speaks for the cluster; the passive one has nothing to
    // prepare.
    if (ha_is_running() != 0 && ha_is_active_role() == 0) {
        VLOG(LOG_ERR, "Passvie node for VHA, skip virtualization analyze");
        return 0;
    }
    return CCCPrepareExitStatus(CCCUpgradePrepare());
}
