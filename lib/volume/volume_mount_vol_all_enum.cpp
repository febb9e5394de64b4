/*
 * Builds one volume list over the locations in mask. Internal and expansion-unit volumes come
 * first, through the sorted enumeration. USB and eSATA rows read from the table through a location
 * filter are appended after them, unsorted. A failure in the external part is logged, and the
 * internal list is still returned.
 */
#include "vlog.h"
#include "volume/volume.h"
#include "volume/volume_internal.h"

static constexpr const char kModule[] = "volume_mount_vol_all_enum";

VolumeInfo* volume::VolumeMountVolAllEnumWith(const ListEnv& env, int firstOnly, int mask,
                                              int includeFlags) {
    // A mask of 0 means internal volumes only.
    if (mask == 0) mask = VOL_LOC_INTERNAL;
    VolumeInfo* list = nullptr;
    if (mask & (VOL_LOC_INTERNAL | VOL_LOC_EUNIT)) {
        list = VolumeMountVolInfoEnumWith(env, firstOnly, includeFlags);
    }
    int external = mask & (VOL_LOC_USB | VOL_LOC_ESATA);
    if (external) {
        // The filter reads external, so it must outlive the table read below.
        const VolumeTableFilter filter{VolumeLocationFilter, &external};
        VolumeTableRow* rows = nullptr;
        if (VolumeTableEnumAt(env.szVolumeTab, &rows, &filter) != 0) {
            VLOG(LOG_ERR, "Fail to enum volume table");
            VLOG(LOG_ERR, "Fail to enum external volume");
        } else if (VolumeInfoListBuild(env, rows, firstOnly, 0, &list) != 0) {
            VLOG(LOG_ERR, "Fail to get vol info list by vol tab list");
            VLOG(LOG_ERR, "Fail to enum external volume");
        }
        // The rows are freed on every path, including after a failed enumeration, which leaves
        // them null.
        VESKVolumeTableFree(rows);
    }
    return list;
}

VolumeInfo* VESKVolumeMountVolAllEnum(int firstOnly, int mask, int includeFlags) {
    return volume::VolumeMountVolAllEnumWith(volume::kListEnvDefault, firstOnly, mask,
                                             includeFlags);
}
