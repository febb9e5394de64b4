// Stand-ins until the modules named in updater_seams.h land: each answers as a
// device without the feature would, so the driver's sequence is whole now.
#include "updater_seams.h"

#include "vlibc.h"

namespace {
constexpr const char kDefaultsConf[] = "/etc.defaults/veskinfo.conf";
}

int VESKBootHasPartitions() { return 1; }

int VESKBootVerifyPatch(const char* /*szDir*/) { return 0; }

int VESKConfDefaultsKeyIsYes(const char* szKey) {
    return VLIBCFileCheckKeyValue(kDefaultsConf, szKey, "yes", 0) == 1 ? 1 : 0;
}

int VESKConfPlugbox() { return VESKConfDefaultsKeyIsYes("plugbox"); }

int VESKConfSupportDualHead() { return VESKConfDefaultsKeyIsYes("support_dual_head"); }

int CCCIsRunning() { return 0; }

int CCCUpgradePrepare() { return 0; }

int ha_is_running() { return 0; }

int UpdaterHookRun(int /*iMode*/) { return 0; }
