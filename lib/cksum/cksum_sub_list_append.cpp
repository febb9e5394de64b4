#include <fcntl.h>
#include <sys/wait.h>

#include <cstdio>

#include "cksum/cksum.h"
#include "error/error.h"
#include "proc/proc.h"
#include "raii.h"
#include "vlog.h"

static constexpr const char kModule[] = "lib/cksum/cksum_sub_list_append";

int CksumSubListAppend(const char* szName, const char* szSrcList, const char* szList) {
    if (!szName || !szSrcList || !szList) {
        VLOG(LOG_ERR, "Bad parameters");
        return -1;
    }
    // Never created here: CksumSubListCreate made it fresh, and a link put in
    // its place since is not followed.
    UniqueFd fd(::open(szList, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        VLOG(LOG_ERR, "Failed to open %s [%m]", szList);
        return -1;
    }
    // Run without a shell, and "-e" keeps a name that starts with "-" a
    // pattern: names come from the package.
    FILE* pipe = VLIBCProcPopen("/bin/grep", "re", "-i", "-e", szName, szSrcList, nullptr);
    if (!pipe) {
        VLOG(LOG_ERR, "Failed to run grep for %s" VERR_FMT, szName, VERR_ARGS);
        return -1;
    }
    bool blWritten = true;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) {
        if (VLIBCProcWrite(fd.get(), buf, n) != static_cast<ssize_t>(n)) {
            blWritten = false;
            break;
        }
    }
    const int status = VLIBCProcPclose(pipe);
    if (!blWritten) {
        VLOG(LOG_ERR, "Failed to append to %s", szList);
        return -1;
    }
    const int code = VLIBCProcWaitStatus(status);
    if (code < 0) VLOG(LOG_ERR, "grep for %s in %s did not end normally", szName, szSrcList);
    return code;
}
