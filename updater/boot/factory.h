// Factory partition (/dev/veskboot1): the factory step of an update and of
// the -f run mode, the refresh of its boot files in group updates, and the
// hardware version that the BIOS update reads too.
#pragma once

#include <cstddef>

// The model's hardware version, one line, possibly followed by a "-j" model
// suffix that is not part of the version.
inline constexpr char kHwVersionPath[] = "/proc/sys/kernel/vesk_hw_version";
// Buffer its callers read the version into: at most 31 characters are kept.
inline constexpr size_t kHwVersionSize = 32;
// In the package directory: asks a group update to refresh the factory
// partition's boot files.
inline constexpr char kFactoryRefreshMarker[] = ".update_veskboot1";
// Attempts of the refresh before it gives up.
inline constexpr int kFactoryRefreshAttempts = 5;

// Reads one line of kHwVersionPath into szBuf (cbBuf bytes, cleared first)
// and cuts it at the first "-j". Returns 0, or -1 for a null buffer, a file
// that cannot be opened or a failed read. Not logged.
[[nodiscard]] int HwVersionGet(char* szBuf, size_t cbBuf);
// As HwVersionGet, from szPath.
[[nodiscard]] int HwVersionGetFrom(const char* szPath, char* szBuf, size_t cbBuf);

// Whether this model needs its factory partition updated: no model does.
// Logs the hardware version (or that it could not be read). Returns 0.
int FactoryUpdateNeeded();

// The factory step: asks FactoryUpdateNeeded and, with nothing to do, never
// mounts the partition. Returns 0.
int FactoryUpdate();

// Copies "rd.gz", "zImage" and "grub.conf" of the current directory onto the
// factory partition (the last one under "EFI/boot/"), in up to five
// attempts, each mounting and releasing the partition once. Returns 0 when an
// attempt copied all three, 21 after the fifth failed attempt (the caller
// logs it and rolls back). What an earlier attempt copied stays.
int FactoryBootRefresh();
