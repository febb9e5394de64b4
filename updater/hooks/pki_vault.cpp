// Re-keying of the PKI key vault (pre-hook row 5). Until the vault lands it
// answers as a device whose vault already has the current key: success.
#include "hooks/updater_hook.h"

int UpdateVeskPKIVaultKey() { return 0; }
