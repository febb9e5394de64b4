#include <sys/mount.h>

#include <cstdio>

#include "boot/boot.h"
#include "boot/boot_internal.h"

namespace {
constexpr size_t kDevBufSize = 4096;
}  // namespace

int BootSwitch(const char* szDev, const char* szDir, int mode) {
    if (mode == kBootSwitchMount) {
        // A lock that cannot be taken must not stop an update on a system
        // whose semaphore or install-flag file is broken; it has been logged.
        (void)VESKBootLock();
        if (VESKBootDevMount(szDev, szDir) != 0) {
            (void)VESKBootUnlock();
            return -1;
        }
        return 0;
    }
    // Nothing mounted, or a failed unmount, is no reason to keep the lock.
    // Only a mount this process made and confirmed is taken down.
    (void)BootMountRelease(szDir);
    (void)VESKBootUnlock();
    return 0;
}

int VESKBootPartSwitch(const char* szDev, int mode) {
    char szDevice[kDevBufSize];
    std::snprintf(szDevice, sizeof szDevice, "%s", szDev ? szDev : kBootDevBoot);
    return BootSwitch(szDevice, kBootMountPoint, mode);
}

int VESKBootPartMount() { return VESKBootPartSwitch(kBootDevBoot, kBootSwitchMount); }

int VESKBootPartUnmount() { return VESKBootPartSwitch(kBootDevBoot, 0); }

int VESKFactoryPartMount() { return VESKBootPartSwitch(kBootDevFactory, kBootSwitchMount); }

int VESKFactoryPartUnmount() { return VESKBootPartSwitch(kBootDevFactory, 0); }
