/*
 * Joins a list's items into a caller buffer with a separator between them and returns the joined
 * length. The whole length is checked before anything is copied, so a buffer that is too small is
 * left holding only zeros.
 */
#include <cstdint>
#include <cstring>

#include "list/list.h"
#include "vlog.h"

static constexpr const char kModule[] = "list_dump_2_str";

int VLIBCSzListDump2Str(const SzList* list, const char* sep, char* buf, int cb) {
    if (!list || !sep || !buf || cb <= 0) {
        VSETERR(VERR_BAD_PARAM);
        VLOG(LOG_ERR, "Parameter error");
        return -1;
    }
    std::memset(buf, 0, static_cast<size_t>(cb));
    const size_t cchSep = std::strlen(sep);
    size_t cch = 0;
    for (int i = 0; i < list->nCount; ++i) {
        cch += std::strlen(list->rgsz[i]) + (i > 0 ? cchSep : 0);
        // The terminator needs a byte too: items "ab" and "c" with "," give 4 characters, so cb 4
        // fails and cb 5 fits.
        if (cch >= static_cast<size_t>(cb)) {
            VSETERR(VERR_LIST_TOO_LONG);
            return -1;
        }
    }
    char* p = buf;
    for (int i = 0; i < list->nCount; ++i) {
        if (i > 0) {
            std::memcpy(p, sep, cchSep);
            p += cchSep;
        }
        const size_t cchItem = std::strlen(list->rgsz[i]);
        std::memcpy(p, list->rgsz[i], cchItem);
        p += cchItem;
    }
    *p = '\0';
    return static_cast<int>(cch);
}
