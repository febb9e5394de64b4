// Stand-in of the bootloader script step until it lands.
#include "redboot.h"

int VESKRedBootUpdCheckAndApply(bool /*blGroupUpdate*/) { return 0; }
