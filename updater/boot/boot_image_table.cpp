// The boot image table, the run's working copy of it, and the plan of which
// rows the package carries.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "boot_image.h"
#include "vlibc.h"
#include "vlog.h"

static constexpr const char kModule[] = "updater";

// The package calls the vendor data file "vender"; on the partition and in
// the backup it is "vendor". Each operation uses its own column.
const PATCHINFO kBootImageTable[kBootImageRows + 1] = {
    {"zImage", "zImage", 0, 0, 0, 0, 0, 0, 1},
    {"rd.gz", "rd.gz", 0, 0, 0, 0, 0, 0, 1},
    {"vendor", "vender", 0, 0, 0, 0, 0, 0, 0},
    {"grub_cksum.vesk", "grub_cksum.vesk", 0, 0, 0, 0, 0, 0, 1},
    {"hda1.tgz", "hda1.tgz", 0, 0, 0, 0, 0, 0, 0},
    {"updater", "updater", 0, 0, 0, 0, 0, 0, 0},
    {"VERSION", "VERSION", 0, 0, 0, 0, 0, 0, 0},
    {"checksum.vesk", "checksum.vesk", 0, 0, 0, 0, 0, 0, 0},
    {"", "", 0, 0, 0, 0, 0, 0, 0},
};

namespace {
PATCHINFO gWorkingTable[kBootImageRows + 1];
}  // namespace

PATCHINFO* BootImageWorkingTable() { return gWorkingTable; }

void BootImageTableCopy() {
    for (int i = 0; i <= kBootImageRows; ++i) gWorkingTable[i] = kBootImageTable[i];
    VLOG(LOG_ERR, "The VeskBoot partitions exist.");
}

int VESKBootInitPatch(PATCHINFO* rgPatch, int count) {
    if (!rgPatch) return -1;
    for (int i = 0; i < count && rgPatch[i].part && rgPatch[i].part[0]; ++i) {
        PATCHINFO& row = rgPatch[i];
        struct stat st;
        if (::stat(row.file, &st) == 0) {
            row.fneedupdate = 1;
            row.datalen = static_cast<uint64_t>(st.st_blocks) * 512;
            continue;
        }
        if (errno != ENOENT) {
            VLOG_TAG(LOG_ERR, "failed to stat file %s", row.file);
            return -1;
        }
        row.fneedupdate = 0;
        if (row.frequired == 1) {
            VLOG(LOG_ERR, "Lake of %s for upgrade", row.file);
            return -1;
        }
        char szPath[4096];
        std::snprintf(szPath, sizeof szPath, "%s/%s", kBootMountPoint, row.file);
        if (::stat(szPath, &st) != 0 && errno != ENOENT) {
            VLOG(LOG_ERR, "Failed to stat file %s", szPath);
            return -1;
        }
    }
    return 0;
}
