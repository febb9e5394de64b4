// Services of the system and of installed packages, as their configuration
// files describe them (see servicecfg/servicecfg.h).
#pragma once

struct SzList;

// Appends the name of every service with a valid definition to *pList (the
// definition file's name without ".cfg"). Invalid definitions are moved
// aside as by VESKServiceCfgEnum. Returns 0, or -1 with VERR_BAD_PARAM (null
// list) or the failure of the listing.
[[nodiscard]] int VESKServiceEnum(SzList** pList);

// 1 when the service's run state is enabled or paused, else 0 (also when it
// cannot be read).
[[nodiscard]] int VESKServiceIsEnabled(const char* szService);

// 1 when the merged "is_package" is exactly "yes", else 0 (null service:
// VERR_BAD_PARAM).
[[nodiscard]] int VESKServiceIsPackage(const char* szService);
