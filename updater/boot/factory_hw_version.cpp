// The model's hardware version from the kernel.
#include <climits>
#include <cstring>

#include "factory.h"
#include "raii.h"
#include "vlibc.h"

int HwVersionGetFrom(const char* szPath, char* szBuf, size_t cbBuf) {
    if (!szBuf || !szPath) return -1;
    UniqueFile fp(std::fopen(szPath, "re"));
    if (!fp) return -1;
    std::memset(szBuf, 0, cbBuf);
    const int cb = cbBuf > INT_MAX ? INT_MAX : static_cast<int>(cbBuf);
    if (!VLIBCProcFgets(szBuf, cb, fp.get())) return -1;
    // "-j" is a model suffix, not part of the version.
    if (char* p = std::strstr(szBuf, "-j")) *p = '\0';
    return 0;
}

int HwVersionGet(char* szBuf, size_t cbBuf) {
    return HwVersionGetFrom(kHwVersionPath, szBuf, cbBuf);
}
