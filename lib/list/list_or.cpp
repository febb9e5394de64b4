#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "list/list.h"
#include "list/list_internal.h"
#include "raii.h"
#include "vlog.h"

static constexpr const char kModule[] = "list_or";

namespace {

using ItemArray = UniqueMalloc<char*[]>;

ItemArray NewItemArray(int n) {
    return ItemArray(
        static_cast<char**>(std::malloc(sizeof(char*) * (static_cast<size_t>(n) + 1))));
}

bool Contains(char* const* items, int n, const char* sz, int order) {
    for (int i = 0; i < n; ++i)
        if (SzListCompare(items[i], sz, order) == 0) return true;
    return false;
}

// What the union is made of, worked out before anything changes, so that a
// failed allocation leaves the destination as it was.
struct Plan {
    ItemArray keep;  // destination items that stay, in order
    int nKeep = 0;
    ItemArray add;  // source items that join, in order
    int nAdd = 0;
    bool fSourceFirst = false;  // the new-list form of an unsorted destination and a sorted source
};

// Both unsorted: the destination, then each source item it does not hold.
void PlanUnsorted(const SzList* src, Plan* plan) {
    for (int i = 0; i < src->nCount; ++i) {
        char* s = src->rgsz[i];
        if (SzListIsPlaceholder(src, s)) continue;
        if (Contains(plan->keep.get(), plan->nKeep, s, SZLIST_SORT_BYTE)) continue;
        if (Contains(plan->add.get(), plan->nAdd, s, SZLIST_SORT_BYTE)) continue;
        plan->add[plan->nAdd++] = s;
    }
}

// Unsorted destination, sorted source: the destination's items the source
// lacks, and all of the source.
void PlanSortedSource(const SzList* src, bool fNew, Plan* plan) {
    const int order = SzListOrder(src->nSort);
    int kept = 0;
    for (int i = 0; i < plan->nKeep; ++i) {
        if (SzListBisect(src->rgsz, src->nCount, plan->keep[i], order) >= 0) continue;
        plan->keep[kept++] = plan->keep[i];
    }
    plan->nKeep = kept;
    for (int i = 0; i < src->nCount; ++i) {
        if (!SzListIsPlaceholder(src, src->rgsz[i])) plan->add[plan->nAdd++] = src->rgsz[i];
    }
    plan->fSourceFirst = fNew;
}

// Sorted destination: the source items it lacks, found by merging when the
// source keeps the same order and by bisection otherwise.
void PlanSortedDestination(const SzList* dst, const SzList* src, Plan* plan) {
    const int order = SzListOrder(dst->nSort);
    if (SzListOrder(src->nSort) == order) {
        int i = 0;
        const char* prev = nullptr;
        for (int j = 0; j < src->nCount; ++j) {
            char* s = src->rgsz[j];
            if (prev && SzListCompare(prev, s, order) == 0) continue;
            prev = s;
            while (i < plan->nKeep && SzListCompare(plan->keep[i], s, order) < 0) ++i;
            if (i < plan->nKeep && SzListCompare(plan->keep[i], s, order) == 0) continue;
            plan->add[plan->nAdd++] = s;
        }
        return;
    }
    for (int j = 0; j < src->nCount; ++j) {
        char* s = src->rgsz[j];
        if (SzListIsPlaceholder(src, s)) continue;
        if (SzListBisect(plan->keep.get(), plan->nKeep, s, order) >= 0) continue;
        if (Contains(plan->add.get(), plan->nAdd, s, order)) continue;
        plan->add[plan->nAdd++] = s;
    }
}

int64_t AddCost(const Plan& plan) {
    int64_t cost = 0;
    for (int i = 0; i < plan.nAdd; ++i)
        cost += kSzListPtr + static_cast<int64_t>(std::strlen(plan.add[i])) + 1;
    return cost;
}

SzList* BuildNew(const SzList* dst, const SzList* src, const Plan& plan) {
    // Sized for what both lists use, which always holds the union.
    const int64_t cb = int64_t{dst->cbTotal} - dst->cbFree + src->cbTotal - src->cbFree;
    if (cb > INT32_MAX) {
        VSETERR(VERR_OUT_OF_MEMORY);
        return nullptr;
    }
    SzList* out = VLIBCSzListAlloc(static_cast<int>(cb));
    if (!out) return nullptr;
    if (plan.fSourceFirst) {
        for (int i = 0; i < plan.nAdd; ++i) SzListPutLast(out, plan.add[i]);
        for (int i = 0; i < plan.nKeep; ++i) SzListPutLast(out, plan.keep[i]);
    } else {
        for (int i = 0; i < plan.nKeep; ++i) SzListPutLast(out, plan.keep[i]);
        for (int i = 0; i < plan.nAdd; ++i) SzListPutLast(out, plan.add[i]);
    }
    return out;
}

}  // namespace

SzList* VLIBCSzListOr(SzList** pDst, const SzList* src, int flags) {
    if (!pDst || !*pDst || !src) {
        VSETERR(VERR_BAD_PARAM);
        return nullptr;
    }
    SzList* dst = *pDst;
    const int dstOrder = SzListOrder(dst->nSort);
    const int srcOrder = SzListOrder(src->nSort);
    if (dstOrder != SZLIST_UNSORTED && srcOrder != SZLIST_UNSORTED && dstOrder != srcOrder) {
        VSETERR(VERR_BAD_PARAM);
        return nullptr;
    }
    const bool fNew = (flags & SZLIST_OR_NEW) != 0;

    Plan plan;
    plan.keep = NewItemArray(dst->nCount);
    plan.add = NewItemArray(src->nCount);
    if (!plan.keep || !plan.add) {
        VSETERR(VERR_OUT_OF_MEMORY);
        return nullptr;
    }
    for (int i = 0; i < dst->nCount; ++i) {
        if (!SzListIsPlaceholder(dst, dst->rgsz[i])) plan.keep[plan.nKeep++] = dst->rgsz[i];
    }
    if (dstOrder != SZLIST_UNSORTED)
        PlanSortedDestination(dst, src, &plan);
    else if (srcOrder != SZLIST_UNSORTED)
        PlanSortedSource(src, fNew, &plan);
    else
        PlanUnsorted(src, &plan);

    if (fNew) return BuildNew(dst, src, plan);

    // In place: the dropped items give back their pointers, the new ones
    // cost a pointer and a copy each.
    const int64_t cost = AddCost(plan);
    const int64_t avail = dst->cbFree + kSzListPtr * (int64_t{dst->nCount} - plan.nKeep);
    SzList* out = dst;
    if (avail >= cost) {
        std::memcpy(dst->rgsz, plan.keep.get(), sizeof(char*) * static_cast<size_t>(plan.nKeep));
        dst->nCount = plan.nKeep;
        dst->cbFree = static_cast<int32_t>(avail);
    } else {
        out = SzListGrow(dst, plan.keep.get(), plan.nKeep, cost);
        if (!out) return nullptr;
    }
    // Source items are read before the old destination block goes: the
    // source may be the destination itself.
    for (int i = 0; i < plan.nAdd; ++i) SzListPutLast(out, plan.add[i]);
    if (out != dst) {
        std::free(dst);
        *pDst = out;
    }
    if (dstOrder != SZLIST_UNSORTED) {
        const int mode = out->nSort;
        out->nSort = SZLIST_UNSORTED;
        VLIBCSzListSort(out, mode);
    }
    return out;
}
