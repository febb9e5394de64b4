/*
 * Reports whether a volume holds GlusterFS bricks. The result is 1 when VLIBCFileEnumDir finds at
 * least one "@brick" entry under the root of an internal volume, or under an expansion unit on a
 * dual-head model. It is 0 otherwise, and -1 on a bad path or a failed check. The With form takes
 * the storage-node answer so the list builder can ask it once per list; the public form asks it on
 * every call.
 */
#include "conf/conf.h"
#include "file/file.h"
#include "list/list.h"
#include "raii.h"
#include "vlog.h"
#include "volume/volume.h"
#include "volume/volume_internal.h"

static constexpr const char kModule[] = "volume_is_used_by_glusterfs";

int volume::VolumeIsUsedByGlusterfsWith(const char* path, int storageNode) {
    if (!path) {
        VLOG(LOG_ERR, "Bad Parameter.");
        return -1;
    }
    if (storageNode < 0) {
        VLOG(LOG_ERR, "Failed to check storage node of glusterservice.");
        return -1;
    }
    // A device that is not a storage node never counts as having bricks.
    if (storageNode == 0) return 0;

    VolumePathRoot root{};
    if (VESKVolumePathRootGet(path, &root) != 0) return -1;
    // Only internal volumes, and expansion units of dual-head models, can
    // carry bricks.
    if (root.nType != VOL_LOC_INTERNAL &&
        !(root.nType == VOL_LOC_EUNIT && VESKConfSupportDualHead() == 1)) {
        return 0;
    }
    SzListOwner names{VLIBCSzListAlloc(0)};
    if (!names.p) {
        VLOG(LOG_ERR, "Failed to alloc list.");
        return -1;
    }
    // Only whether any entry exists matters; names is freed by its owner on every return.
    const int n = VLIBCFileEnumDir(root.szRoot, "@brick", &names.p, 0);
    if (n < 0) return -1;
    return n > 0 ? 1 : 0;
}

int VESKVolumeIsUsedByGlusterfs(const char* path) {
    if (!path) {
        VLOG(LOG_ERR, "Bad Parameter.");
        return -1;
    }
    return volume::VolumeIsUsedByGlusterfsWith(path, VESKGlusterfsIsStorageNode());
}
