/*
 * Turns CksumVerifyDir's code for a directory into 0 or -1, logging the failure.
 */
#include "cksum/cksum.h"
#include "vlog.h"

static constexpr const char kModule[] = "lib/cksum/boot_verify_patch";

int VESKBootVerifyPatch(const char* szDir) {
    if (CksumVerifyDir(szDir) != 0) {
        VLOG_TAG(LOG_ERR, "fail to copy checksum file.");
        return -1;
    }
    return 0;
}
