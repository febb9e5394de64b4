// Post-hook: undoes the VM cluster's upgrade preparation.
#include "ccc/ccc.h"
#include "hooks/updater_hook.h"
#include "vlog.h"

static constexpr const char kModule[] = "updater_hook_post_lib";

int UPDTHookVMRollback() {
    if (CCCIsRunning() == 0) return 0;
    // Any nonzero rollback result is logged and turned into -1; without a running VM cluster the
    // hook returns 0 at once.
    const int ret = CCCUpgradePrepareRollback();
    if (ret != 0) {
        VLOG(LOG_ERR, "Failed to rollback upgrade prepare, ret: %d", ret);
        return -1;
    }
    return 0;
}
