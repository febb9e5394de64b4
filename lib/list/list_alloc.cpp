/*
 * Allocates, frees and empties list blocks; both allocation and reset lay out an empty list with
 * SzListInitBlock.
 */
#include <cstdlib>

#include "list/list.h"
#include "list/list_internal.h"
#include "vlog.h"

static constexpr const char kModule[] = "list_alloc";

SzList* VLIBCSzListAlloc(int cb) {
    // Small sizes are raised to the minimum, so a request for 100 bytes gets a 512-byte block.
    if (cb < kSzListMinSize) cb = kSzListMinSize;
    auto* list = static_cast<SzList*>(std::malloc(static_cast<size_t>(cb)));
    if (!list) {
        VSETERR(VERR_OUT_OF_MEMORY);
        return nullptr;
    }
    SzListInitBlock(list, cb, SZLIST_UNSORTED);
    return list;
}

void VLIBCSzListFree(SzList* list) { std::free(list); }

void VLIBCSzListReset(SzList* list) {
    if (!list) return;
    SzListInitBlock(list, list->cbTotal, list->nSort);
}
