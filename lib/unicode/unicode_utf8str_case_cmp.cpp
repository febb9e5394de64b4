/*
 * Compares two UTF-8 strings ignoring case. Each string is converted to UTF-16 and upper-cased
 * under root rules, and the two results are ordered by the shared root collator. Each conversion
 * owns its buffers, so every early return frees what was built so far.
 */
#include <climits>
#include <cstring>

#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include "unicode/unicode.h"
#include "unicode/unicode_internal.h"
#include "vlog.h"

static constexpr const char kModule[] = "unicode_utf8str_case_cmp";

namespace {

// The text in upper case UTF-16 (root rules); null on failure, recorded.
UCharBuffer ToUpperUTF16(const char* sz, int32_t* pcch) {
    const size_t len = std::strlen(sz);
    // 2 * len + 1 must stay within int32_t for ICU's lengths; a longer input is refused as out of
    // memory.
    if (len > (INT32_MAX - 1) / 2) {
        VSETERR(VERR_OUT_OF_MEMORY);
        return nullptr;
    }
    // A UTF-8 byte never yields more than one UTF-16 unit, so twice the byte count plus a
    // terminator is ample.
    const int32_t cchConv = static_cast<int32_t>(2 * len + 1);
    UCharBuffer conv = NewUCharBuffer(static_cast<size_t>(cchConv));
    if (!conv) {
        VSETERR(VERR_OUT_OF_MEMORY);
        return nullptr;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t cch = 0;
    u_strFromUTF8(conv.get(), cchConv, &cch, sz, static_cast<int32_t>(len), &status);
    if (U_FAILURE(status)) {  // invalid UTF-8 among others
        VSETERR(VERR_UNICODE);
        return nullptr;
    }
    // Upper-casing can lengthen text (ß becomes SS), so this starts at twice the units plus a
    // terminator; the callee still grows it if that is short.
    const int32_t cchUpper = 2 * cch + 1;
    UCharBuffer upper = NewUCharBuffer(static_cast<size_t>(cchUpper));
    if (!upper) {
        VSETERR(VERR_OUT_OF_MEMORY);
        return nullptr;
    }
    // Ownership leaves the wrapper for the call because the callee reallocates through this
    // pointer.
    UChar* p = upper.release();
    const int32_t n = VLIBCUnicodeUTF16StrUpper(conv.get(), &p, cchUpper);
    upper.reset(p);  // it may have been reallocated, also on failure
    if (n < 0) return nullptr;
    *pcch = n;
    return upper;
}

}  // namespace

int VLIBCUnicodeUTF8StrCaseCmp(const char* a, const char* b) {
    if (!a || !b) {
        VSETERR(VERR_BAD_PARAM);
        return -2;
    }
    UCollator* coll = VLIBCUnicodeOpenCollator();
    if (!coll) return -2;
    int32_t cchA = 0;
    int32_t cchB = 0;
    UCharBuffer upperA = ToUpperUTF16(a, &cchA);
    if (!upperA) return -2;
    UCharBuffer upperB = ToUpperUTF16(b, &cchB);
    if (!upperB) return -2;
    // The counts exclude the terminators; UCOL_EQUAL and any other answer fall to 0.
    switch (ucol_strcoll(coll, upperA.get(), cchA, upperB.get(), cchB)) {
        case UCOL_LESS:
            return -1;
        case UCOL_GREATER:
            return 1;
        default:
            return 0;
    }
}
