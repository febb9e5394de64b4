/*
 * Collects the strings of one list-valued entry from a service's merged view into the caller's
 * list. The entry bit picks rows of ServiceConfigInfoTable. Each row names the key and, when set,
 * the object holding it, and VESKServiceCfgListGetFromArray adds the array's strings that the list
 * lacks.
 */
#include <json-c/json.h>

#include "list/list.h"
#include "servicecfg/servicecfg.h"
#include "servicecfg/servicecfg_internal.h"
#include "vlog.h"

static constexpr const char kModule[] = "servicecfg_config_info_get";

namespace servicecfg {

int ConfigInfoGetWith(const Dirs& dirs, const char* szService, int bit, SzList** pList) {
    if (!szService || !pList || !*pList || !InfoRowFind(bit)) {
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    JsonPtr merged(RootObjectMergedGetWith(dirs, szService));
    if (!merged) return -1;
    if (!json_object_is_type(merged.get(), json_type_object)) {
        VSETERR(VERR_FORMAT);
        return -1;
    }
    for (const InfoRow& row : ServiceConfigInfoTable) {
        if (row.bit != bit) continue;
        json_object* holder = merged.get();
        if (row.szHold) {
            // A missing holding object means the entry is absent, not an error, and the list is
            // left as it was.
            if (!json_object_object_get_ex(merged.get(), row.szHold, &holder)) continue;
            if (!json_object_is_type(holder, json_type_object)) {
                VSETERR(VERR_FORMAT);
                return -1;
            }
        }
        if (VESKServiceCfgListGetFromArray(holder, row.szKey, pList) < 0) return -1;
    }
    return 0;
}

}  // namespace servicecfg

int VESKServiceCfgConfigInfoGet(const char* szService, int bit, SzList** pList) {
    return servicecfg::ConfigInfoGetWith(servicecfg::kDirsDefault, szService, bit, pList);
}
