#include <cstring>

#include "file/file.h"
#include "file/file_internal.h"
#include "list/list.h"
#include "raii.h"
#include "string/string.h"
#include "vlog.h"

static constexpr const char kModule[] = "file_get_keys";

int VLIBCFileGetKeys(const char* path, const SzList* wanted, SzHash** pHash, const char* delims) {
    if (!path || !pHash || !*pHash || !delims) {
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    // The keys still to find; emptied as they are found.
    SzListOwner pending(VLIBCSzListAlloc(512));
    if (!pending) return -1;
    UniqueFile fp(std::fopen(path, "re"));
    if (!fp) {
        VSETERR(VERR_OPEN);
        return -1;
    }
    const bool selective = wanted && wanted->nCount > 0;
    if (wanted) {
        SzList* l = pending.release();
        SzList* merged = VLIBCSzListOr(&l, wanted, 0);
        pending.reset(l);  // the list the union left behind, grown or not
        if (!merged) {
            VLOG(LOG_ERR, "VLIBCSzListOr() failed!! veskerr=[0x%04X]",
                 static_cast<unsigned>(VLIBCErrorCodeGet()));
            return -1;
        }
    }

    LineBuf line;
    while (line.Read(fp.get()) >= 0) {
        if (FileIsCommentLine(line.p)) continue;
        char* k = line.p + std::strspn(line.p, delims);
        if (!*k) continue;
        const size_t klen = std::strcspn(k, delims);
        if (!k[klen]) continue;  // a key without a delimiter has no value
        k[klen] = '\0';
        char* v = k + klen + 1;
        if (VLIBCStrTrimSpace(k, nullptr) < 0 || VLIBCStrTrimSpace(v, nullptr) < 0) continue;

        if (!selective) {
            (void)VLIBCSzHashSetValue(pHash, k, v);  // later occurrences win
            continue;
        }
        int idx = VLIBCSzListFind(pending.get(), k);
        if (idx < 0) continue;
        (void)VLIBCSzHashSetValue(pHash, k, v);
        // Every copy of the key goes: a wanted list naming it twice must not
        // let a later occurrence replace the first.
        do {
            (void)VLIBCSzListRemove(pending.get(), idx);
        } while ((idx = VLIBCSzListFind(pending.get(), k)) >= 0);
        if (pending->nCount == 0) break;
    }
    return (*pHash)->nEntries;
}
