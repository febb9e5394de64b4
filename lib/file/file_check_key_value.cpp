#include "file/file.h"
#include "vlog.h"

static constexpr const char kModule[] = "file_check_key_value";

namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII only and independent of the process locale: these are flag words
// such as "yes", not user text.
bool AsciiCaseEqual(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (AsciiLower(*a) != AsciiLower(*b)) return false;
    return *a == *b;
}

}  // namespace

int VLIBCFileCheckKeyValue(const char* path, const char* key, const char* expected, int dflt) {
    if (!path || !key || !expected) {
        VSETERR(VERR_BAD_PARAM);
        return 0;
    }
    char value[512];
    const int r = VLIBCFileGetKeyValue(path, key, value, sizeof value, 0);
    if (r < 0) {
        // Missing files are common here (optional settings): debug only.
        VLOG(LOG_DEBUG, "VLIBCFileGetKeyValue(%s) failed" VERR_FMT, key, VERR_ARGS);
        return 0;
    }
    if (r == 0) return dflt;
    return AsciiCaseEqual(value, expected) ? 1 : 0;
}
