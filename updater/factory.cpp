// Stand-in of the factory partition module until it lands.
#include "factory.h"

int FactoryUpdate() { return 0; }

int FactoryBootRefresh() { return 0; }
