#include <cstring>

#include "list/list.h"
#include "list/list_internal.h"
#include "unicode/unicode.h"
#include "vlog.h"

static constexpr const char kModule[] = "list_find";

int SzListCompare(const char* a, const char* b, int order) {
    if (order == SZLIST_SORT_UNICODE_CASE) {
        // The case order made total: a text the collator cannot take (invalid
        // UTF-8) comes after every text it can, and such texts among
        // themselves in byte order. The sort, the searches, the insertion and
        // the union all compare this way, so each finds what the other placed.
        const int r = VLIBCUnicodeUTF8StrCaseCmp(a, b);
        if (r != -2) return r;
        const bool aOk = VLIBCUnicodeUTF8StrCaseCmp(a, a) == 0;
        const bool bOk = VLIBCUnicodeUTF8StrCaseCmp(b, b) == 0;
        if (aOk != bOk) return aOk ? -1 : 1;
    }
    const int r = std::strcmp(a, b);
    return (r > 0) - (r < 0);
}

int SzListBisect(char* const* items, int n, const char* sz, int order) {
    int lo = 0;
    int hi = n - 1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        const int r = SzListCompare(sz, items[mid], order);
        if (r < 0)
            hi = mid - 1;
        else if (r > 0)
            lo = mid + 1;
        else
            return mid;
    }
    return -lo - 1;
}

int VLIBCSzListFind(const SzList* list, const char* sz) {
    if (!list || !sz || SzListOrder(list->nSort) == SZLIST_SORT_UNICODE_CASE) {
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    if (SzListOrder(list->nSort) == SZLIST_SORT_BYTE) {
        int idx = SzListBisect(list->rgsz, list->nCount, sz, SZLIST_SORT_BYTE);
        if (idx < 0) return -1;
        // Duplicates sit next to each other; the caller wants the first.
        while (idx > 0 && std::strcmp(list->rgsz[idx - 1], sz) == 0) --idx;
        return idx;
    }
    for (int i = 0; i < list->nCount; ++i) {
        const char* item = list->rgsz[i];
        if (!SzListIsPlaceholder(list, item) && std::strcmp(item, sz) == 0) return i;
    }
    return -1;
}
