// The node's host name as the HA set-up knew it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "file/file.h"
#include "ha/ha_internal.h"
#include "raii.h"
#include "vlog.h"

static constexpr const char kHATag[] = "util";

namespace {

constexpr size_t kHostnameSize = 64;
// Host kind, shared, non-blocking; other processes rename the host under it.
constexpr uint32_t kHostLockRequest = VFILE_LOCK_HOST | VFILE_LOCK_SH | VFILE_LOCK_NB;
constexpr int kHostLockSeconds = 5;

// The system host name cut at its first ".": 1, 0 when it is empty, -1 on a
// failure (the error slot tells which).
int ha_net_lnx_get_hostname(char* buf, size_t cb) {
    if (VLIBCFileLock(kHostLockRequest, kHostLockSeconds) != 0) return -1;
    char name[kHostnameSize] = "";
    const int rc = ::gethostname(name, sizeof(name));
    (void)VLIBCFileUnlock(VFILE_LOCK_HOST);
    if (rc != 0) return -1;
    name[sizeof(name) - 1] = '\0';
    if (char* dot = std::strchr(name, '.')) *dot = '\0';
    std::snprintf(buf, cb, "%s", name);
    return name[0] ? 1 : 0;
}

}  // namespace

int ha_get_local_hostname(char* buf) {
    if (!buf) {
        HA_ERR("Bad parameter.");
        return -1;
    }
    UniqueFile fp(ha::OpenFixedForRead(ha::kHostnameOriginal));
    if (!fp) fp.reset(std::fopen(ha::kHostnameOriginalKept, "re"));
    if (fp) {
        char line[kHostnameSize] = "";
        // The first line is taken as read, its line end included.
        if (std::fgets(line, sizeof(line), fp.get()) && line[0]) {
            std::snprintf(buf, kHostnameSize, "%s", line);
            return 1;
        }
    }
    const int rc = ha_net_lnx_get_hostname(buf, kHostnameSize);
    if (rc != 1) HA_ERR("Failed to get hostname.[0x%04X %s:%d]", VERR_ARGS);
    return rc;
}
