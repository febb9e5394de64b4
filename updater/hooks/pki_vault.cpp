// Re-keying of the PKI key vault (pre-hook row 5, soft): a vault sealed with
// the legacy key is sealed again with the current key before an update, and
// the add-on packages' private copies of the PKI client library, which know
// only the legacy key, are deleted.
#include <sodium.h>
#include <unistd.h>

#include <cstdio>

#include "hooks/pki_vault.h"
#include "hooks/pki_vault_internal.h"
#include "vlibc.h"
#include "vlog.h"

static constexpr const char kModule[] = "updater_hook_pre_lib";

namespace {

constexpr int kMountAttempts = 5;
constexpr int kUnmountAttempts = 5;

// Add-on packages that carry their own copy of the PKI client library.
constexpr const char* kPackagesWithPKILib[] = {
    "VeskDirectoryServer",
    "VeskMailServer",
    "VeskVPNServer",
    "VeskCloudSync",
};
constexpr const char* kPKILibNames[] = {"libveskpki.so", "libveskpki.so.6"};

void RemovePackagePKILibs() {
    for (const char* szPkg : kPackagesWithPKILib) {
        for (const char* szLib : kPKILibNames) {
            char szPath[256];
            std::snprintf(szPath, sizeof szPath, "/var/packages/%s/target/lib/%s", szPkg, szLib);
            // Gone already, or not removable: nothing to do about it here.
            (void)::unlink(szPath);
        }
    }
}

}  // namespace

bool PKIVaultOpen() {
    for (int i = 0; i < kMountAttempts; ++i) {
        if (VESKBootPartMount() == 0) return true;
        // Clears a stale mount of "/tmp/bootmnt". The failed mount has
        // released the boot lock already, and the unmount gives back only
        // what this process holds, so the lock is not released twice.
        (void)VESKBootPartUnmount();
    }
    return false;
}

bool PKIVaultClose() {
    for (int i = 0; i < kUnmountAttempts; ++i)
        if (VESKBootPartUnmount() == 0) return true;
    return false;
}

int UpdateVeskPKIVaultKey() {
    if (sodium_init() < 0) return -1;

    int result = 0;
    // The boot partition stays mounted, and the boot lock held, for the
    // whole migration.
    if (!PKIVaultOpen()) {
        VLOG(LOG_ERR, "UpdateVeskPKIVaultKey fail (open)");
        result = -1;
    } else if (PKIVaultIsCurrent()) {
        VLOG(LOG_ERR, "new vault, skip update");
    } else {
        pki::Secret content(kPKIVaultContentSize);
        if (!content || !PKIVaultLoadLegacy(content.get(), content.size())) {
            VLOG(LOG_ERR, "UpdateVeskPKIVaultKey fail (load)");
            result = -1;
        } else if (!PKIVaultFlush(content.get(), content.size())) {
            VLOG(LOG_ERR, "UpdateVeskPKIVaultKey fail (flush)");
            result = -1;
        } else {
            RemovePackagePKILibs();
        }
    }
    if (!PKIVaultClose()) VLOG(LOG_ERR, "UpdateVeskPKIVaultKey fail (close)");
    return result;
}
