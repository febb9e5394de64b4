#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "conf/conf.h"
#include "conf/conf_internal.h"
// The HA queries sit outside the library tree; the serial reader needs two.
#include "ha/ha.h"
#include "raii.h"
#include "vlog.h"

static constexpr const char kModule[] = "boxinfo_get_serial_number";

int conf::BoxInfoHwSerialReadAt(const char* path, char* buf, int size) {
    if (!buf || size <= 0) {
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return -1;
    char text[kSerialMax + 1] = {};
    const ssize_t n = ::read(fd.get(), text, kSerialMax);
    if (n < 0) return -1;
    size_t len = std::strlen(text);
    if (len > 0 && text[len - 1] == '\n') text[--len] = '\0';
    if (len >= static_cast<size_t>(size)) {
        // The caller's buffer is too small: it gets an empty text, and the
        // call still counts as done.
        std::memset(buf, 0, static_cast<size_t>(size));
        VSETERR(VERR_BAD_PARAM);
        return 0;
    }
    std::memcpy(buf, text, len + 1);
    return 0;
}

int VESKBoxInfoGetHwSerialNumber(char* buf, int size) {
    return conf::BoxInfoHwSerialReadAt(conf::kSerial, buf, size);
}

int VESKBoxInfoGetSerialNumber(char* buf, int size) {
    if (ha_is_running() == 1) {
        if (!buf || size <= 0) {
            VSETERR(VERR_BAD_PARAM);
            return -1;
        }
        return ha_get_sn(0, buf, static_cast<size_t>(size));
    }
    // Without HA a dual-head model has no serial number to answer with.
    if (VESKConfSupportDualHead() == 1) return -1;
    return VESKBoxInfoGetHwSerialNumber(buf, size);
}
