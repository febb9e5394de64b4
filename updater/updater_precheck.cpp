// Stand-in of the compatibility precheck until it lands.
#include "updater_precheck.h"

int CheckPackageSizeFullVolume() { return 0; }
