/*
 * Splits a string at any of a set of delimiters and appends each token to an existing list,
 * working on a private copy so the input stays unchanged.
 */
#include <cstdlib>
#include <cstring>
#include <memory>

#include "list/list.h"
#include "raii.h"
#include "string/string.h"
#include "vlog.h"

static constexpr const char kModule[] = "string_tok";

int VLIBCStrTok(const char* sz, const char* delims, SzList** pList) {
    if (!sz || !delims || !pList || !*pList) {
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    // strtok_r writes NULs into the text it scans, hence the duplicate; UniqueMalloc frees it on
    // every return.
    UniqueMalloc<char> copy(strdup(sz));
    if (!copy) {
        VSETERR(VERR_OUT_OF_MEMORY);
        return -1;
    }
    int n = 0;
    char* save = nullptr;
    // Runs of delimiters yield no empty tokens, so "a,,b" split at "," appends two.
    for (char* tok = strtok_r(copy.get(), delims, &save); tok;
         tok = strtok_r(nullptr, delims, &save)) {
        // The list records its own code when it cannot take the token.
        if (VLIBCSzListAppend(pList, tok) < 0) return -1;
        // n counts only appended tokens; after a failed append the caller gets -1, not this count.
        ++n;
    }
    return n;
}
