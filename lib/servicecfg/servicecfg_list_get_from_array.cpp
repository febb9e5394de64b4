/*
 * Appends the distinct strings of one JSON array member to a string list, skipping those the list
 * already has, and reports the list's count.
 */
#include <json-c/json.h>

#include "list/list.h"
#include "servicecfg/servicecfg.h"
#include "vlog.h"

static constexpr const char kModule[] = "servicecfg_list_get_from_array";

int VESKServiceCfgListGetFromArray(json_object* obj, const char* szKey, SzList** pList) {
    if (!obj || !szKey || !pList || !*pList) {
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    json_object* array = nullptr;
    if (!json_object_object_get_ex(obj, szKey, &array) ||
        !json_object_is_type(array, json_type_array))
        return 0;
    const size_t n = json_object_array_length(array);
    for (size_t i = 0; i < n; ++i) {
        json_object* item = json_object_array_get_idx(array, i);
        // Numbers and other non-strings in a list are not entries.
        if (!json_object_is_type(item, json_type_string)) continue;
        const char* sz = json_object_get_string(item);
        // Duplicates within the array are dropped too, since each append is seen by the next
        // lookup. For example, ["a","b","a"] into ["b"] gives ["b","a"], count 2.
        if (VLIBCSzListFind(*pList, sz) >= 0) continue;
        if (VLIBCSzListAppend(pList, sz) < 0) return -1;
    }
    return (*pList)->nCount;
}
