/*
 * Refuses a null or empty directory name, then runs the non-strict list check.
 */
#include "cksum/cksum.h"
#include "error/error.h"

int CksumVerifyDir(const char* szDir) {
    if (!szDir || !*szDir) return VERR_EMPTY_PATH;
    return CksumCheckDir(szDir, 0);
}
