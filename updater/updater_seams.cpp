// Stand-ins until the modules named in updater_seams.h land: each answers as a
// device without the feature would, so the driver's sequence is whole now.
#include "updater_seams.h"

int CCCIsRunning() { return 0; }

int CCCUpgradePrepare() { return 0; }

int UpdaterHookRun(int /*iMode*/) { return 0; }
