/*
 * Passes the factory boot device, the EFI mount point and the caller's mode to BootSwitch.
 */
#include "boot/boot.h"
#include "boot/boot_internal.h"

int VESKEfiPartSwitch(int mode) { return BootSwitch(kBootDevFactory, kEfiMountPoint, mode); }
