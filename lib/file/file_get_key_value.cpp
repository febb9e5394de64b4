#include <cstring>

#include "file/file.h"
#include "file/file_internal.h"
#include "raii.h"
#include "string/string.h"
#include "vlog.h"

static constexpr const char kModule[] = "file_get_key_value";

int VLIBCFileGetKeyValue(const char* path, const char* key, char* buf, int cb, int flags) {
    if (flags < 0 || !path || !key || (!buf && cb != 0)) {
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    UniqueFile fp(std::fopen(path, "re"));
    if (!fp) {
        VSETERR(VERR_OPEN);
        return -1;
    }

    // One line in memory at a time, so a huge file costs no more than its
    // longest line; the key is matched in place, without a copy or an
    // allocation per line.
    LineBuf line;
    const FileKey fileKey(key);
    int n = 0;  // length plus one of the winning occurrence's value; 0: none
    while (line.Read(fp.get()) >= 0) {
        if (!FileLineKeyIs(line.p, fileKey)) continue;

        // The key is what precedes the first "=" after any leading ones; a
        // line holding only the key is an occurrence without a value.
        char* text = line.p + std::strspn(line.p, "=");
        char* eq = std::strchr(text, '=');
        if (!eq) {
            n = 0;
        } else {
            char* value = eq + 1;
            value[std::strcspn(value, "\n")] = '\0';
            const int vlen = VLIBCStrTrimSpace(value, nullptr);
            n = vlen < 0 ? 0 : vlen + 1;
            if (n > 0 && buf && n <= cb) std::memcpy(buf, value, static_cast<size_t>(n));
        }
        if (!(flags & VFILE_LAST_MATCH)) break;
    }

    if (n > cb && buf) {
        VSETERR(VERR_VALUE_TOO_LONG);
        return -1;
    }
    if (n == 0) {
        VSETERR(VERR_KEY_NOT_FOUND);
        return 0;
    }
    return n;
}
