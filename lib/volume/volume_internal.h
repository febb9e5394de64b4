// Inside the volume modules: the table's path, the pure row and path
// parsers, and the list builder with the sources it reads as parameters, so
// that the tests and the benchmark can hand in tables of their own.
#pragma once

#include <cstdint>

#include "fs/fs.h"
#include "volume/volume.h"

struct SzList;

namespace volume {

inline constexpr char kVolumeTab[] = "/run/veskstorage/volumetab";
inline constexpr char kVolumeAttrName[] = "user.vesk.vol.attr";
// The extended attribute is read into a buffer of this size.
inline constexpr int kVolumeAttrSize = 1024;
// A volume table row has exactly this many columns.
inline constexpr int kVolumeTabColumns = 6;

// Outcomes of parsing one volume table line.
enum RowParse : int {
    ROW_OK = 0,
    ROW_COLUMNS,  // not exactly six columns
    ROW_NO_DEV,   // a column could not be read (one per column)
    ROW_NO_MOUNT,
    ROW_NO_STATUS,
    ROW_NO_TASK,
    ROW_NO_LOCATION,
    ROW_NO_CONTAINER,
    ROW_BAD_LOCATION,  // a location word the library does not know
    ROW_NO_MEMORY,     // the column list could not grow
};

// Parses one line of the volume table into row (pNext left alone), using
// *pColumns (an allocated list, emptied first) for the columns.
RowParse VolumeTableRowParse(const char* line, VolumeTableRow* row, SzList** pColumns);

// VESKVolumeTableEnum over the given table.
int VolumeTableEnumAt(const char* tabPath, VolumeTableRow** pRows, const VolumeTableFilter* filter);

// The filter of the volume lists: keeps rows whose location has a bit of the
// mask (*static_cast<int*>(arg)).
int VolumeLocationFilter(const VolumeTableRow* row, void* arg);

// VESKVolumePathParse without its log line: 1, 0 (not a volume path) or -1
// (null argument, no code).
int VolumePathClassify(const char* path, VolumePath* out);

// ListEnv::nStorageNode before it was asked for.
inline constexpr int kStorageNodeUnknown = INT32_MIN;

// The sources a volume list reads.
struct ListEnv {
    const char* szVolumeTab;  // the volume table
    const char* szMounts;     // the mount table
    // VESKGlusterfsIsStorageNode: a device-wide answer, asked at most once per
    // list (kStorageNodeUnknown: when the first row needs it).
    int nStorageNode;
};

// The device's tables.
inline constexpr ListEnv kListEnvDefault{kVolumeTab, "/proc/mounts", kStorageNodeUnknown};

// VESKVolumeIsUsedByGlusterfs with the storage node answer given.
int VolumeIsUsedByGlusterfsWith(const char* path, int storageNode);

// How VESKVolumeAttributeGet learns whether a volume root is mounted: 1, 0,
// or -1 when that cannot be told.
struct RootMountQuery {
    int (*pfn)(const char* root, void* arg);
    void* pArg;
};

// VESKVolumeAttributeGet with the mount question answered by q.
int VolumeAttributeGetWith(const char* path, const RootMountQuery& q, int* pAttr);

// Builds records from rows (in list order) and appends them to *pList. One
// read of the mount table serves every row. Returns 0, or -1 with the records
// it built freed (*pList keeps what it had).
int VolumeInfoListBuild(const ListEnv& env, const VolumeTableRow* rows, int firstOnly,
                        int includeFlags, VolumeInfo** pList);

// The volume lists over the given sources.
VolumeInfo* VolumeMountVolInfoEnumWith(const ListEnv& env, int firstOnly, int includeFlags);
VolumeInfo* VolumeMountVolAllEnumWith(const ListEnv& env, int firstOnly, int mask,
                                      int includeFlags);

}  // namespace volume
