// The update driver: run settings, options of one invocation, the run modes and
// the reporting channels every step of an update writes to.
#pragma once

#include <cstddef>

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
    UPDT_ERR_CCC_HARD = 56,    // the VM cluster refuses the update: 56, 57, 58
    UPDT_ERR_CCC_OTHER = 57,
    UPDT_ERR_CCC_INCOMPATIBLE = 58,
    UPDT_ERR_MIGRATION = 61,  // System Migration backup failed on a dual-head model
    UPDT_ERR_BUSY = 63,       // another update run holds the run lock
};

// Process-wide settings, filled by start-up and option parsing and read by the
// other steps of the driver. Texts are NUL-terminated and cut to fit.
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

// The program's entry: start-up, options, mode. Returns the exit status.
int UPDTMain(int argc, char** argv);

// The default mode. Returns the exit status (0 or one of UPDT_ERR_*, or the
// result of the space and version checks).
int UPDTUpdateRun(UPDTRunSettings* settings, const UPDTRunOptions* options);

// The package directory of an update run: the program's own directory (the
// command's first word, cut to the capacity, up to its last "/"), or
// "<volume>/upd@te" when the command has no "/".
void UPDTPackageDirFromCommand(char* szDir, size_t cbDir, const char* szCommand,
                               const char* szVolumePath);

// -a: checks "<root>/.vesk/patch" against its checksum list. 0 or -1.
[[nodiscard]] int UPDTRecoverPatchCheck(const char* szRoot);

// Runs a command line through the system shell and waits. 0 when the shell ran
// and the command exited with 0; -1 otherwise (null command included), logged.
[[nodiscard]] int UPDTExecute(const char* szCmd);

// Reporting. Failures of these never change the course of a run.
inline constexpr const char kUPDTLogPath[] = "/var/log/veskupdate.log";
inline constexpr const char kUPDTProgressPath[] = "/tmp/update.progress";
inline constexpr const char kUPDTMessagePath[] = "/tmp/update.message";

// Appends "<local time>\t<text>" to the update log; a null text writes nothing.
void UPDTLog(const char* szText);
// As UPDTLog, into the given file.
void UPDTLogTo(const char* szPath, const char* szText);

// Writes the record "%c:%d:      " (value capped at 100) at the start of the
// progress file, without truncating it.
void UPDTSetProgress(char chStep, int iValue);
// Formats the progress record into buf (at least 24 bytes); returns its length.
int UPDTFormatProgress(char* buf, size_t cb, char chStep, int iValue);

// Writes text at the start of path under a non-blocking exclusive flock, never
// through a symbolic link. 0 written, -1 cannot open or create, -2 lock
// refused (after 20 retries of 337 us when blWait), -3 write failed.
[[nodiscard]] int UPDTWriteLockedFile(const char* szPath, const char* szText, bool blWait);
// As UPDTWriteLockedFile: iTimeoutMs -1 never waits, 0 waits the 20 retries,
// above 0 goes on waiting after them until that many ms have passed (logged
// when they pass without the lock).
[[nodiscard]] int UPDTWriteLockedFileWithin(const char* szPath, const char* szText,
                                            int iTimeoutMs);
// The last record of a run (success or failure): as UPDTSetProgress, but a
// reader holding the lock is waited for (up to a minute) instead of the
// record being dropped, since nothing would overwrite a lost last record.
void UPDTSetFinalProgress(char chStep, int iValue);

// Sets "extramsg" of the message file to the text, quoted. 1 written, -1
// failed, logged "Failed to VLIBCFileSetKeyValue" with the error slot under the
// caller's module and line. A symbolic link at the path is replaced, never
// followed.
#define UPDTSetExtraMessage(text) UPDTSetExtraMessageAt(kUPDTMessagePath, (text), kModule, __LINE__)
int UPDTSetExtraMessageAt(const char* szPath, const char* szText, const char* szModule, int iLine);

// Post-action of the update run: on systems up to build 5873 writes and runs
// the PostgreSQL dump script, otherwise removes an old one. A failed dump is
// logged and never stops the run.
void UPDTPgDumpPostAction();

// Creates path afresh (whatever was there is removed) with mode 0700, never
// through a link, and writes the PostgreSQL dump script into it. 0 or -1.
[[nodiscard]] int UPDTWritePgDumpScript(const char* szPath);
// The script text, 431 bytes.
extern const char kUPDTPgDumpScript[];
extern const size_t kUPDTPgDumpScriptLen;

// Clears the "vos-upgrade" marker of the package services after a failed update
// on build 7135.
void UPDTResetUpgradeReason(const char* szBuildNumber);
