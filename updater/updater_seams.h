// Operations of the platform library, the hooks and the VM cluster code that
// the driver calls and that have not landed yet. Each goes away here when its
// own module declares it.
#pragma once

// lib/boot: the device boots from the two veskboot partitions.
int VESKBootHasPartitions();
// lib/cksum: checks a directory against its checksum list. 0 or -1.
int VESKBootVerifyPatch(const char* szDir);
// ccc/: the VM cluster service runs (1/0); prepares it for an update.
int CCCIsRunning();
int CCCUpgradePrepare();
// updater/hooks: runs the pre (1) or post (0) hooks; the exit status.
int UpdaterHookRun(int iMode);
