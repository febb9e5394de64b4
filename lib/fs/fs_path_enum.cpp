/*
 * Appends the mount points of a mount table to a caller's string list. Unparseable lines and aufs
 * mounts are dropped first, then an optional prefix and read-only/read-write filter is applied.
 * The result of each append is not checked; the return value reports only the arguments and the
 * opening of the table.
 */
#include <cstdlib>
#include <cstring>

#include "fs/fs.h"
#include "fs/fs_internal.h"
#include "list/list.h"
#include "raii.h"
#include "vlog.h"

static constexpr const char kModule[] = "fs_path_enum";

namespace {

// The prefix is compared over its own length, so "/mnt" also passes "/mnt2". When a mode is set,
// options that start with neither "ro" nor "rw" pass none of them.
bool Wanted(const fs::MountEntry& e, const FSPathFilter* filter) {
    if (!filter) return true;
    if (filter->szPrefix &&
        std::strncmp(e.szMountPoint, filter->szPrefix, std::strlen(filter->szPrefix)) != 0) {
        return false;
    }
    if (filter->nMode == VFS_ENUM_ALL) return true;
    return (std::strncmp(e.szOptions, "ro", 2) == 0 && (filter->nMode & VFS_ENUM_RO)) ||
           (std::strncmp(e.szOptions, "rw", 2) == 0 && (filter->nMode & VFS_ENUM_RW));
}

}  // namespace

int fs::FSPathEnumFrom(const char* mountsPath, const FSPathFilter* filter, SzList** pList) {
    // *pList must already hold a list, because an append may replace the block and store the new
    // one there.
    if (!pList || !*pList) {
        VLOG(LOG_DEBUG, "bad parameter");
        return -1;
    }
    UniqueFile fp(std::fopen(mountsPath, "re"));
    if (!fp) {
        VLOG(LOG_DEBUG, "Failed to open %s, errno=%m", mountsPath);
        return -1;
    }
    LineBuf line;
    while (line.Read(fp.get()) >= 0) {
        MountEntry e{};
        if (!MountLineParse(line.p, &e) || std::strcmp(e.szType, "aufs") == 0) continue;
        if (Wanted(e, filter)) (void)VLIBCSzListAppend(pList, e.szMountPoint);
    }
    return 0;
}

int VESKFSPathEnum(const FSPathFilter* filter, SzList** pList) {
    return fs::FSPathEnumFrom(fs::kProcMounts, filter, pList);
}
