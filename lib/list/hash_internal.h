// Block layout helpers shared by the hash modules; not part of the library's
// public surface.
//
// A hash block: the header, nBuckets buckets, then the data area of cbData
// bytes where key and value copies are packed upwards from pTop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "list/list.h"

inline constexpr int kSzHashMinData = 512;
inline constexpr int kSzHashFirstBuckets = 31;

inline char* SzHashData(SzHash* hash) {
    return reinterpret_cast<char*>(hash->rgBuckets + hash->nBuckets);
}

// Sum of the key read as 32-bit little-endian words, the last one padded
// with zero bytes; the home bucket is this modulo the bucket count.
uint32_t SzHashSum(const char* key);

// The bucket that holds key or the first empty one on its probe sequence;
// *pfFound tells which. -1 when every bucket holds another key.
int SzHashLookup(const SzHash* hash, const char* key, bool* pfFound);

// A new block with nBuckets buckets and cbData bytes of data area holding
// the live entries of old (null for none), re-inserted in bucket order. The
// old block is left alone. Null with VERR_OUT_OF_MEMORY.
SzHash* SzHashRebuild(const SzHash* old, int64_t nBuckets, int64_t cbData);
