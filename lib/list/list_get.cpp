/*
 * Returns the item at an index as a pointer into the list's block itself.
 */
#include "list/list.h"
#include "vlog.h"

static constexpr const char kModule[] = "list_get";

const char* VLIBCSzListGet(const SzList* list, int idx) {
    if (!list || idx < 0 || idx >= list->nCount) {
        VSETERR(VERR_BAD_PARAM);
        return nullptr;
    }
    return list->rgsz[idx];
}
