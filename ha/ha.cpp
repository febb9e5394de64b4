// Whether HA runs, and whether this node is the active one.
#include <cerrno>

#include "file/file.h"
#include "file/fixed_file.h"
#include "ha/ha_internal.h"
#include "proc/proc.h"

static constexpr const char kHATag[] = "ha";

int ha_is_running() {
    if (VLIBCFixedFlagExists(ha::kRunningFlag)) return 1;
    if (VLIBCFixedFlagExists(ha::kNotRunningFlag)) return 0;
    if (VLIBCFileCheckKeyValue(ha::kDefaultsConf, "support_ha", "yes", 0) == 1 &&
        VLIBCFileCheckKeyValue(ha::kConf, "runha", "yes", 0) == 1) {
        return 1;
    }
    // Remember the negative answer for the rest of the boot: later calls stop
    // at the flag file without reading the settings again. The positive flag
    // belongs to the HA software and is never made here.
    (void)VLIBCFileTouch(ha::kNotRunningFlag);
    return 0;
}

int ha_is_active_role() {
    return (ha_is_running() == 1 && VLIBCFixedFlagExists(ha::kRoleActiveFlag)) ? 1 : 0;
}

int ha_is_cluster_stack_up() {
    const int corosync = VLIBCProcAliveByPidFile(ha::kCorosyncPid) == 1 ? 1 : 0;
    const int pcmk = VLIBCProcAliveByPidFile(ha::kPacemakerPid) == 1 ? 1 : 0;
    if (corosync != pcmk) HA_ERR("ERROR. corosync:%d. pcmk:%d.", corosync, pcmk);
    return (corosync && pcmk) ? 1 : 0;
}
