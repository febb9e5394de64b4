#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "cksum/cksum.h"
#include "file/fixed_file.h"
#include "raii.h"
#include "vlog.h"

static constexpr const char kModule[] = "lib/cksum/cksum_sub_list_create";

int CksumSubListCreate(const char* szList) {
    if (!szList || !*szList) {
        VLOG(LOG_ERR, "Bad parameters");
        return -1;
    }
    // Assembled lists live in "/tmp": a link or a file someone else planted
    // there must neither be written through nor end up on the boot
    // partition, so the list is always a new file of our own.
    // It replaces what was there in one step, so a link planted again after
    // a removal finds no moment to be followed.
    UniqueFd fd(VLIBCFixedFileCreate(szList, 0644));
    if (!fd) {
        VLOG(LOG_ERR, "Failed to create %s [%m]", szList);
        return -1;
    }
    return 0;
}
