// Volume records from volume table rows.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "conf/conf.h"
#include "fs/fs.h"
#include "fs/fs_internal.h"
#include "list/list.h"
#include "vlog.h"
#include "volume/volume.h"
#include "volume/volume_internal.h"

static constexpr const char kModule[] = "volume_internal_lib";

namespace {

// The mounts of the rows' mount points, read from the mount table at once:
// one pass over the table for the whole list instead of one per row. Rows
// that name the same mount point share the answer of the first, as separate
// lookups would give it.
class MountSnapshot {
public:
    // Collects the rows' mount points, sorts their indexes so equal paths sit together, and asks
    // the mount table once for the distinct ones. Any allocation or append failure leaves the
    // snapshot inactive, so every Get then does a lookup of its own.
    MountSnapshot(const char* mounts, const VolumeTableRow* rows, bool whole) : mounts_(mounts) {
        // With whole false (the builder's firstOnly), nothing is gathered, and each Get, including
        // those for rows skipped before the first kept one, looks its path up alone.
        if (!whole) return;
        int n = 0;
        for (const VolumeTableRow* r = rows; r; r = r->pNext) ++n;
        // Allocating at least one element keeps calloc from being asked for zero bytes when rows
        // is empty.
        auto** mp = static_cast<const char**>(std::calloc(n > 0 ? n : 1, sizeof(char*)));
        auto* order = static_cast<int*>(std::calloc(n > 0 ? n : 1, sizeof(int)));
        alias_ = static_cast<int*>(std::calloc(n > 0 ? n : 1, sizeof(int)));
        SzList* paths = VLIBCSzListAlloc(0);
        bool ok = mp && order && alias_ && paths;
        if (ok) {
            int i = 0;
            for (const VolumeTableRow* r = rows; r; r = r->pNext, ++i) {
                mp[i] = r->szMountPoint;
                order[i] = i;
            }
            // Ties broken by index keep the lowest index first within each run of equal mount
            // points, so that row becomes the one the others alias.
            std::sort(order, order + n, [mp](int a, int b) {
                const int c = std::strcmp(mp[a], mp[b]);
                return c < 0 || (c == 0 && a < b);
            });
            // For example, mount points "/volume1", "/volume2", "/volume1" at indexes 0, 1, 2 sort
            // to order 0, 2, 1. alias_ becomes 0, 1, 0, and the paths asked are "/volume1",
            // "/volume2", "".
            for (int k = 0; k < n; ++k) {
                const bool first = k == 0 || std::strcmp(mp[order[k - 1]], mp[order[k]]) != 0;
                alias_[order[k]] = first ? order[k] : alias_[order[k - 1]];
            }
            // A repeated mount point is asked as "", which no mount matches.
            for (i = 0; ok && i < n; ++i)
                ok = VLIBCSzListAppend(&paths, alias_[i] == i ? mp[i] : "") >= 0;
        }
        if (ok) {
            active_ = true;
            count_ = n;
            // A failed read marks the whole snapshot failed, so every row it covers then gets -1
            // from Get.
            failed_ = fs::FSInfoGetAllFrom(mounts_, paths, &rgp_) < 0;
        }
        VLIBCSzListFree(paths);
        std::free(order);
        std::free(mp);
    }
    // count_ stays 0 and rgp_ null unless the snapshot became active, so this frees exactly what
    // FSInfoGetAllFrom filled.
    ~MountSnapshot() {
        FSInfoFreeAll(rgp_, count_);
        std::free(alias_);
    }
    MountSnapshot(const MountSnapshot&) = delete;
    MountSnapshot& operator=(const MountSnapshot&) = delete;

