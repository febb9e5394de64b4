/*
 * Reads the gluster settings file and derives this node's role from it. The role counts only when
 * the main conf has join_vos_cms set to yes and a gluster_id is present. The storage-node test
 * then checks bit 0x1 of the role number. A missing gluster file yields 0 throughout, and lookup
 * errors pass up as -1.
 */
#include <cstdlib>
#include <cstring>

#include "conf/conf.h"
#include "conf/conf_internal.h"
#include "vlog.h"

static constexpr const char kModule[] = "veskglusterfs_int";

namespace {
constexpr int kRoleMax = 15;
constexpr int kRoleStorageNode = 0x1;
}  // namespace

int VESKGlusterfsConfGet(const char* key, char* buf, int size) {
    if (!key) {
        VLOG(LOG_ERR, "Bad Parameter");
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    if (!VLIBCFileIsRegular(conf::kGlusterConf)) return 0;
    // Cleared first because the lookup leaves buf unwritten when the key is missing or too long.
    if (buf && size > 0) std::memset(buf, 0, static_cast<size_t>(size));
    return VLIBCFileGetKeyValue(conf::kGlusterConf, key, buf, size, 0);
}

int VESKGlusterfsRoleGet() {
    char value[8] = "";
    const int rc = VESKGlusterfsConfGet("role", value, sizeof(value));
    if (rc <= 0) return rc;
    // "7" gives 7, while "0", "16" or text with no leading digits give 0.
    const long role = std::strtol(value, nullptr, 10);
    return (role >= 1 && role <= kRoleMax) ? static_cast<int>(role) : 0;
}

int VESKGlusterfsRole() {
    if (VLIBCFileCheckKeyValue(conf::kConf, "join_vos_cms", "yes", 0) != 1) return 0;
    char id[64] = "";
    const int rc = VESKGlusterfsConfGet("gluster_id", id, sizeof(id));
    if (rc <= 0) return rc;
    return VESKGlusterfsRoleGet();
}

int VESKGlusterfsIsStorageNode() {
    const int role = VESKGlusterfsRole();
    if (role <= 0) return role;
    return (role & kRoleStorageNode) ? 1 : 0;
}
