/*
 * Turns a mount path into its location type and volume number, and finds the root directory of the
 * volume a path lies in. Both match fixed prefixes. The root search reads the path the way sscanf
 * would, through a Scan chain where one failed step turns every later step into a no-op. ReadInt
 * follows "%d" but saturates instead of overflowing.
 */
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "vlog.h"
#include "volume/volume.h"
#include "volume/volume_internal.h"

static constexpr const char kModule[] = "volume_path_parse";

namespace {

struct Prefix {
    std::string_view prefix;
    int32_t type;
};
// Longer prefixes first: "/volume" would take them all.
constexpr Prefix kPrefixes[] = {
    {"/volumeX", VOL_LOC_EUNIT},    {"/volumeUSB", VOL_LOC_USB},
    {"/volumeSATA", VOL_LOC_ESATA}, {"/volumeGluster", VOL_LOC_GLUSTER},
    {"/volume", VOL_LOC_INTERNAL},
};

// A decimal number as "%d" reads it (blanks, a sign, at least one digit),
// saturated at the ends of int instead of overflowing.
bool ReadInt(const char*& p, int* out) {
    const char* q = p;
    while (std::isspace(static_cast<unsigned char>(*q))) ++q;
    bool neg = false;
    if (*q == '+' || *q == '-') neg = (*q++ == '-');
    if (!std::isdigit(static_cast<unsigned char>(*q))) return false;
    long long v = 0;
    for (; std::isdigit(static_cast<unsigned char>(*q)); ++q) {
        // Digits stop adding once v passes INT_MAX, so long long cannot overflow; "99999999999"
        // still consumes every digit and ends as INT_MAX.
        if (v <= INT_MAX) v = v * 10 + (*q - '0');
    }
    // Negating before the clamp sends "-99999999999" below INT_MIN, where it clamps to INT_MIN.
    if (neg) v = -v;
    *out = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
    p = q;
    return true;
}

// A path read against a pattern the way sscanf does: literal text, then
// numbers; whatever follows the last field does not matter.
class Scan {
public:
    explicit Scan(const char* p) : p_(p) {}
    Scan& Lit(std::string_view lit) {
        // A literal must match exactly at the current position; once ok_ is false the position
        // never moves again.
        if (ok_ && std::strncmp(p_, lit.data(), lit.size()) == 0) {
            p_ += lit.size();
        } else {
            ok_ = false;
        }
        return *this;
    }
    Scan& Int(int* out) {
        if (ok_ && !ReadInt(p_, out)) ok_ = false;
        return *this;
    }
    // A path component (up to "/" or the end), at least one character.
    Scan& Component(std::string_view* out) {
        if (ok_) {
            // strcspn stops at "/" or the end; an empty component, with the scan sitting on "/" or
            // at the end, fails the scan.
            const size_t n = std::strcspn(p_, "/");
            if (n == 0) {
                ok_ = false;
            } else {
                *out = std::string_view(p_, n);
                p_ += n;
            }
        }
        return *this;
    }
    bool ok() const { return ok_; }

private:
    const char* p_;
    bool ok_ = true;
};

}  // namespace

int volume::VolumePathClassify(const char* path, VolumePath* out) {
    if (!path || !out) return -1;
    for (const auto& pre : kPrefixes) {
        if (std::strncmp(path, pre.prefix.data(), pre.prefix.size()) != 0) continue;
        const char* rest = path + pre.prefix.size();
        // For internal and expansion-unit paths, the first component after the prefix must be all
        // digits. "/volume1/x" and "/volume" qualify, but "/volume1abc" returns 0 at once, with no
        // shorter prefix tried.
        if (pre.type == VOL_LOC_INTERNAL || pre.type == VOL_LOC_EUNIT) {
            const size_t n = std::strcspn(rest, "/");
            for (size_t i = 0; i < n; ++i) {
                if (!std::isdigit(static_cast<unsigned char>(rest[i]))) return 0;
            }
        }
        int number = 0;
        const char* p = rest;
        // A path with no digits after the prefix, such as "/volume" or "/volumeUSB/x", still
        // classifies, with number 0.
        if (!ReadInt(p, &number)) number = 0;
        out->nNumber = number;
        out->nType = pre.type;
        return 1;
    }
    return 0;
}

