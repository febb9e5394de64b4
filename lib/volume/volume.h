// Volumes: the storage manager's volume table, the classification of volume
// paths and the lists of mounted volumes with their state and space.
#pragma once

#include <cstdint>

// Location and volume type bits, one code space for both.
enum : int32_t {
    VOL_LOC_INTERNAL = 0x01,  // "loc-internal", "/volume<n>"
    VOL_LOC_EUNIT = 0x02,     // "loc-eunit", "/volumeX<n>"
    VOL_LOC_USB = 0x04,       // "loc-usb", "/volumeUSB<n>"
    VOL_LOC_ESATA = 0x08,     // "loc-esata", "/volumeSATA<n>"
    VOL_LOC_GLUSTER = 0x40,   // "/volumeGluster<n>", never in the table
};

// Row states of the volume table.
enum : int32_t {
    VOL_STATUS_NORMAL = 1,
    VOL_STATUS_CRASHED = 2,  // "crashed"
    VOL_TASK_NONE = 1,
    VOL_TASK_BUILDING = 2,  // "building"
};

// Container types of the volume table.
enum : int32_t {
    VOL_CNR_CROSS = 1,     // "cnr-cross"
    VOL_CNR_INTERNAL = 2,  // "cnr-internal"
    VOL_CNR_EUNIT = 4,     // "cnr-eunit"
    VOL_CNR_OTHER = 8,     // anything else
};

// One row of "/run/veskstorage/volumetab".
struct VolumeTableRow {
    char szDevPath[128];
    char szMountPoint[128];
    int32_t nStatus;     // VOL_STATUS_*
    int32_t nTask;       // VOL_TASK_*
    int32_t nContainer;  // VOL_CNR_*
    int32_t nLocation;   // VOL_LOC_*
    VolumeTableRow* pNext;
};

// Answers of a volume table filter.
enum : int {
    VOLTAB_FILTER_KEEP = 0,       // keep the row, go on (any other value too)
    VOLTAB_FILTER_DROP = 1,       // drop the row, go on
    VOLTAB_FILTER_KEEP_STOP = 2,  // keep the row, stop
    VOLTAB_FILTER_ABORT = 3,      // abandon the whole enumeration
};

struct VolumeTableFilter {
    int (*pfn)(const VolumeTableRow* row, void* arg);  // null keeps every row
    void* pArg;
};

// Reads the volume table into *pRows, the last line first, keeping the rows
// the filter (may be null) keeps. Lines that are not six columns or name an
// unknown location are skipped (the latter with VERR_VOLUME_TABLE). A missing
// table is an empty list. Returns 0, or -1: VERR_BAD_PARAM (null pRows), an
// unreadable table, or a filter that abandoned the enumeration (*pRows null).
[[nodiscard]] int VESKVolumeTableEnum(VolumeTableRow** pRows, const VolumeTableFilter* filter);

// Frees a row list; null is ignored.
void VESKVolumeTableFree(VolumeTableRow* rows);

struct VolumePath {
    int32_t nNumber;
    int32_t nType;  // VOL_LOC_*
};

// Classifies a volume path by its prefix ("/volumeX", "/volumeUSB",
// "/volumeSATA", "/volumeGluster", "/volume"; internal and expansion-unit
// paths need digits up to the end or a "/"). Returns 1 with the number and
// type, 0 when it is not a volume path, -1 with VERR_BAD_PARAM.
[[nodiscard]] int VESKVolumePathParse(const char* path, VolumePath* out);

struct VolumePathRoot {
    char szRoot[128];
    int32_t nType;  // VOL_LOC_*
};

// The root of the volume a path lies on ("/volume1/a/b" -> "/volume1",
// "/volumeUSB1/usbshare1-1/x" -> "/volumeUSB1/usbshare1-1", snapshots
// "/volume1.snap_2/..." -> "/volume1.snap_2"). Returns 0, or -1 (no pattern
// matches; VERR_BAD_PARAM for a null argument).
[[nodiscard]] int VESKVolumePathRootGet(const char* path, VolumePathRoot* out);

// One listed volume.
struct VolumeInfo {
    int32_t nNumber;
    int32_t nType;       // VOL_LOC_* of the mount path
    int32_t nContainer;  // VOL_CNR_* of the table row
    int32_t nFSType;     // VFS_TYPE_*, -1 when not mounted
    char szDevPath[32];
    int32_t blMounted;
    char szMountPath[32];
    uint64_t ullAvail;   // bytes available to unprivileged users
    uint64_t ullTotal;   // filesystem size
    int32_t blWritable;  // mounted, not crashed, not read-only or corrupt
    VolumeInfo* pNext;
};

// Include flags of the volume lists.
enum : int {
    VOL_INCLUDE_GLUSTER_BRICK = 0x1,  // keep volumes used as cluster bricks
    VOL_INCLUDE_ATTR_HIDDEN = 0x2,    // keep volumes whose attribute has bit 0x2
};

// The internal and expansion-unit volumes of the table, sorted by number
// (only the first row's with firstOnly). Null for an empty list (VERR_NONE)
// or on failure (VERR_VOLUME_TABLE, VERR_VOLUME_LIST).
[[nodiscard]] VolumeInfo* VESKVolumeMountVolInfoEnum(int firstOnly, int includeFlags);

// The volumes of the locations in mask (0 means VOL_LOC_INTERNAL): the
// internal and expansion-unit list first, then USB and eSATA volumes in table
// order. A failure of the external part keeps the internal part.
[[nodiscard]] VolumeInfo* VESKVolumeMountVolAllEnum(int firstOnly, int mask, int includeFlags);

// Frees a volume list; null is ignored.
void VESKVolumeInfoListFree(VolumeInfo* list);

// The attribute of the volume a path lies on: the decimal number in its
// root's extended attribute "user.vesk.vol.attr", else 1 when the root is
// mounted and 0 when not. Returns 0, or -1.
[[nodiscard]] int VESKVolumeAttributeGet(const char* path, int* pAttr);

// 1 when the volume of path is a brick of the scale-out cluster (its root
// holds an entry named "...@brick..."), 0 when not, -1 on error.
[[nodiscard]] int VESKVolumeIsUsedByGlusterfs(const char* path);
