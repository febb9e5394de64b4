// Inside the HA state queries: the files they read, the log macros and the
// pure pieces that the unit tests reach without the device's fixed paths.
#pragma once

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <string_view>

#include "conf/conf.h"
#include "file/fixed_file.h"
#include "ha/ha.h"

// Each source file names its tag once:
//     static constexpr const char kHATag[] = "node";
#define HA_ERR(fmt, ...) ha_log(LOG_ERR, kHATag, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define HA_INFO(fmt, ...) ha_log(LOG_INFO, kHATag, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)

namespace ha {

inline constexpr char kRunningFlag[] = "/tmp/.ha.running";
inline constexpr char kNotRunningFlag[] = "/tmp/.ha.not.running";
inline constexpr auto& kDefaultsConf = kVESKDefaultsConfPath;
inline constexpr auto& kConf = kVESKConfPath;
inline constexpr char kRoleActiveFlag[] = "/tmp/ha_role_active";
inline constexpr char kCorosyncPid[] = "/var/run/corosync.pid";
inline constexpr char kPacemakerPid[] = "/var/run/pacemaker.pid";
inline constexpr char kHAConf[] = "/usr/vesk/etc/packages/HighAvailability/ha.conf";
inline constexpr char kHAConfCache[] = "/tmp/.ha.conf";
inline constexpr char kNodeStatus[] = "/tmp/ha/ha_node_status";
inline constexpr char kHostnameOriginal[] = "/tmp/.ha.hostname.original";
inline constexpr char kHostnameOriginalKept[] = "/var/lib/ha/ha.hostname.original";
inline constexpr char kSerial[] = "/proc/sys/kernel/vesk_serial";
inline constexpr char kCustomSerial[] = "/proc/sys/kernel/vesk_custom_serial";

// Key names are formatted into a buffer of this size.
inline constexpr size_t kConfKeySize = 32;
// Configuration values are read into a buffer of this size.
inline constexpr size_t kConfValueSize = 1024;
// The per-interface keys take an index up to this one.
inline constexpr int kConfMaxIfIndex = 11;
// The kernel's serial is read into a zero-filled buffer of this size.
inline constexpr size_t kSerialReadSize = 36;

// Formats the key name of a configuration type (types 30..40 with the index)
// into key (kConfKeySize bytes). 0, or -1 for a type outside 0..40 or an
// index above 11 for a per-interface type.
int ConfKeyName(int type, int idx, char* key, size_t cb);

// Whether a type's value may be kept in "/tmp/.ha.conf".
inline bool ConfTypeCached(int type) { return type != HA_CONF_COROSYNC_KEY; }

// ha_conf_get over the given configuration file and cache.
int ConfGetAt(const char* confPath, const char* cachePath, int type, int idx, char* buf, int size);

// The OR of the flags of every status word found (case-sensitively, as a
// substring) in text.
int NodeStatusFlagsOf(std::string_view text);

// ha_read_node_status over an open node-status stream: the flags of the last
// line for name, 0 when name is not listed. Lines of any length.
int NodeStatusReadStream(FILE* fp, const char* name);

// The HANodeState of a node's status flags.
int NodeStateOfFlags(int flags);

// The HAClusterState of the node states of "host0" (e) and "host1" (f).
int ClusterStateOf(int e, int f);

// The HA answer of ha_has_passive_server for a cluster state.
int PassiveServerOf(int clusterState);

// Turns up to kSerialReadSize raw bytes of a serial file into the serial
// text: at most 35 characters, one trailing line end removed. Copies it into
// out when it is shorter than size and returns 0; otherwise zero-fills out
// and returns 1 (the caller records VERR_BAD_PARAM).
int SerialTextPut(const char* raw, size_t n, char* out, size_t size);

// A fixed file in "/tmp" opened for reading: never a link, FIFO or a file
// another user may write (refused and logged naming the path). nullptr with
// errno set otherwise.
inline FILE* OpenFixedForRead(const char* path) {
    const int fd = VLIBCFixedFileOpen(path, O_RDONLY);
    if (fd < 0) return nullptr;
    FILE* fp = ::fdopen(fd, "re");
    if (!fp) ::close(fd);
    return fp;
}

}  // namespace ha
