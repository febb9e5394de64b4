/*
 * Lists the internal and expansion-unit volumes. The table is read through a location filter, each
 * kept row is built into a record, and the records are merge-sorted by volume number. Failures
 * give a null result and also set an error code through VSETERR.
 */
#include "vlog.h"
#include "volume/volume.h"
#include "volume/volume_internal.h"

static constexpr const char kModule[] = "volume_mount_vol_info_enum";

namespace {

// Stable merge sort of a record list by volume number: rows of the same
// number keep their table order.
VolumeInfo* SortByNumber(VolumeInfo* list) {
    if (!list || !list->pNext) return list;
    VolumeInfo* slow = list;
    // fast moves two steps for each step of slow, so slow stops at the end of the first half: for
    // 5 records the halves are 3 and 2.
    for (VolumeInfo* fast = list->pNext; fast && fast->pNext; fast = fast->pNext->pNext) {
        slow = slow->pNext;
    }
    VolumeInfo* second = slow->pNext;
    slow->pNext = nullptr;
    VolumeInfo* a = SortByNumber(list);
    VolumeInfo* b = SortByNumber(second);
    VolumeInfo* head = nullptr;
    VolumeInfo** tail = &head;
    while (a && b) {
        // On equal numbers the record from a, the earlier half, is taken, which keeps the merge
        // stable.
        VolumeInfo*& take = (b->nNumber < a->nNumber) ? b : a;
        *tail = take;
        tail = &take->pNext;
        take = take->pNext;
    }
    *tail = a ? a : b;
    return head;
}

}  // namespace

VolumeInfo* volume::VolumeMountVolInfoEnumWith(const ListEnv& env, int firstOnly,
                                               int includeFlags) {
    int mask = VOL_LOC_INTERNAL | VOL_LOC_EUNIT;
    const VolumeTableFilter filter{VolumeLocationFilter, &mask};
    VolumeTableRow* rows = nullptr;
    if (VolumeTableEnumAt(env.szVolumeTab, &rows, &filter) != 0) {
        VLOG(LOG_ERR, "Fail to enum volume table");
        VSETERR(VERR_VOLUME_TABLE);
        return nullptr;
    }
    VolumeInfo* list = nullptr;
    const int rc = VolumeInfoListBuild(env, rows, firstOnly, includeFlags, &list);
    VESKVolumeTableFree(rows);
    if (rc != 0) {
        VLOG(LOG_ERR, "Fail to get vol info list by vol tab list");
        VSETERR(VERR_VOLUME_LIST);
        return nullptr;
    }
    // Table enumeration returns rows last line first, so the sort restores number order; rows
    // sharing a number stay in that reversed order.
    list = SortByNumber(list);
    // An empty list is a null result too; the slot tells it from a failure.
    VSETERR(VERR_NONE);
    return list;
}

VolumeInfo* VESKVolumeMountVolInfoEnum(int firstOnly, int includeFlags) {
    return volume::VolumeMountVolInfoEnumWith(volume::kListEnvDefault, firstOnly, includeFlags);
}
