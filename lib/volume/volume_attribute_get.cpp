/*
 * Reads a volume's attribute. The path is resolved to its volume root, and the number stored in
 * the root's extended attribute is taken. When that attribute cannot be read, the answer falls
 * back to whether the root is mounted. The mount check is a RootMountQuery callback, so
 * VolumeAttributeGetWith can take another query, while the public entry uses VESKFSInfoGet.
 */
#include <sys/types.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>

#include "fs/fs.h"
#include "vlog.h"
#include "volume/volume.h"
#include "volume/volume_internal.h"

static constexpr const char kModule[] = "volume_attribute_get";

namespace {

// The caller reads this code as negative for failure, zero for not mounted and anything else for
// mounted; the info block is only freed.
int RootMountedNow(const char* root, void*) {
    FS_INFO* info = nullptr;
    const int rc = VESKFSInfoGet(root, &info);
    VESKFSInfoFree(info);
    return rc;
}

}  // namespace

int volume::VolumeAttributeGetWith(const char* path, const RootMountQuery& q, int* pAttr) {
    if (!path || !pAttr) {
        VLOG(LOG_ERR, "Bad Parameter.");
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    VolumePathRoot root{};
    if (VESKVolumePathRootGet(path, &root) != 0) return -1;

    // One byte past the read size keeps the buffer terminated even when getxattr fills all
    // kVolumeAttrSize bytes.
    char value[kVolumeAttrSize + 1] = {};
    const ssize_t n = ::getxattr(root.szRoot, kVolumeAttrName, value, kVolumeAttrSize);
    // Any failing getxattr, not only a missing attribute, goes to the mount fallback below.
    if (n >= 0) {
        // The last byte is the value's terminator, not part of the number.
        if (n > 0) value[n - 1] = '\0';
        int attr = 0;
        // sscanf stops at the first non-digit, so text after the number is ignored; a value with
        // no leading number gives -1.
        if (std::sscanf(value, "%d", &attr) != 1) {
            VLOG(LOG_ERR, "Failed to read formatted data from string, errno:[%d], szValue:[%s]",
                 errno, value);
            return -1;
        }
        *pAttr = attr;
        return 0;
    }

    // No attribute: a mounted root is a plain volume, anything else is not.
    const int mounted = q.pfn(root.szRoot, q.pArg);
    if (mounted < 0) {
        VLOG(LOG_ERR, "Fail to get file system information of [%s]", root.szRoot);
        return -1;
    }
    *pAttr = mounted ? 1 : 0;
    return 0;
}

int VESKVolumeAttributeGet(const char* path, int* pAttr) {
    return volume::VolumeAttributeGetWith(path, {RootMountedNow, nullptr}, pAttr);
}
