/*
 * Inserts a copy of a text into a list, growing the block when it lacks room. A sorted list
 * ignores the given index and places the text by bisection. An index past the end fills the gap
 * with placeholders. Append inserts at the current count.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "list/list.h"
#include "list/list_internal.h"
#include "vlog.h"

static constexpr const char kModule[] = "list_insert";

int VLIBCSzListInsert(SzList** pList, int idx, const char* sz) {
    if (!pList || !*pList || !sz || idx < 0) {
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    SzList* list = *pList;
    const int order = SzListOrder(list->nSort);
    if (order != SZLIST_UNSORTED) {
        const int r = SzListBisect(list->rgsz, list->nCount, sz, order);
        idx = r >= 0 ? r : -r - 1;
    }

    const size_t len = std::strlen(sz);
    // The cost is a pointer plus the copy; an index past the end adds one placeholder pointer per
    // gap, e.g. count 2 and index 5 add three pointers.
    int64_t cost = kSzListPtr + static_cast<int64_t>(len) + 1;
    if (idx > list->nCount) cost += kSzListPtr * (int64_t{idx} - list->nCount);

    SzList* old = nullptr;
    if (list->cbFree < cost) {
        SzList* grown = SzListGrow(list, list->rgsz, list->nCount, cost);
        if (!grown) return -1;
        // sz may point into the old block (an item handed out earlier), so
        // the old block lives until the copy is made.
        old = list;
        list = grown;
    }

    char* copy = SzListCopyString(list, sz, len);
    if (idx < list->nCount) {
        std::memmove(&list->rgsz[idx + 1], &list->rgsz[idx],
                     sizeof(char*) * static_cast<size_t>(list->nCount - idx));
        list->nCount++;
    } else {
        for (int i = list->nCount; i < idx; ++i) list->rgsz[i] = list->pszEmpty;
        list->nCount = idx + 1;
    }
    list->rgsz[idx] = copy;
    // SzListCopyString has already charged the copy's bytes, so only the pointer bytes are taken
    // off here.
    list->cbFree -= static_cast<int32_t>(cost - static_cast<int64_t>(len) - 1);

    if (old) {
        std::free(old);
        *pList = list;
    }
    return idx;
}

int VLIBCSzListAppend(SzList** pList, const char* sz) {
    if (!pList || !*pList || !sz) {
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    return VLIBCSzListInsert(pList, (*pList)->nCount, sz);
}
