/*
 * Finds the first item equal to a text under the case order. A list sorted that way is searched by
 * bisection; an unsorted one is scanned in order, skipping placeholders.
 */
#include "list/list.h"
#include "list/list_internal.h"
#include "vlog.h"

static constexpr const char kModule[] = "list_case_find";

int VLIBCSzListCaseFind(const SzList* list, const char* sz) {
    if (!list || !sz || SzListOrder(list->nSort) == SZLIST_SORT_BYTE) {
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    if (SzListOrder(list->nSort) == SZLIST_SORT_UNICODE_CASE) {
        int idx = SzListBisect(list->rgsz, list->nCount, sz, SZLIST_SORT_UNICODE_CASE);
        if (idx < 0) return -1;
        // Bisection may land on any of several equal neighbours; stepping back returns the lowest
        // index among them.
        while (idx > 0 && SzListCompare(list->rgsz[idx - 1], sz, SZLIST_SORT_UNICODE_CASE) == 0)
            --idx;
        return idx;
    }
    for (int i = 0; i < list->nCount; ++i) {
        const char* item = list->rgsz[i];
        if (!SzListIsPlaceholder(list, item) &&
            SzListCompare(item, sz, SZLIST_SORT_UNICODE_CASE) == 0)
            return i;
    }
    return -1;
}
