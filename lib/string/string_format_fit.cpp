/*
 * Bounded formatting over vsnprintf: success means the full text and its terminator fit in cb
 * bytes.
 */
#include <cstdarg>
#include <cstdio>

#include "string/string.h"

bool VLIBCFormatFitV(char* buf, size_t cb, const char* fmt, va_list ap) {
    if (!buf || cb == 0) return false;
    if (!fmt) {
        buf[0] = '\0';
        return false;
    }
    const int n = std::vsnprintf(buf, cb, fmt, ap);
    if (n < 0) {
        // What a failed format left behind is unspecified: hand back nothing.
        buf[0] = '\0';
        return false;
    }
    // vsnprintf reports the uncut length, so n equal to cb is one byte short: "abcd" with cb 4
    // leaves "abc" and returns false.
    return static_cast<size_t>(n) < cb;
}

bool VLIBCFormatFit(char* buf, size_t cb, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const bool fit = VLIBCFormatFitV(buf, cb, fmt, ap);
    va_end(ap);
    return fit;
}
