/*
 * Takes the boot lock: waits on the semaphore, then raises the install count by writing "1" to the
 * install-flag file, giving the semaphore back when that file cannot be opened or written.
 */
#include <fcntl.h>

#include "boot/boot.h"
#include "boot/boot_internal.h"
#include "proc/proc.h"
#include "raii.h"
#include "vlog.h"

static constexpr const char kModule[] = "boot/boot_lock";

int VESKBootLock() {
    if (!VESKBootSemWait()) {
        VLOG(LOG_ERR, "Wait fail");
        return 0;
    }
    if (!VESKBootHasPartitions()) return 1;

    // Semaphore first, then the install count; release goes the other way.
    UniqueFd fd(::open(kBootInstallFlagPath, O_RDWR | O_CLOEXEC));
    if (!fd) {
        VLOG_TAG(LOG_ERR, "failed to open %s", kBootInstallFlagPath);
        (void)VESKBootSemSignal();
        return 0;
    }
    if (VLIBCProcWrite(fd.get(), "1", 1) < 1) {
        VLOG_TAG(LOG_ERR, "failed to inc refcnt on %s", kBootInstallFlagPath);
        (void)VESKBootSemSignal();
        return 0;
    }
    // Records the raise under this process id, so VESKBootUnlock lowers it once and a forked child
    // never does.
    BootCountRaisedSet(true);
    return 1;
}
