// Paths and helpers shared by the VM cluster operations.
#pragma once

#include "conf/conf.h"

inline constexpr const char kCCCInfoPath[] = "/usr/vesk/etc/ccc/cccinfo.conf";
inline constexpr const char kCCCIncompatibleMarker[] = "/usr/vesk/etc/ccc/incompatible.upgrading";
inline constexpr auto& kCCCVersionPath = kVESKVersionPath;
inline constexpr const char kCCCRecordOverride[] = "/tmp/ccc.compatibility.record.overwrite.qc";
inline constexpr const char kCCCForceIncompatible[] = "/tmp/.ccc.force.incompatible.upgrade";
inline constexpr const char kCCCTool[] = "/var/packages/Virtualization/target/bin/veskccctool";
inline constexpr const char kCCCPrepareSystem[] = "/usr/vesk/bin/veskcccupgradeprepare";
inline constexpr const char kCCCPreparePackage[] =
    "/var/packages/Virtualization/target/bin/veskcccupgradeprepare";
inline constexpr const char kCCCGuestTool[] =
    "/var/packages/Virtualization/target/bin/veskcccguest";

// Oldest running build the new system is compatible with, and the smallest
// fix level required for exactly that build.
inline constexpr int kCCCDefaultVernum = 23527;
inline constexpr int kCCCDefaultCritnum = 0;
