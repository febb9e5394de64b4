/*
 * Upper-cases a UTF-8 string through UTF-16. The text is decoded and upper-cased with root rules,
 * the UTF-8 result is measured, then encoded into an exact-size private buffer, and only then
 * copied to out if it fits. On success the return is the byte length of the upper-cased text, so a
 * caller can pass cb 0 to size a buffer and then call again.
 */
#include <climits>
#include <cstring>

#include <unicode/ustring.h>

#include "raii.h"
#include "unicode/unicode.h"
#include "unicode/unicode_internal.h"
#include "vlog.h"

static constexpr const char kModule[] = "unicode_utf8str_upper";

int VLIBCUnicodeUTF8StrUpper(const char* sz, char* out, int cb) {
    if (!sz || cb < 0 || (cb > 0 && !out)) {
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    // Empty input skips ICU and returns 0, writing "" when there is room.
    if (*sz == '\0') {
        if (cb > 0) *out = '\0';
        return 0;
    }
    const size_t len = std::strlen(sz);
    // The same guard as the case comparison: 2 * len + 1 must stay within int32_t.
    if (len > (INT32_MAX - 1) / 2) {
        VSETERR(VERR_OUT_OF_MEMORY);
        return -1;
    }
    const int32_t cchConv = static_cast<int32_t>(2 * len + 1);
    UCharBuffer conv = NewUCharBuffer(static_cast<size_t>(cchConv));
    if (!conv) {
        VSETERR(VERR_OUT_OF_MEMORY);
        return -1;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t cch = 0;
    u_strFromUTF8(conv.get(), cchConv, &cch, sz, static_cast<int32_t>(len), &status);
    if (U_FAILURE(status)) {
        VSETERR(VERR_UNICODE);
        return -1;
    }

    const int32_t cchUpper = 2 * cch + 1;
    UCharBuffer upper = NewUCharBuffer(static_cast<size_t>(cchUpper));
    if (!upper) {
        VSETERR(VERR_OUT_OF_MEMORY);
        return -1;
    }
    UChar* p = upper.release();
    // Only the units written are kept, and they are passed on as the source length below, so no
    // terminator is needed.
    const int32_t cchResult = VLIBCUnicodeUTF16StrUpper(conv.get(), &p, cchUpper);
    upper.reset(p);
    if (cchResult < 0) return -1;

    // Measure, then convert into a private buffer of the exact size.
    status = U_ZERO_ERROR;
    int32_t cbResult = 0;
    // A null buffer of size 0 makes ICU report only the needed length; U_BUFFER_OVERFLOW_ERROR is
    // the expected status, and any other failure is real.
    u_strToUTF8(nullptr, 0, &cbResult, upper.get(), cchResult, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        VSETERR(VERR_UNICODE);
        return -1;
    }
    // The extra byte holds the terminator, which the second conversion writes because its capacity
    // is cbResult + 1.
    UniqueMalloc<char> utf8(static_cast<char*>(std::malloc(static_cast<size_t>(cbResult) + 1)));
    if (!utf8) {
        VSETERR(VERR_OUT_OF_MEMORY);
        return -1;
    }
    status = U_ZERO_ERROR;
    u_strToUTF8(utf8.get(), cbResult + 1, nullptr, upper.get(), cchResult, &status);
    if (U_FAILURE(status)) {
        VSETERR(VERR_UNICODE);
        return -1;
    }

    if (cb > 0) {
        // The result must be strictly shorter than cb to leave room for the terminator: "abc"
        // gives 3 bytes, fits with cb 4, while cb 3 gets "" and still returns 3.
        if (cbResult < cb)
            std::memcpy(out, utf8.get(), static_cast<size_t>(cbResult) + 1);
        else
            *out = '\0';  // too small: the caller learns the length from the result
    }
    return cbResult;
}
