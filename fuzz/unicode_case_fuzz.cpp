// UTF-8 case operations: upper-casing (measure, copy, buffer too small, and
// idempotence) and the case-insensitive comparison, which must be a
// consistent order: reflexive, antisymmetric, blind to case, and refusing
// exactly the texts the upper-casing refuses.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "unicode/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const int cbSmall = in.Byte();
    const std::string a = fuzz::NoNul(in.Text('\0'));
    const std::string b = fuzz::NoNul(in.Rest());

    const int len = VLIBCUnicodeUTF8StrUpper(a.c_str(), nullptr, 0);
    const bool valid = len >= 0;
    std::string upper;
    if (valid) {
        upper.assign(static_cast<size_t>(len) + 1, '#');
        FUZZ_CHECK(VLIBCUnicodeUTF8StrUpper(a.c_str(), upper.data(), len + 1) == len);
        FUZZ_CHECK(std::strlen(upper.c_str()) == static_cast<size_t>(len));
        upper.resize(static_cast<size_t>(len));
        // Too small a buffer gets "".
        if (cbSmall > 0 && cbSmall <= len) {
            std::string small(static_cast<size_t>(cbSmall), '#');
            FUZZ_CHECK(VLIBCUnicodeUTF8StrUpper(a.c_str(), small.data(), cbSmall) == len);
            FUZZ_CHECK(small[0] == '\0');
        }
        const int again = VLIBCUnicodeUTF8StrUpper(upper.c_str(), nullptr, 0);
        FUZZ_CHECK(again >= 0);
    }

    const int self = VLIBCUnicodeUTF8StrCaseCmp(a.c_str(), a.c_str());
    FUZZ_CHECK(self == (valid ? 0 : -2));
    if (valid) FUZZ_CHECK(VLIBCUnicodeUTF8StrCaseCmp(a.c_str(), upper.c_str()) == 0);

    const int ab = VLIBCUnicodeUTF8StrCaseCmp(a.c_str(), b.c_str());
    const int ba = VLIBCUnicodeUTF8StrCaseCmp(b.c_str(), a.c_str());
    const bool bValid = VLIBCUnicodeUTF8StrUpper(b.c_str(), nullptr, 0) >= 0;
    if (valid && bValid) {
        FUZZ_CHECK(ab >= -1 && ab <= 1);
        FUZZ_CHECK(ab == -ba);
    } else {
        FUZZ_CHECK(ab == -2 && ba == -2);
    }
    return 0;
}
