// Stand-ins for the VM cluster prechecks until the cluster module lands: they
// answer as a device whose cluster has nothing to report.
#include "updater_precheck_internal.h"

int CCCUpgradePreHardCheck() { return 0; }

int CCCUpgradePreSoftCheck() { return 0; }
