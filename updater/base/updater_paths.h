// Fixed paths of the system that more than one step of the driver reads or
// writes. A path used by one module only stays in that module.
#pragma once

#include "conf/conf.h"

// Identity of the running system. Absolute: the version readers put a root
// directory in front ("/tmpRoot" for the system on disk).
inline constexpr auto& kUPDTVersionPath = kVESKVersionPath;
inline constexpr auto& kUPDTSysInfoPath = kVESKDefaultsConfPath;

// The package's version record, in the package directory.
inline constexpr char kUPDTPatchVersionName[] = "VERSION";
// The SAS firmware tool, a folder of the package: staged on the volume and
// kept in the recovery copy.
inline constexpr char kUPDTSasToolName[] = "sas_fw_upgrade_tool";

// The boot partition's previous files, in the target volume.
inline constexpr char kUPDTBackupFolder[] = "veskb@ckup";

// Where the root partition of the system on disk is mounted for a check.
inline constexpr char kUPDTRootMountPoint[] = "/tmpRoot";
