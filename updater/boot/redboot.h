// The package's boot-loader script.
#pragma once

// In the package directory; what it does to the boot loader is its own
// business.
inline constexpr char kRedBootScript[] = "uboot_do_upd.sh";

// Runs "uboot_do_upd.sh" of the current directory through the shell when it
// exists ("/bin/sh uboot_do_upd.sh", with " -g" added for a group update) and
// waits for it. Returns 0 when the script ran, whatever its exit status, or
// when there is none (logged); 19 when the shell could not be run or waited
// for (logged).
int VESKRedBootUpdCheckAndApply(bool blGroupUpdate);
