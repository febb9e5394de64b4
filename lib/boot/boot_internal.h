// Internal to the boot family.
#pragma once

// What this process holds of the boot lock. A forked child inherits the
// parent's memory but not its semaphore undo record, so holding is tied to
// the process id: the child holds nothing until it takes the lock itself.
bool BootSemHeld();
void BootSemHeldSet(bool blHeld);
bool BootCountRaised();
void BootCountRaisedSet(bool blRaised);

// The mount (kBootSwitchMount) or unmount form of a switch: szDev on szDir.
int BootSwitch(const char* szDev, const char* szDir, int mode);

// Leaves a directory that root owns and only root may write at szDir (a
// fixed mount point in a shared directory): a link or other file there is
// removed, another user's or a writable directory removed when empty, else
// moved aside; 0, or -1 (logged naming the path) when that is not possible.
int BootMountPointPrepare(const char* szDir);
// After a successful mount: confirms that szDir is now the root of a mount of
// szDev and records it. 0, or -1 (logged; the mount is left alone).
int BootMountConfirm(const char* szDev, const char* szDir);
// Unmounts szDir only if it is still the mount this process confirmed last
// there. The result of umount2, or -1 when nothing of ours is there.
int BootMountRelease(const char* szDir);
