// The cluster's serial number.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "ha/ha_internal.h"
#include "raii.h"
#include "vlog.h"

static constexpr const char kHATag[] = "ha_get_sn";
// The module the error slot names.
static constexpr const char kModule[] = "ha_get_sn";

// The raw bytes land in a zero-filled buffer whose last byte is forced to NUL, so a serial with no
// NUL is cut at 35 characters. Example: "ABC\n" gives length 3, which fits a size of 4.
int ha::SerialTextPut(const char* raw, size_t n, char* out, size_t size) {
    char text[kSerialReadSize] = {};
    std::memcpy(text, raw, n < sizeof(text) ? n : sizeof(text));
    text[sizeof(text) - 1] = '\0';  // at most 35 characters
    size_t len = std::strlen(text);
    if (len > 0 && text[len - 1] == '\n') text[--len] = '\0';
    if (len >= size) {
        std::memset(out, 0, size);
        return 1;
    }
    std::memcpy(out, text, len + 1);
    return 0;
}

int ha_get_sn(int custom, char* buf, size_t size) {
    if (!buf || size == 0) {
        HA_ERR("%s", std::strerror(EINVAL));
        return -1;
    }
    const int type = custom ? HA_CONF_HA_SN_CUSTOM : HA_CONF_HA_SN;
    // ha_conf_get takes an int size, so a larger size is clamped to INT32_MAX.
    const int cb = size > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(size);
    if (ha_conf_get(type, 0, buf, cb) == 0) return 0;
    HA_ERR("Failed to get HA serial number from conf.");

    UniqueFd fd(::open(custom ? ha::kCustomSerial : ha::kSerial, O_RDONLY | O_CLOEXEC));
    ssize_t n = -1;
    char raw[ha::kSerialReadSize] = {};
    // A failed open leaves n at -1, so a missing file and a failed read both return -1; an empty
    // read gives an empty serial and 0.
    if (fd) n = ::read(fd.get(), raw, sizeof(raw));
    if (n < 0) {
        HA_ERR("Failed to get serial number");
        return -1;
    }
    // A serial too long for buf still returns 0, with buf zero-filled and the error recorded.
    if (ha::SerialTextPut(raw, static_cast<size_t>(n), buf, size) != 0) {
        VSETERR(VERR_BAD_PARAM);
    }
    return 0;
}
