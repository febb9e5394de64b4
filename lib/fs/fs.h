// Mounted filesystems as "/proc/mounts" lists them, free space, and the
// creation of directory paths.
#pragma once

#include <sys/types.h>

#include <cstdint>

struct SzList;

// Filesystem type codes, first by the mount type name, else by the magic
// number statfs reports.
enum : int32_t {
    VFS_TYPE_FAT = 0,         // magic 0x4D44
    VFS_TYPE_EXT3 = 1,        // magic 0xEF53 (ext2/3), and tmpfs 0x01021994
    VFS_TYPE_EXT4 = 2,        // "ext4"
    VFS_TYPE_BTRFS = 3,       // magic 0x9123683E
    VFS_TYPE_NTFS = 5,        // "fuseblk.ntfs", "fuse.ntfs", magic 0x5346544E
    VFS_TYPE_CIFS = 6,        // magic 0xFE534D42 (SMB2), 0xFF534D42 (CIFS)
    VFS_TYPE_HFSPLUS = 7,     // magic 0x482B
    VFS_TYPE_ISO9660 = 8,     // magic 0x9660
    VFS_TYPE_UDF = 9,         // magic 0x15013346
    VFS_TYPE_GLUSTERFS = 10,  // "fuse.glusterfs"
    VFS_TYPE_UBIFS = 11,      // magic 0x24051905
    VFS_TYPE_GVFS = 12,       // "fuse.gvfsd-fuse"
    VFS_TYPE_AUFS = 13,       // magic 0x61756673
    VFS_TYPE_NFS = 14,        // magic 0x6969
    VFS_TYPE_EXFAT = 18,      // magic 0x2011BAB0
    VFS_TYPE_HBKPVFS = 20,    // "fuse.veskhbkpvfs"
    VFS_TYPE_DEDUP = 22,      // "fuse.veskdedup-fused"
};

// Mount states of FS_INFO.
enum : int32_t {
    VFS_STATE_RW = 1,
    VFS_STATE_RO = 2,  // options start with "ro" or contain "corrupt"
};

// One mounted path asked for.
struct FS_INFO {
    char szPath[256];    // the mount point asked for
    char szSource[256];  // the mounted device or source
    uint64_t ullAvail;   // block size x blocks available to unprivileged users
    uint64_t ullTotal;   // block size x total blocks
    int32_t nState;      // VFS_STATE_*
    int32_t nType;       // VFS_TYPE_*
    uint64_t ullFreeInodes;
    uint64_t ullTotalInodes;
};

// Bytes available to unprivileged users on the filesystem of path; 0 on
// error or a null path.
[[nodiscard]] uint64_t VESKFSGetFSAvailSize(const char* path);

// For every path of the list that is a mount point, a record in the slot of
// the same index of a new array (*prgpInfo, one slot per item; the other
// slots null). Mounts of type "aufs", of an unlisted type and those statfs
// cannot reach are left out; a path mounted twice takes its first entry.
// Returns the number of filled slots, or -1 (null argument, "/proc/mounts"
// unreadable, VERR_OUT_OF_MEMORY) with *prgpInfo null. Free the array with
// FSInfoFreeAll.
[[nodiscard]] int FSInfoGetAll(const SzList* paths, FS_INFO*** prgpInfo);

// Frees the count records of an array of FSInfoGetAll and the array; null is
// ignored.
void FSInfoFreeAll(FS_INFO** rgpInfo, int count);

// The record of a mounted path. Returns 1 with *ppInfo set, 0 with *ppInfo
// null when path is not a mount point (or one left out as by FSInfoGetAll),
// -1 on a null argument or when "/proc/mounts" cannot be read. Free the
// record with VESKFSInfoFree.
[[nodiscard]] int VESKFSInfoGet(const char* path, FS_INFO** ppInfo);

// Frees a record; null is ignored.
void VESKFSInfoFree(FS_INFO* info);

// Modes of VESKFSPathEnum's filter.
enum : int {
    VFS_ENUM_ALL = 0,
    VFS_ENUM_RW = 0x1,  // options start with "rw"
    VFS_ENUM_RO = 0x2,  // options start with "ro"
};

struct FSPathFilter {
    const char* szPrefix;  // null: any mount point
    int nMode;             // VFS_ENUM_*
};

// Appends the mount points of "/proc/mounts" (type "aufs" left out) that pass
// the filter (null: all) to *pList, in mount order. Returns 0, or -1 for a
// null list (no code) or an unreadable "/proc/mounts".
[[nodiscard]] int VESKFSPathEnum(const FSPathFilter* filter, SzList** pList);

// Creates path and its missing parents. mode -1 means 0777
// under the process's umask; any other mode is applied exactly. uid and gid
// -1 both leave ownership alone; when only one is -1 it becomes the effective
// user or group. A component that exists and is not a directory fails with
// VERR_NOT_DIR (errno ENOTDIR), or VERR_EXISTS (errno EEXIST) when it is the
// last one, unless replace is set: then it is removed and made a directory.
// ppFail (may be null) gets the position in path just after the failing
// component, or path's last character on success. Returns 0, or -1 with
// VERR_BAD_PARAM (null or empty path), VERR_OUT_OF_MEMORY, VERR_NOT_DIR,
// VERR_EXISTS or VERR_MKDIR_FAILED.
[[nodiscard]] int VESKFSMkdirP(const char* path, const char** ppFail, int replace, uid_t uid,
                               gid_t gid, mode_t mode);
