// Stand-in of the BIOS update module until it lands.
#include "bios.h"

int BiosUpdate() { return 0; }
