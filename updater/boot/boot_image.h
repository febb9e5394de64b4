// Boot image transaction on the boot partition "/dev/veskboot2" and the
// System Migration recovery copy, as the update run calls them.
//
// Every file about to be overwritten is first copied to the backup folder
// "veskb@ckup" of the target volume; the new files go in with a checksum list
// cut from the package's list for exactly them; the partition is remounted
// and verified (the installation is retried up to five times); on a failure
// of this or a later step the old files are put back from the backup.
#pragma once

#include <cstdint>

#include "updater_paths.h"

struct UPDTRunSettings;

// One row of the boot image table.
struct PATCHINFO {
    // Name on the boot partition and in the backup folder; key of its checksum line.
    const char* part;
    const char* file;    // name in the package directory; the file keeps it on the boot partition
    uint32_t start;      // raw-flash partition start; unused on boot partitions
    uint64_t datalen;    // allocated size of the package's file (blocks * 512)
    uint32_t size;       // raw-flash partition size; unused on boot partitions
    int32_t balance;     // raw-flash erase blocks left over; unused on boot partitions
    int32_t blockshift;  // raw-flash erase blocks moved by a re-partition; unused
    int fneedupdate;     // set by VESKBootInitPatch: the package carries the file
    int frequired;       // the update cannot go on without the file
};

// Rows of the boot image table; the table itself ends with one more row
// whose part is empty.
inline constexpr int kBootImageRows = 8;
// Where the boot partition's list is assembled before it is copied there.
inline constexpr char kBootAssembledList[] = "/tmp/checksum.vesk.tmp";
// Where the recovery folder's list is assembled.
inline constexpr char kBootRecoverList[] = "/tmp/checksum.vesk.recover";
// The recovery folder, below the system partition's mount point.
inline constexpr char kBootRecoverFolder[] = "/.vesk/patch";
// Marker of a group update package that refreshes the factory partition.
inline constexpr char kBootFactoryRefreshMarker[] = ".update_veskboot1";
// Verification attempts before the update gives up and rolls back.
inline constexpr int kBootVerifyAttempts = 5;
// Seconds the boot partition rests unmounted before it is verified.
inline constexpr unsigned kBootSettleSeconds = 5;

// The eight rows and the end row, as every run starts from them.
extern const PATCHINFO kBootImageTable[kBootImageRows + 1];

// The operations on a table below need the boot partition mounted at
// "/tmp/bootmnt" and the package directory as the current directory. They
// walk at most count rows and stop early at a row whose part is empty.

// Plans the rows: fneedupdate 1 for each file the package carries, 0 for the
// others; datalen from the package's file. -1 (logged) when a required file
// is missing from the package or a file cannot be examined; else 0.
[[nodiscard]] int VESKBootInitPatch(PATCHINFO* rgPatch, int count);

// Copies the partition's file of every planned row into the backup folder
// of the volume szVolumePath.
// A row's file that is not on the partition is skipped (its stale copy in the
// backup folder is removed, so that a restore deletes the new file), unless
// the row is required; a file that is there but cannot be copied fails the
// backup before anything is written. 0 or -1 (logged).
[[nodiscard]] int VESKBootBackupPatch(PATCHINFO* rgPatch, int count, const char* szVolumePath);

// Writes the planned rows onto the partition ("updater", "VERSION" and, when
// the device does not boot from eMMC, "hda1.tgz" are removed from it
// instead) and, unless blSmallUpdate, replaces its checksum list with the
// package's lines of the installed files. The package directory and the
// eMMC boot flag come from s. 0, -1 (logged), or the positive
// error of the version readers (6 to 9): every non-zero result is a failure.
[[nodiscard]] int VESKBootInstallPatch(PATCHINFO* rgPatch, int count, bool blSmallUpdate,
                                       const UPDTRunSettings* s);

// Puts back every planned row from the backup folder of the volume
// szVolumePath, or deletes the row's
// file from the partition when the backup holds none (it was not there
// before the update). Goes on after failures. 0 when every planned row is
// as before, else -1 (logged).
[[nodiscard]] int VESKBootRestorePatch(PATCHINFO* rgPatch, int count, const char* szVolumePath);

// Removes an obsolete file from the boot partition, mounting it for that.
// -1 only when the boot partition cannot be mounted; a failed removal gives
// rm's positive exit status, which callers take as success.
[[nodiscard]] int VESKBootRemoveFile(const char* szName);

// Makes the run's working copy of the boot image table and logs that the
// boot partitions exist. The run calls it before its progress records "A" 10
// and "P" 0 and the bootloader script, which come between the table copy and
// the mount.
void BootImageTableCopy();

// The run's working copy (kBootImageRows rows and the end row).
PATCHINFO* BootImageWorkingTable();

// The boot partition update from the mount to "==== Finish flash update ====":
// mount, plan, backup, install, verify with retries, release, factory step,
// group refresh, BIOS, for the package, volume and update kind of s.
// Returns 0 or 15, 16, 19, 21; *pblRollback tells
// whether the failure needs the rollback (the boot images were replaced).
[[nodiscard]] int BootImageUpdate(const UPDTRunSettings* s, bool blSmallUpdate, bool* pblRollback);

// Puts the previous boot images back from the backup folder. 0 restored;
// 1 the restore did not bring back every file, so the backup folder holds
// the only copy of some old image and must stay; -1 the boot partition could
// not be mounted. Logged. The run removes the staged files itself afterwards.
[[nodiscard]] int BootImageRollback(const char* szVolumePath);

// Copies the package's system patch files and their checksum lines to the
// recovery folder "/.vesk/patch" of the system partition. true on success.
[[nodiscard]] bool SystemMigrationBackup(const UPDTRunSettings* s);

// Writes szSrc as szDir/szName so that a crash or power cut at any moment
// leaves that name holding either its old content or the whole new one:
// "/bin/cp -f -- SRC DIR/.NAME.new", then the copy synced, renamed over
// NAME, and the directory synced. When szDir has no room for the new file
// beside the old one, the copy goes straight over NAME instead (logged; the
// backup covers it). 0, or -1 with the failed command in szCmd (not logged
// beyond what UPDTExecute logs). szCmd is at least 8192 bytes.
[[nodiscard]] int BootImagePlace(const char* szSrc, const char* szDir, const char* szName,
                                 char* szCmd, size_t cbCmd);

// fsync of a file or directory by path (never through a link). 0 or -1.
[[nodiscard]] int BootImageSyncPath(const char* szPath);

// Name of the record that a backup folder holds once its set is complete.
inline constexpr char kBootBackupRecord[] = ".backup_complete";

// Whether the backup folder of the volume holds a complete set (its record
// is there).
[[nodiscard]] bool BootBackupRecordExists(const char* szVolumePath);
// Removes the record (and syncs the folder) before the folder itself goes,
// so that a folder half removed is never taken for a complete set. 0 or -1.
[[nodiscard]] int BootBackupRecordRemove(const char* szVolumePath);