    // The mount of path, the mount point of the row at index i (or another
    // path, then asked alone): 1 with *out filled, 0 not mounted, -1 when the
    // mount table could not be read.
    int Get(int i, const VolumeTableRow* row, const char* path, FS_INFO* out) const {
        // Only a row's own mount point is served from the snapshot. A different path, or an index
        // beyond the rows gathered, is looked up alone in the mount table.
        if (active_ && i < count_ && std::strcmp(path, row->szMountPoint) == 0) {
            if (failed_) return -1;
            // Uses the answer of the first row with this mount point, since the repeats were asked
            // as "".
            const FS_INFO* info = rgp_ ? rgp_[alias_[i]] : nullptr;
            if (!info) return 0;
            *out = *info;
            return 1;
        }
        FS_INFO* info = nullptr;
        const int rc = fs::FSInfoGetFrom(mounts_, path, &info);
        if (rc == 1 && info) *out = *info;
        VESKFSInfoFree(info);
        // Maps the lone lookup onto the same 1, 0 or -1 the snapshot gives; rc 1 with no info
        // counts as not mounted.
        return rc == 1 && info ? 1 : rc < 0 ? -1 : 0;
    }

private:
    const char* mounts_;
    bool active_ = false;
    bool failed_ = false;
    int count_ = 0;
    int* alias_ = nullptr;  // row index -> index of the first row of its mount point
    FS_INFO** rgp_ = nullptr;
};

// Lets RootMounted, called back through RootMountQuery, answer from the builder's snapshot for the
// row being built.
struct RootQueryArg {
    const MountSnapshot* snap;
    int index;
    const VolumeTableRow* row;
};

int RootMounted(const char* root, void* arg) {
    const auto* a = static_cast<const RootQueryArg*>(arg);
    FS_INFO info{};
    return a->snap->Get(a->index, a->row, root, &info);
}

// A mounted row takes its space and type from the mount, and is writable unless the row is crashed
// or the file system is read-only. An unmounted row gets zeros, type -1 and no write access.
void FillRecord(VolumeInfo* rec, const VolumeTableRow* row, const VolumePath& vp,
                const FS_INFO* fs) {
    rec->nNumber = vp.nNumber;
    rec->nType = vp.nType;
    rec->nContainer = row->nContainer;
    fs::CopyCut(rec->szDevPath, row->szDevPath);
    fs::CopyCut(rec->szMountPath, row->szMountPoint);
    if (fs) {
        rec->blMounted = 1;
        rec->ullAvail = fs->ullAvail;
        rec->ullTotal = fs->ullTotal;
        rec->nFSType = fs->nType;
        rec->blWritable =
            (row->nStatus == VOL_STATUS_CRASHED || fs->nState == VFS_STATE_RO) ? 0 : 1;
    } else {
        rec->blMounted = 0;
        rec->ullAvail = 0;
        rec->ullTotal = 0;
        rec->nFSType = -1;
        rec->blWritable = 0;
    }
}

}  // namespace

int volume::VolumeInfoListBuild(const ListEnv& env, const VolumeTableRow* rows, int firstOnly,
                                int includeFlags, VolumeInfo** pList) {
    if (!pList) return -1;
    const MountSnapshot snap(env.szMounts, rows, !firstOnly);
    // Starts from the env's answer and asks at most once, on the first internal or expansion-unit
    // row. A negative answer makes the brick check return -1, which does not skip the row.
    int storageNode = env.nStorageNode;
    VolumeInfo* head = nullptr;
    VolumeInfo** tail = &head;

    int i = 0;
    // i counts every row, skipped or not, so it stays the row's index into the snapshot.
    for (const VolumeTableRow* row = rows; row; row = row->pNext, ++i) {
        auto* rec = static_cast<VolumeInfo*>(std::calloc(1, sizeof(VolumeInfo)));
        if (!rec) {
            VLOG(LOG_ERR, "Fail to allocate. errno=%m");
            VSETERR(VERR_OUT_OF_MEMORY);
            VESKVolumeInfoListFree(head);
            return -1;
        }
        // Only internal and expansion-unit rows go through the brick and attribute checks; other
        // rows go straight to parsing.
        if (row->nLocation & (VOL_LOC_INTERNAL | VOL_LOC_EUNIT)) {
            if (storageNode == kStorageNodeUnknown) storageNode = VESKGlusterfsIsStorageNode();
            if (VolumeIsUsedByGlusterfsWith(row->szMountPoint, storageNode) == 1 &&
                !(includeFlags & VOL_INCLUDE_GLUSTER_BRICK)) {
                std::free(rec);
                continue;
            }
            RootQueryArg arg{&snap, i, row};
            int attr = 0;
            // A failed attribute read drops only this row, and the list goes on.
            if (VolumeAttributeGetWith(row->szMountPoint, {RootMounted, &arg}, &attr) != 0) {
                VLOG(LOG_ERR, "Failed to get volume attribute over [%s]", row->szMountPoint);
                std::free(rec);
                continue;
            }
            // A row whose attribute has bit 0x2 set is dropped unless includeFlags has
            // VOL_INCLUDE_ATTR_HIDDEN.
            if ((attr & 0x2) && !(includeFlags & VOL_INCLUDE_ATTR_HIDDEN)) {
                std::free(rec);
                continue;
            }
        }

        VolumePath vp{};
        // Unlike the checks above, a mount point that is not a volume path fails the whole list.
        if (VESKVolumePathParse(row->szMountPoint, &vp) != 1) {
            VLOG(LOG_ERR, "Failed to parse volume path: %s", row->szMountPoint);
            std::free(rec);
            VESKVolumeInfoListFree(head);
            return -1;
        }
        FS_INFO fs{};
        const int mounted = snap.Get(i, row, row->szMountPoint, &fs);
        // An unreadable mount table is only logged; the record is then filled as unmounted.
        if (mounted < 0)
            VLOG(LOG_ERR, "Failed to get file system information: %s", row->szMountPoint);
        FillRecord(rec, row, vp, mounted == 1 ? &fs : nullptr);
        *tail = rec;
        tail = &rec->pNext;
        // firstOnly stops after the first record kept, so rows skipped before it do not end the
        // loop.
        if (firstOnly) break;
    }

    // The new records go after whatever *pList already holds; on each -1 return above, *pList is
    // left untouched.
    VolumeInfo** end = pList;
    while (*end) end = &(*end)->pNext;
    *end = head;
    return 0;
}
