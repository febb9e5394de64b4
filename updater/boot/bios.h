// BIOS update of an update run and of the -b run mode: the board vendor's
// flash tool, carried by the package, writes the package's BIOS image.
#pragma once

// In the package directory (the current directory).
inline constexpr char kBiosImage[] = "bios.ROM";
inline constexpr char kBiosTool[] = "H2OFFT-Lx64";
inline constexpr char kBiosToolConfig[] = "platform.ini";
// The tool's kernel module, a file of the system; removed afterwards under
// its module name.
inline constexpr char kBiosModuleDir[] = "/lib/modules";
inline constexpr char kBiosModuleFile[] = "phy_alloc_0815_x64.ko";
inline constexpr char kBiosModuleName[] = "phy_alloc";
// Exit codes of the tool that mean the BIOS was written.
inline constexpr int kBiosToolDone = 0;
inline constexpr int kBiosToolDoneOther = 4;

// Without "bios.ROM": nothing to do. Otherwise checks that the hardware
// version and the kernel's identification can be read and that the tool, its
// configuration and its module exist, creates "/dev/mem" when missing, loads
// the module, mounts the EFI system partition at "/boot/efi", runs the tool
// on the image and unmounts the partition again. The module is removed on
// every path. Returns 0 (written, or no image) or -1 (failed, logged; a tool
// failure also records VERR_CHILD).
int BiosUpdate();
