// The driver's run settings, the options of one invocation and the exit
// statuses of the run modes: what every layer of the driver may read.
#pragma once

#include <cstddef>

#include "ccc/ccc.h"

// Exit statuses of the run modes. The entry returns them as they are; the
// shell sees them modulo 256 (-1 arrives as 255).
// The version and space checks add their own codes (5 to 10, 13, 16, 20:
// updater_util.h).
enum : int {
    UPDT_OK = 0,
    UPDT_ERR_PARAM = -1,       // invalid option or -k value, -a failed, -d outside the installer
    UPDT_ERR_OPEN_CWD = 1,     // the start directory cannot be opened
    UPDT_ERR_RETURN_CWD = 2,   // the start directory cannot be re-entered at the end
    UPDT_ERR_CHDIR = 3,        // the package directory cannot be entered
    UPDT_ERR_MODEL = 12,       // the package is made for another model
    UPDT_ERR_BACKUP = 15,      // the boot images could not be backed up
    UPDT_ERR_INSTALL = 16,     // the boot images could not be installed
    UPDT_ERR_BOOTLOADER = 19,  // bootloader script not started, or the image plan failed
    UPDT_ERR_FLASH = 21,       // BIOS, factory refresh, boot mount or image verification
    UPDT_ERR_STAGE = 26,       // the system archive or its checksum list was not staged
    // The VM cluster refuses the update (CCCPrepareExitStatus maps its answer).
    UPDT_ERR_CCC_HARD = CCC_EXIT_HARD,
    UPDT_ERR_CCC_OTHER = CCC_EXIT_OTHER,
    UPDT_ERR_CCC_INCOMPATIBLE = CCC_EXIT_INCOMPATIBLE,
    UPDT_ERR_MIGRATION = 61,  // System Migration backup failed on a dual-head model
    UPDT_ERR_BUSY = 63,       // another update run holds the run lock
};

// Process-wide settings, filled by start-up and option parsing. The run
// modes receive them and hand down what each step needs; only the entry
// fetches the record itself. Texts are NUL-terminated and cut to fit.
struct UPDTRunSettings {
    char szVolumePath[32];     // target volume, "/volume1" by default
    char szPackageDir[256];    // the unpacked update package
    char szLanguage[8];        // "enu" by default
    char szProgramPath[1024];  // the command's first word, for the precheck
    bool blGroupUpdate;
    bool blInstallerEnv;  // no "/initrd": running from the installer's RAM disk
    bool blEmmcBoot;      // "support_emmc_boot" is "yes"
};

// The one record of the process.
UPDTRunSettings* UPDTRunSettingsGet();

// Options of one invocation, handed from the entry to the mode that runs.
struct UPDTRunOptions {
    bool blRecoverCheck;       // -a
    char szRecoverRoot[32];    // -a argument
    bool blDiskCheck;          // -d
    bool blMigrationBackup;    // -i
    bool blPreHook;            // -k pre
    bool blPostHook;           // -k post
    bool blPrecheck;           // -p
    bool blSmallUpdate;        // -r
    bool blStepS;              // -s: the final record uses "S" instead of "R"
    bool blDecompress;         // -x
    bool blBootHasPartitions;  // taken once at start-up
    const char* szCommand;     // the command's first word (never null)
};

// Copies src into dst of capacity cb, cut to cb - 1 characters. The one place
// where the driver's fixed-size texts are cut.
void UPDTCopyCut(char* dst, size_t cb, const char* src);
