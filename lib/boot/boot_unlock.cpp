#include <fcntl.h>

#include "boot/boot.h"
#include "boot/boot_internal.h"
#include "proc/proc.h"
#include "raii.h"
#include "vlog.h"

static constexpr const char kModule[] = "boot/boot_lock";

int VESKBootUnlock() {
    int ok = 1;
    // Only what this process took is given back: after a failed mount the
    // lock is already released, and callers (the key vault's retries) still
    // call the unmount form to clear a stale mount.
    if (VESKBootHasPartitions() && BootCountRaised()) {
        // One try per hold: a count we failed to lower is not lowered twice.
        BootCountRaisedSet(false);
        UniqueFd fd(::open(kBootInstallFlagPath, O_RDWR | O_CLOEXEC));
        if (!fd) {
            VLOG_TAG(LOG_ERR, "failed to open %s", kBootInstallFlagPath);
            ok = 0;
        } else if (VLIBCProcWrite(fd.get(), "0", 1) < 1) {
            VLOG_TAG(LOG_ERR, "failed to dec refcnt on %s", kBootInstallFlagPath);
            ok = 0;
        }
    }
    if (BootSemHeld() && !VESKBootSemSignal()) VLOG(LOG_ERR, "Signal fail");
    return ok;
}