// Adds the bad-parameter error code and the debug log to the classification; a result of 0 sets no
// error code.
int VESKVolumePathParse(const char* path, VolumePath* out) {
    if (!path || !out) {
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    const int rc = volume::VolumePathClassify(path, out);
    if (rc == 0) VLOG(LOG_DEBUG, "NOT supported volume path: %s", path);
    return rc;
}

// The snapshot pattern is tried before the plain one, because "/volume1.snap_3/a" would otherwise
// give "/volume1". Order among the other prefixes is free: "/volumeUSB2" fails the "/volume"
// number step because "U" is not a digit.
int VESKVolumePathRootGet(const char* path, VolumePathRoot* out) {
    if (!path || !out) {
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    char* root = out->szRoot;
    const size_t cb = sizeof(out->szRoot);
    int a = 0, b = 0, c = 0;
    std::string_view comp;

    if (Scan(path).Lit("/volume").Int(&a).Lit(".snap_").Int(&b).ok()) {
        std::snprintf(root, cb, "%s%d.snap_%d", "/volume", a, b);
        out->nType = VOL_LOC_INTERNAL;
    } else if (Scan(path).Lit("/volume").Int(&a).ok()) {
        std::snprintf(root, cb, "%s%d", "/volume", a);
        out->nType = VOL_LOC_INTERNAL;
    } else if (Scan(path).Lit("/volumeGluster").Int(&a).ok()) {
        std::snprintf(root, cb, "%s%d", "/volumeGluster", a);
        out->nType = VOL_LOC_GLUSTER;
    } else if (Scan(path).Lit("/volumeX").Int(&a).ok()) {
        std::snprintf(root, cb, "%s%d", "/volumeX", a);
        out->nType = VOL_LOC_EUNIT;
    } else if (Scan(path)
                   .Lit("/volumeUSB")
                   .Int(&a)
                   .Lit("/usbshare")
                   .Int(&b)
                   .Lit("-")
                   .Int(&c)
                   .ok()) {
        // For example, "/volumeUSB2/usbshare1-3/dir" gives the root "/volumeUSB2/usbshare1-3".
        std::snprintf(root, cb, "%s%d/%s%d-%d", "/volumeUSB", a, "usbshare", b, c);
        out->nType = VOL_LOC_USB;
    } else if (Scan(path).Lit("/volumeUSB").Int(&a).Lit("/").Component(&comp).ok() &&
               comp.starts_with("usbshare")) {
        std::snprintf(root, cb, "%s%d/%.*s", "/volumeUSB", a, static_cast<int>(comp.size()),
                      comp.data());
        out->nType = VOL_LOC_USB;
    } else if (Scan(path)
                   .Lit("/volumeSATA")
                   .Int(&a)
                   .Lit("/satashare")
                   .Int(&b)
                   .Lit("-")
                   .Int(&c)
                   .ok()) {
        std::snprintf(root, cb, "%s%d/%s%d-%d", "/volumeSATA", a, "satashare", b, c);
        out->nType = VOL_LOC_ESATA;
    } else if (Scan(path).Lit("/volumeSATA").Int(&a).Lit("/").Component(&comp).ok() &&
               comp == "satashare") {
        std::snprintf(root, cb, "%s%d/%s", "/volumeSATA", a, "satashare");
        out->nType = VOL_LOC_ESATA;
    } else if (Scan(path).Lit("/volumeSATA/satashare").Int(&b).Lit("-").Int(&c).ok()) {
        std::snprintf(root, cb, "%s/%s%d-%d", "/volumeSATA", "satashare", b, c);
        out->nType = VOL_LOC_ESATA;
    } else if (std::strncmp(path, "/volumeSATA/satashare", 21) == 0) {
        std::snprintf(root, cb, "%s/%s", "/volumeSATA", "satashare");
        out->nType = VOL_LOC_ESATA;
    } else {
        // An unrecognized path returns -1 without setting an error code.
        return -1;
    }
    return 0;
}
