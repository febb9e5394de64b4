#include <algorithm>
#include <cstring>

#include "list/list.h"
#include "list/list_internal.h"

[[maybe_unused]] static constexpr const char kModule[] = "list_sort";

namespace {

bool ByteLess(const char* a, const char* b) { return std::strcmp(a, b) < 0; }

// The case order as every list operation compares (total, so std::sort stays
// inside the array whatever the items hold).
bool CaseLess(const char* a, const char* b) {
    return SzListCompare(a, b, SZLIST_SORT_UNICODE_CASE) < 0;
}

void SortItems(SzList* list, int order) {
    char** first = list->rgsz;
    char** last = list->rgsz + list->nCount;
    if (order == SZLIST_SORT_BYTE)
        std::sort(first, last, ByteLess);
    else if (order == SZLIST_SORT_UNICODE_CASE)
        std::sort(first, last, CaseLess);
}

}  // namespace

void VLIBCSzListSort(SzList* list, int mode) {
    if (!list) return;
    const int current = SzListOrder(list->nSort);
    const int wanted = SzListOrder(mode);
    if (current == SZLIST_UNSORTED) {
        int kept = 0;
        for (int i = 0; i < list->nCount; ++i) {
            if (SzListIsPlaceholder(list, list->rgsz[i])) continue;
            list->rgsz[kept++] = list->rgsz[i];
        }
        list->cbFree += static_cast<int32_t>(kSzListPtr * (list->nCount - kept));
        list->nCount = kept;
        SortItems(list, wanted);
    } else if (wanted != SZLIST_UNSORTED && wanted != current) {
        // A list kept in one order cannot be searched in the other one.
        SortItems(list, wanted);
    }
    list->nSort = mode;
}
