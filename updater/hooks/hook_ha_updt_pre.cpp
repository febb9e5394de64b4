// HA peer preparation before an update (pre-hook rows 2 to 4). Until the peer
// preparation lands, each answers as a device without HA does: nothing to
// prepare, success.
#include "hooks/updater_hook.h"

int UPDTHookHAUpdtPre() { return 0; }

int UPDTHookHAPatchCheck() { return 0; }

int UPDTHookHAInfoCopy() { return 0; }
