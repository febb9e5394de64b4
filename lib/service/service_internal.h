// Inside the service modules: the service queries over given configuration
// directories (see servicecfg/servicecfg_internal.h).
#pragma once

#include "service/service.h"
#include "servicecfg/servicecfg_internal.h"

namespace servicecfg {

int ServiceEnumWith(const Dirs& dirs, SzList** pList);
int ServiceIsEnabledWith(const Dirs& dirs, const char* szService);
int ServiceIsPackageWith(const Dirs& dirs, const char* szService);

}  // namespace servicecfg
