// KPTI setting sync to the HA peer (pre-hook row 6). Until the sync lands it
// answers as a device without an HA peer does: nothing to sync, success.
#include "hooks/updater_hook.h"

int UPDTHookKPTISync() { return 0; }
