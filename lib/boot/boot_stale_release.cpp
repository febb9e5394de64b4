#include <fcntl.h>
#include <sys/mount.h>

#include <cstdio>
#include <cstring>

#include "boot/boot.h"
#include "proc/proc.h"
#include "raii.h"
#include "vlog.h"

static constexpr const char kModule[] = "boot/boot_stale_release";

namespace {

constexpr const char* kMountPoints[] = {kBootMountPoint, kEfiMountPoint};
constexpr const char* kBootDevices[] = {kBootDevFactory, kBootDevBoot};

enum class Found { None, Boot, Other };

// What stands on szDir now, by the kernel's mount table (the topmost mount
// counts). szSource gets the mount's source.
Found MountedOn(const char* szDir, char* szSource, size_t cbSource) {
    UniqueFile fp(std::fopen("/proc/self/mountinfo", "re"));
    if (!fp) return Found::None;
    Found found = Found::None;
    char szLine[4096];
    while (std::fgets(szLine, sizeof szLine, fp.get())) {
        // "id parent major:minor root mountpoint options [optional...] - type source super"
        char szPoint[1024];
        if (std::sscanf(szLine, "%*s %*s %*s %*s %1023s", szPoint) != 1) continue;
        if (std::strcmp(szPoint, szDir) != 0) continue;
        const char* pDash = std::strstr(szLine, " - ");
        char szSrc[1024] = "";
        if (!pDash || std::sscanf(pDash + 3, "%*s %1023s", szSrc) != 1) continue;
        found = Found::Other;
        for (const char* dev : kBootDevices)
            if (std::strcmp(szSrc, dev) == 0) found = Found::Boot;
        std::snprintf(szSource, cbSource, "%s", szSrc);
    }
    return found;
}

bool LowerInstallCount() {
    UniqueFd fd(::open(kBootInstallFlagPath, O_RDWR | O_CLOEXEC));
    return fd && VLIBCProcWrite(fd.get(), "0", 1) == 1;
}

}  // namespace

int VESKBootStaleRelease() {
    // With the boot lock held nobody alive works on a boot partition: what
    // is mounted at the fixed points now belongs to a holder that died.
    const int held = VESKBootLock();
    int released = 0;
    bool failed = false;
    for (const char* szDir : kMountPoints) {
        for (int guard = 0; guard < 16; ++guard) {
            char szSource[1024] = "";
            const Found f = MountedOn(szDir, szSource, sizeof szSource);
            if (f == Found::None) break;
            if (f == Found::Other) {
                VLOG_TAG(LOG_ERR, "%s is mounted on %s: not a boot partition, left alone", szSource,
                         szDir);
                break;
            }
            if (::umount(szDir) != 0) {
                VLOG_TAG(LOG_ERR, "failed to release the stale mount of %s on %s [%m]", szSource,
                         szDir);
                failed = true;
                break;
            }
            ++released;
            VLOG_TAG(LOG_ERR, "released the stale mount of %s on %s left by a dead run", szSource,
                     szDir);
            if (VESKBootHasPartitions()) {
                if (LowerInstallCount())
                    VLOG_TAG(LOG_ERR, "lowered the install count the dead run left raised");
                else
                    VLOG_TAG(LOG_ERR, "failed to dec refcnt on %s", kBootInstallFlagPath);
            }
        }
    }
    if (held) (void)VESKBootUnlock();
    return failed ? -1 : released;
}
