// The package's bootloader script.
#pragma once

// Runs "uboot_do_upd.sh" of the current directory when present. 0 done or
// skipped, 19 the script could not be started.
int VESKRedBootUpdCheckAndApply(bool blGroupUpdate);
