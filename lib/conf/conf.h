// Device identity and feature flags: model properties from
// "/etc.defaults/veskinfo.conf", device settings from "/etc/veskinfo.conf",
// marker files under "/tmp" that keep an answer until reboot, the kernel's
// serial number and the scale-out storage cluster's configuration.
#pragma once

// The system's identity files. The device identity modules, the HA queries,
// the VM-cluster checks, the key vault and the update driver all read them:
// their one definition.
inline constexpr char kVESKDefaultsConfPath[] = "/etc.defaults/veskinfo.conf";
inline constexpr char kVESKConfPath[] = "/etc/veskinfo.conf";
inline constexpr char kVESKVersionPath[] = "/etc.defaults/VERSION";

// Feature flags: 1 or 0. A failed or missing read counts as 0.
//
// "ali_vos" is exactly "yes"; read once per process.
[[nodiscard]] int VESKConfAliVos();
// "plugbox" is "yes" ignoring case (a longer value is false); once per process.
[[nodiscard]] int VESKConfPlugbox();
// "supportraid" is "yes" ignoring case (a longer value is false); once per
// process.
[[nodiscard]] int VESKConfSupportRaid();
// "support_dual_head" is "yes" ignoring case; kept in "/tmp/.dualhead" or
// "/tmp/.not.dualhead" and once per process.
[[nodiscard]] int VESKConfSupportDualHead();
// "runsystemdr" of "/etc/veskinfo.conf" is "yes" ignoring case; kept in
// "/tmp/.systemdr.running" or "/tmp/.systemdr.not.running".
[[nodiscard]] int VESKConfSystemDRRunning();
// 1 when key of "/etc.defaults/veskinfo.conf" is "yes" ignoring case, else 0
// (also for a missing key or file).
[[nodiscard]] int VESKConfDefaultsKeyIsYes(const char* key);

// The device's serial number from the kernel (at most 35 characters, one
// trailing newline cut) in buf. Returns 0; also when it does not fit (length
// >= size): buf is then cleared and VERR_BAD_PARAM recorded. -1 on a null
// buffer or size <= 0 (VERR_BAD_PARAM) or an unreadable serial file (no code).
[[nodiscard]] int VESKBoxInfoGetHwSerialNumber(char* buf, int size);

// The serial number the device answers to: the cluster's while HA runs,
// none (-1) on dual-head models, else the device's own. Results as
// ha_get_sn or VESKBoxInfoGetHwSerialNumber.
[[nodiscard]] int VESKBoxInfoGetSerialNumber(char* buf, int size);

// Scale-out storage cluster.
//
// Reads key of "/var/packages/GlusterfsMgmt/etc/veskgluster.conf" into the
// cleared buf; results as VLIBCFileGetKeyValue, 0 when the file is not a
// regular file, -1 with VERR_BAD_PARAM for a null key.
[[nodiscard]] int VESKGlusterfsConfGet(const char* key, char* buf, int size);
// The "role" 1..15; 0 for none or out of range; negative on a read error.
[[nodiscard]] int VESKGlusterfsRoleGet();
// The role when the device has joined ("join_vos_cms" is "yes") and has a
// "gluster_id", else 0; negative on a read error.
[[nodiscard]] int VESKGlusterfsRole();
// 1 when the role has bit 0x1 (storage node), 0 when not, negative on error.
[[nodiscard]] int VESKGlusterfsIsStorageNode();
