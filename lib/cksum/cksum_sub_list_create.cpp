#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "cksum/cksum.h"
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
    if (::unlink(szList) != 0 && errno != ENOENT) {
        VLOG(LOG_ERR, "Failed to remove %s [%m]", szList);
        return -1;
    }
    UniqueFd fd(::open(szList, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) {
        VLOG(LOG_ERR, "Failed to create %s [%m]", szList);
        return -1;
    }
    return 0;
}
