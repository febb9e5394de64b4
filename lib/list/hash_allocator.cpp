/*
 * Builds hash blocks: a single malloc holds the header, the bucket array and the data area. A
 * rebuild copies each live key and value of an old block into a new one of the requested sizes,
 * placing them by linear probing. VLIBCSzHashAlloc is a rebuild from nothing. The old block is
 * never changed or freed here.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "list/hash_internal.h"
#include "list/list.h"
#include "vlog.h"

static constexpr const char kModule[] = "hash_allocator";

namespace {

// There is no bounds check here; the data area must already have room, and cbFree falls by the
// length plus its terminator.
char* CopyToTop(SzHash* hash, const char* sz) {
    const size_t cb = std::strlen(sz) + 1;
    char* copy = hash->pTop;
    std::memcpy(copy, sz, cb);
    hash->pTop += cb;
    hash->cbFree -= static_cast<int32_t>(cb);
    return copy;
}

}  // namespace

SzHash* SzHashRebuild(const SzHash* old, int64_t nBuckets, int64_t cbData) {
    const int64_t cbBuckets = nBuckets * static_cast<int64_t>(sizeof(SzHashBucket));
    // Sizes above INT32_MAX do not fit the header's 32-bit fields, and the sum check keeps the
    // malloc size from wrapping.
    if (nBuckets > INT32_MAX || cbData > INT32_MAX ||
        static_cast<uint64_t>(cbBuckets + cbData) > SIZE_MAX - sizeof(SzHash)) {
        VSETERR(VERR_OUT_OF_MEMORY);
        return nullptr;
    }
    auto* hash =
        static_cast<SzHash*>(std::malloc(sizeof(SzHash) + static_cast<size_t>(cbBuckets + cbData)));
    if (!hash) {
        VSETERR(VERR_OUT_OF_MEMORY);
        return nullptr;
    }
    hash->cbData = static_cast<int32_t>(cbData);
    hash->cbFree = static_cast<int32_t>(cbData);
    hash->nBuckets = static_cast<int32_t>(nBuckets);
    hash->nEntries = 0;
    // Empty buckets are known by a null szKey, hence the zeroing; the data area is left
    // uninitialized.
    std::memset(hash->rgBuckets, 0, static_cast<size_t>(cbBuckets));
    hash->pTop = SzHashData(hash);
    if (!old) return hash;

    // Example: growing from 31 buckets to 4*31-5 = 119, each key starts at SzHashSum % 119 and
    // steps forward, wrapping to 0, to the first free bucket.
    const uint32_t n = static_cast<uint32_t>(nBuckets);
    for (int i = 0; i < old->nBuckets; ++i) {
        const SzHashBucket& from = old->rgBuckets[i];
        if (!from.szKey) continue;
        // Keys are unique, so the first empty bucket on the probe sequence is
        // the key's place in the new table; the table is never full here.
        uint32_t b = SzHashSum(from.szKey) % n;
        while (hash->rgBuckets[b].szKey) b = b + 1 == n ? 0 : b + 1;
        hash->rgBuckets[b].szKey = CopyToTop(hash, from.szKey);
        hash->rgBuckets[b].szValue = CopyToTop(hash, from.szValue);
        hash->nEntries++;
    }
    return hash;
}

SzHash* VLIBCSzHashAlloc(int cb) {
    // A request below 512 bytes gets 512, and every new hash starts with 31 buckets.
    if (cb < kSzHashMinData) cb = kSzHashMinData;
    return SzHashRebuild(nullptr, kSzHashFirstBuckets, cb);
}

void VLIBCSzHashFree(SzHash* hash) { std::free(hash); }
