/*
 * Lists service names: CfgEnumWith fills a private list with the paths of valid definitions, and
 * each path's last component, with its last four characters dropped, is appended to the caller's
 * list. VESKServiceEnum runs this over the default directories.
 */
#include <cstdio>
#include <cstring>

#include "list/list.h"
#include "raii.h"
#include "service/service.h"
#include "service/service_internal.h"
#include "vlog.h"

static constexpr const char kModule[] = "service_enum";

namespace servicecfg {

int ServiceEnumWith(const Dirs& dirs, SzList** pList) {
    if (!pList || !*pList) {
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    SzListOwner paths(VLIBCSzListAlloc(1024));
    if (!paths) return -1;
    if (CfgEnumWith(dirs, &paths.p) != 0) return -1;

    char name[kEnumPathMax + 1];
    for (int i = 0; i < paths->nCount; ++i) {
        const char* path = VLIBCSzListGet(paths.get(), i);
        if (!path) continue;
        const char* slash = std::strrchr(path, '/');
        std::snprintf(name, sizeof name, "%s", slash ? slash + 1 : path);
        // Every listed path ends in ".cfg".
        const size_t len = std::strlen(name);
        // For example, "/d/web.cfg" gives "web.cfg" (length 7), which becomes "web".
        if (len >= 4) name[len - 4] = '\0';
        if (VLIBCSzListAppend(pList, name) < 0) return -1;
    }
    return 0;
}

}  // namespace servicecfg

int VESKServiceEnum(SzList** pList) {
    return servicecfg::ServiceEnumWith(servicecfg::kDirsDefault, pList);
}
