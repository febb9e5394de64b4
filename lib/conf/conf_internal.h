// Inside the device identity and feature flag modules.
#pragma once

#include <strings.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstring>

#include "conf/conf.h"
#include "file/file.h"
#include "file/fixed_file.h"

namespace conf {

inline constexpr auto& kDefaultsConf = kVESKDefaultsConfPath;
inline constexpr auto& kConf = kVESKConfPath;
inline constexpr char kSerial[] = "/proc/sys/kernel/vesk_serial";
inline constexpr char kGlusterConf[] = "/var/packages/GlusterfsMgmt/etc/veskgluster.conf";

// The serial file is read up to this many bytes.
inline constexpr size_t kSerialMax = 35;

// Per-process answers: unknown until the first call stores 0 or 1.
inline constexpr int kUnknown = -1;

// Reads key of path into a buffer of Cb bytes and compares it with "yes"
// (exactly, or ignoring case). A value that does not fit the buffer, a
// missing key and a failed read are all false.
template <size_t Cb>
int FlagValueIsYes(const char* path, const char* key, bool ignoreCase) {
    char value[Cb] = "";
    if (VLIBCFileGetKeyValue(path, key, value, static_cast<int>(Cb), 0) <= 0) return 0;
    return (ignoreCase ? ::strcasecmp(value, "yes") : std::strcmp(value, "yes")) == 0 ? 1 : 0;
}

// A flag whose answer is kept in one of two marker files until reboot.
struct MarkerFlag {
    const char* szYesMarker;
    const char* szNoMarker;
    const char* szConf;
    const char* szKey;
};

// The answer of a marker flag: the marker file that exists, else the setting
// (then the matching marker is made). *pFailedTouch gets the marker that
// could not be made, or null.
inline bool MarkerCounts(const char* path) {
    struct stat st;
    if (::lstat(path, &st) != 0) return false;
    if (st.st_uid == 0) return ::stat(path, &st) == 0;
    return VLIBCFixedFlagExists(path) == 1;
}

inline int MarkerFlagAnswer(const MarkerFlag& f, const char** pFailedTouch) {
    *pFailedTouch = nullptr;
    // A marker counts when it exists, whatever kind of file it is, if root
    // made it: markers live in "/tmp", and another user's is ignored (logged).
    if (MarkerCounts(f.szYesMarker)) return 1;
    if (MarkerCounts(f.szNoMarker)) return 0;
    const int yes = VLIBCFileCheckKeyValue(f.szConf, f.szKey, "yes", 0) == 1 ? 1 : 0;
    const char* marker = yes ? f.szYesMarker : f.szNoMarker;
    if (VLIBCFileTouch(marker) != 0) *pFailedTouch = marker;
    return yes;
}

// VESKBoxInfoGetHwSerialNumber over the given serial file.
int BoxInfoHwSerialReadAt(const char* path, char* buf, int size);

}  // namespace conf
