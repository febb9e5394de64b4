// Boot image transaction on the boot partition and the System Migration
// recovery copy, as the update run calls them.
#pragma once

// Removes an obsolete file from the boot partition. Negative only when the
// boot partition cannot be mounted.
int VESKBootRemoveFile(const char* szName);

// Makes the run's working copy of the boot image table and logs that the
// boot partitions exist. The run calls it before its progress records "A" 10
// and "P" 0 and the bootloader script, which come between the table copy and
// the mount.
void BootImageTableCopy();

// The boot partition update from the mount to "==== Finish flash update ====":
// mount, plan, backup, install, verify with retries, release, factory step,
// group refresh, BIOS. Returns 0 or 15, 16, 19, 21; *pblRollback tells
// whether the failure needs the rollback (the boot images were replaced).
int BootImageUpdate(bool blSmallUpdate, bool blGroupUpdate, bool* pblRollback);

// Puts the previous boot images back from the backup folder. 0 done (restore
// and release failures are logged, not returned); -1 the boot partition could
// not be mounted. The run removes the staged files itself afterwards.
int BootImageRollback();

// Copies the package's system patch files to "/.vesk/patch" of the system
// partition. true on success.
bool SystemMigrationBackup();
