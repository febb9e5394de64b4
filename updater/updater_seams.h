// Operations of the hooks and the VM cluster code that the driver calls and
// that have not landed yet. Each goes away here when its own module declares
// it.
#pragma once

// ccc/: the VM cluster service runs (1/0); prepares it for an update.
int CCCIsRunning();
int CCCUpgradePrepare();
// updater/hooks: runs the pre (1) or post (0) hooks; the exit status.
int UpdaterHookRun(int iMode);
