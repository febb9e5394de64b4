#include <cstring>

#include "list/list.h"
#include "list/list_internal.h"
#include "vlog.h"

static constexpr const char kModule[] = "list_remove";

const char* VLIBCSzListRemove(SzList* list, int idx) {
    if (!list || idx < 0 || idx >= list->nCount) {
        VSETERR(VERR_BAD_PARAM);
        return nullptr;
    }
    const char* item = list->rgsz[idx];
    std::memmove(&list->rgsz[idx], &list->rgsz[idx + 1],
                 sizeof(char*) * static_cast<size_t>(list->nCount - idx - 1));
    list->nCount--;
    // Only the pointer comes back; the copy stays until the block is repacked.
    list->cbFree += static_cast<int32_t>(kSzListPtr);
    return item;
}
