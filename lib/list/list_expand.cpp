/*
 * Builds larger list blocks. SzListBuild copies items into a fresh block, SzListGrow picks a
 * doubled size with room for the pending bytes, and VLIBCSzListExpand doubles a list and frees its
 * old block.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "list/list.h"
#include "list/list_internal.h"
#include "vlog.h"

static constexpr const char kModule[] = "list_expand";

SzList* SzListBuild(int64_t cb, int32_t nSort, char* const* items, int n, const char* oldEmpty) {
    // cbTotal is stored as an int32_t, so a larger block could not be recorded.
    if (cb > INT32_MAX) {
        VSETERR(VERR_OUT_OF_MEMORY);
        return nullptr;
    }
    auto* list = static_cast<SzList*>(std::malloc(static_cast<size_t>(cb)));
    if (!list) {
        VSETERR(VERR_OUT_OF_MEMORY);
        return nullptr;
    }
    SzListInitBlock(list, static_cast<int32_t>(cb), nSort);
    for (int i = 0; i < n; ++i) {
        // Placeholders of the old block become the new block's own empty item and cost only a
        // pointer, not a copy.
        if (items[i] == oldEmpty) {
            list->rgsz[list->nCount++] = list->pszEmpty;
            list->cbFree -= static_cast<int32_t>(kSzListPtr);
        } else {
            SzListPutLast(list, items[i]);
        }
    }
    return list;
}

SzList* SzListGrow(const SzList* old, char* const* items, int n, int64_t cbNeed) {
    int64_t live = 0;
    // Only the items passed in count, so strings of removed items that stay in the old block are
    // not carried over.
    for (int i = 0; i < n; ++i) live += SzListItemCost(items[i], old->pszEmpty);
    int64_t cb = int64_t{old->cbTotal} * 2;
    // Doubling as often as the item needs; past the int range the block
    // cannot be described any more, which is as good as out of memory.
    while (SzListUsable(cb) - live < cbNeed && cb <= INT32_MAX) cb *= 2;
    return SzListBuild(cb, old->nSort, items, n, old->pszEmpty);
}

SzList* VLIBCSzListExpand(SzList* list) {
    if (!list) {
        VSETERR(VERR_BAD_PARAM);
        return nullptr;
    }
    SzList* grown = SzListBuild(int64_t{list->cbTotal} * 2, list->nSort, list->rgsz, list->nCount,
                                list->pszEmpty);
    if (!grown) return nullptr;
    std::free(list);
    return grown;
}
