// Operations of the platform library, the hooks, the HA queries and the VM
// cluster code that the driver calls and that have not landed yet. Each goes
// away here when its own module declares it.
#pragma once

// lib/boot: the device boots from the two veskboot partitions.
int VESKBootHasPartitions();
// lib/cksum: checks a directory against its checksum list. 0 or -1.
int VESKBootVerifyPatch(const char* szDir);
// lib/conf: feature flags of "/etc.defaults/veskinfo.conf". 1 or 0.
int VESKConfDefaultsKeyIsYes(const char* szKey);
int VESKConfPlugbox();
int VESKConfSupportDualHead();
// ccc/: the VM cluster service runs (1/0); prepares it for an update.
int CCCIsRunning();
int CCCUpgradePrepare();
// ha/: high availability runs (1/0).
int ha_is_running();
// updater/hooks: runs the pre (1) or post (0) hooks; the exit status.
int UpdaterHookRun(int iMode);
