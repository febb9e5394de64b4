/*
 * Finds keys by linear probing from a home bucket derived from a word sum of the key. SzHashLookup
 * serves both reads and inserts. It stops at the key or at the first empty bucket, which is where
 * the key would go.
 */
#include <cstdint>
#include <cstring>

#include "list/hash_internal.h"
#include "list/list.h"

[[maybe_unused]] static constexpr const char kModule[] = "hash_get_value";

// Example: "abcde" gives the word 0x64636261, then 0x65, for a sum of 0x646362C6. The empty key
// sums to 0, and the sum wraps modulo 2^32.
uint32_t SzHashSum(const char* key) {
    const auto* p = reinterpret_cast<const unsigned char*>(key);
    uint32_t sum = 0;
    for (;;) {
        uint32_t word = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            if (*p == '\0') return sum + word;
            word |= static_cast<uint32_t>(*p++) << shift;
        }
        sum += word;
    }
}

int SzHashLookup(const SzHash* hash, const char* key, bool* pfFound) {
    const uint32_t n = static_cast<uint32_t>(hash->nBuckets);
    uint32_t b = SzHashSum(key) % n;
    // At most n probes are made, so a table with no empty bucket and no match ends with -1 instead
    // of looping.
    for (uint32_t i = 0; i < n; ++i) {
        const char* k = hash->rgBuckets[b].szKey;
        // The first byte often settles a key of a long probe without a call.
        if (!k || (*k == *key && std::strcmp(k, key) == 0)) {
            *pfFound = k != nullptr;
            return static_cast<int>(b);
        }
        b = b + 1 == n ? 0 : b + 1;
    }
    return -1;
}

const char* VLIBCSzHashGetValue(const SzHash* hash, const char* key) {
    if (!hash || !key) return nullptr;
    bool fFound = false;
    const int b = SzHashLookup(hash, key, &fFound);
    // Both -1 and an empty bucket mean the key is absent.
    return b >= 0 && fFound ? hash->rgBuckets[b].szValue : nullptr;
}
