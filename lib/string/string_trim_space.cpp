#include <cstdint>
#include <cstring>

#include "string/string.h"
#include "vlog.h"

static constexpr const char kModule[] = "string_trim_space";

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

int VLIBCStrTrimSpace(char* sz, char* out) {
    if (!sz) {
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    const size_t len = std::strlen(sz);
    // Addresses of possibly unrelated buffers: compare them as numbers.
    const auto at = reinterpret_cast<uintptr_t>(out);
    const auto begin = reinterpret_cast<uintptr_t>(sz);
    if (out && at > begin && at < begin + len) {
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    if (!out) out = sz;

    const char* first = sz;
    const char* last = sz + len;  // one past the result
    while (first < last && IsBlank(*first)) ++first;
    while (last > first && IsBlank(last[-1])) --last;
    if (last - first >= 2 && *first == '"' && last[-1] == '"') {
        ++first;
        --last;
    }
    // The output may overlap the text when it starts before it.
    const size_t n = static_cast<size_t>(last - first);
    std::memmove(out, first, n);
    out[n] = '\0';
    return static_cast<int>(n);
}
