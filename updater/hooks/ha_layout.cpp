// The installed layout of the HA software.
#include "hooks/ha_layout.h"

#include <unistd.h>

bool UPDTHAPackageLayout() { return ::access(kHAPackageInfo, F_OK) == 0; }
