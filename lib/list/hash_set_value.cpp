#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "list/hash_internal.h"
#include "list/list.h"

[[maybe_unused]] static constexpr const char kModule[] = "hash_set_value";

namespace {

// The load rule, applied before data space is taken: more buckets when fewer
// than a quarter are free of entries, a larger data area when the bytes
// needed do not fit. Returns the hash itself when neither applies, a rebuilt
// block (the old one still allocated), or null when the rebuild failed.
SzHash* ApplyLoadRule(SzHash* hash, int64_t cbNeed) {
    const int64_t nBuckets = hash->nBuckets;
    const int64_t nEntries = hash->nEntries;
    int64_t nNewBuckets = nBuckets;
    int64_t cbNewData = hash->cbData;
    if (static_cast<float>(nBuckets - nEntries) / static_cast<float>(nBuckets) < 0.25f)
        nNewBuckets = 4 * nBuckets - 5;
    if (hash->cbFree <= cbNeed) {
        const int64_t avg = nEntries > 0 ? hash->cbData / nEntries : cbNeed;
        cbNewData = hash->cbData + avg * (nBuckets - nEntries) + cbNeed;
    }
    if (nNewBuckets == nBuckets && cbNewData == hash->cbData) return hash;
    return SzHashRebuild(hash, nNewBuckets, cbNewData);
}

char* CopyToTop(SzHash* hash, const char* sz, size_t len) {
    char* copy = hash->pTop;
    std::memmove(copy, sz, len + 1);
    hash->pTop += len + 1;
    hash->cbFree -= static_cast<int32_t>(len + 1);
    return copy;
}

}  // namespace

int VLIBCSzHashSetValue(SzHash** pHash, const char* key, const char* value) {
    if (!pHash || !*pHash || !key || !value) return -1;
    SzHash* hash = *pHash;
    bool fFound = false;
    int b = SzHashLookup(hash, key, &fFound);
    if (b < 0) return -1;

    const size_t cchValue = std::strlen(value);
    if (fFound) {
        char* stored = hash->rgBuckets[b].szValue;
        if (cchValue <= std::strlen(stored)) {
            std::memmove(stored, value, cchValue + 1);
            return b;
        }
    }
    const size_t cchKey = fFound ? 0 : std::strlen(key);
    const int64_t cbNeed =
        static_cast<int64_t>(cchValue) + 1 + (fFound ? 0 : static_cast<int64_t>(cchKey) + 1);

    SzHash* grown = ApplyLoadRule(hash, cbNeed);
    if (!grown) return -1;
    if (grown != hash) {
        b = SzHashLookup(grown, key, &fFound);
        if (b < 0) {  // cannot happen: a rebuilt table keeps a quarter of it empty
            std::free(grown);
            return -1;
        }
    }

    // key and value may point into the old block: it stays until they are copied.
    SzHashBucket& bucket = grown->rgBuckets[b];
    if (!fFound) {
        bucket.szKey = CopyToTop(grown, key, cchKey);
        grown->nEntries++;
    }
    bucket.szValue = CopyToTop(grown, value, cchValue);
    if (grown != hash) {
        std::free(hash);
        *pHash = grown;
    }
    return b;
}
