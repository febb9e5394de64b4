#include <cstdlib>

#include <unicode/ustring.h>

#include "unicode/unicode.h"
#include "vlog.h"

static constexpr const char kModule[] = "unicode_utf16str_upper";

int VLIBCUnicodeUTF16StrUpper(const UChar* sz, UChar** pOut, int cch) {
    if (!sz || !pOut || cch <= 0) {
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    UErrorCode status = U_ZERO_ERROR;
    // "": root locale rules, the same mapping whatever the process locale.
    int32_t n = u_strToUpper(*pOut, cch, sz, -1, "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR || (U_SUCCESS(status) && n >= cch)) {
        // No room for the result and its terminator: grow to fit and redo.
        auto* grown =
            static_cast<UChar*>(std::realloc(*pOut, (static_cast<size_t>(n) + 1) * sizeof(UChar)));
        if (!grown) {
            VSETERR(VERR_OUT_OF_MEMORY);
            return -1;
        }
        *pOut = grown;
        status = U_ZERO_ERROR;
        n = u_strToUpper(*pOut, n + 1, sz, -1, "", &status);
    }
    if (U_FAILURE(status)) {
        VSETERR(VERR_UNICODE);
        return -1;
    }
    return n;
}
