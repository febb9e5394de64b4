// Factory partition step of an update and of the -f run mode.
#pragma once

// Updates the factory partition when the model needs it. 0.
int FactoryUpdate();
// Refreshes the boot files of the factory partition (group updates). 0 or 21.
int FactoryBootRefresh();
