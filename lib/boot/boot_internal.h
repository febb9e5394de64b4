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
