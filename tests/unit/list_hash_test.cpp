#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "vlibc.h"

namespace {

// Owns a hash through the pointer the operations replace.
struct Hash {
    SzHash* p = VLIBCSzHashAlloc(0);
    ~Hash() { VLIBCSzHashFree(p); }
    Hash() = default;
    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;
    int Set(const std::string& k, const std::string& v) {
        return VLIBCSzHashSetValue(&p, k.c_str(), v.c_str());
    }
    const char* Get(const std::string& k) const { return VLIBCSzHashGetValue(p, k.c_str()); }
};

std::string Key(int i) { return "key" + std::to_string(i); }

TEST(SzHashAlloc, NewHash) {
    Hash h;
    ASSERT_NE(h.p, nullptr);
    EXPECT_EQ(h.p->nBuckets, 31);
    EXPECT_EQ(h.p->nEntries, 0);
    EXPECT_EQ(h.p->cbData, 512);
    EXPECT_EQ(h.p->cbFree, 512);
    EXPECT_EQ(h.p->pTop, reinterpret_cast<char*>(h.p->rgBuckets + 31));
    for (int i = 0; i < 31; ++i) EXPECT_EQ(h.p->rgBuckets[i].szKey, nullptr);

    SzHash* big = VLIBCSzHashAlloc(4000);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->cbData, 4000);
    VLIBCSzHashFree(big);
    VLIBCSzHashFree(nullptr);
}

// Home bucket: the key's 32-bit little-endian words summed, modulo the
// bucket count; a taken bucket sends the key to the next one, wrapping.
TEST(SzHashSetValue, HomeBucketsAndLinearProbing) {
    Hash h;
    struct Case {
        const char* name;
        std::string key;
        int bucket;
    };
    const Case cases[] = {
        {"one byte", "a", 97 % 31},
        {"same home, next bucket", "B", 5},
        {"same home again", "#", 6},
        {"empty key", "", 0},
        {"two words", "volume1", 1973277923u % 31},  // 'volu' + 'me1\0'
        {"same sum class, probed", "share1", 18},    // home 17 as well
        {"bytes above 0x7f, sum wraps", std::string(8, '\xff'), 4294967294u % 31},
        {"last bucket", "=", 30},
        {"wraps to the front", "\\", 1},  // home 30, then 0 is taken
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(h.Set(c.key, "v" + c.key), c.bucket);
    }
    EXPECT_EQ(h.p->nEntries, 9);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(h.Get(c.key), nullptr);
        EXPECT_EQ(h.Get(c.key), "v" + c.key);
        EXPECT_EQ(h.p->rgBuckets[c.bucket].szKey, c.key);
    }
    // An absent key whose probe sequence runs through the cluster.
    EXPECT_EQ(h.Get("\x80"), nullptr);  // home 4
    EXPECT_EQ(h.Get("nothere"), nullptr);
}

TEST(SzHashSetValue, TwentyFifthKeyRebuildsWith119Buckets) {
    Hash h;
    for (int i = 0; i < 24; ++i) ASSERT_GE(h.Set(Key(i), "v"), 0);
    EXPECT_EQ(h.p->nBuckets, 31);
    const int used = 512 - h.p->cbFree;
    SzHash* before = h.p;
    ASSERT_GE(h.Set(Key(24), "v"), 0);
    EXPECT_NE(h.p, before);
    EXPECT_EQ(h.p->nBuckets, 119);
    EXPECT_EQ(h.p->nEntries, 25);
    EXPECT_EQ(h.p->cbData, 512);  // the data fitted: only the table grew
    EXPECT_EQ(h.p->cbFree, 512 - used - static_cast<int>(Key(24).size() + 1 + 2));
    for (int i = 0; i < 25; ++i) EXPECT_STREQ(h.Get(Key(i)), "v") << i;
}

TEST(SzHashSetValue, BucketGrowthSequence) {
    Hash h;
    struct Step {
        int keys;
        int buckets;
    };
    // (buckets - entries) / buckets falls below a quarter at 24, 90 and 354
    // entries: the next key grows the table.
    const Step steps[] = {{24, 31}, {25, 119}, {90, 119}, {91, 471}, {354, 471}, {355, 1879}};
    int n = 0;
    for (const auto& s : steps) {
        for (; n < s.keys; ++n) ASSERT_GE(h.Set(Key(n), std::to_string(n)), 0);
        EXPECT_EQ(h.p->nBuckets, s.buckets) << s.keys << " keys";
    }
    for (int i = 0; i < n; ++i) EXPECT_EQ(h.Get(Key(i)), std::to_string(i));
}

TEST(SzHashSetValue, DataAreaGrowth) {
    // 200 bytes per entry: key "a"/"b"/"c" and a 197-byte value.
    Hash h;
    const std::string value(197, 'v');
    ASSERT_GE(h.Set("a", value), 0);
    ASSERT_GE(h.Set("b", value), 0);
    EXPECT_EQ(h.p->cbData, 512);
    EXPECT_EQ(h.p->cbFree, 112);
    ASSERT_GE(h.Set("c", value), 0);
    // 512 + (512 / 2 entries) * (31 - 2 not live) + 200 needed
    EXPECT_EQ(h.p->cbData, 512 + 256 * 29 + 200);
    EXPECT_EQ(h.p->cbFree, 512 + 256 * 29 + 200 - 600);
    EXPECT_EQ(h.p->nBuckets, 31);

    // With no entries yet the average is the size needed.
    Hash empty;
    const std::string large(597, 'L');  // 600 bytes with key and terminators
    ASSERT_GE(empty.Set("k", large), 0);
    EXPECT_EQ(empty.p->cbData, 512 + 600 * 31 + 600);
    EXPECT_EQ(empty.Get("k"), large);

    // Free space equal to the need is not enough either.
    Hash exact;
    ASSERT_GE(exact.Set("x", std::string(509, 'x')), 0);  // 512 needed, 512 free
    EXPECT_GT(exact.p->cbData, 512);
}

TEST(SzHashSetValue, OverwriteShorterInPlaceLongerAppends) {
    Hash h;
    const int bucket = h.Set("name", "longvalue");
    ASSERT_GE(bucket, 0);
    const char* stored = h.Get("name");
    const int free = h.p->cbFree;

    EXPECT_EQ(h.Set("name", "short"), bucket);
    EXPECT_EQ(h.Get("name"), stored);
    EXPECT_STREQ(stored, "short");
    EXPECT_EQ(h.p->cbFree, free);
    EXPECT_EQ(h.Set("name", "SHORT"), bucket);  // as long as the stored text: in place
    EXPECT_EQ(h.Get("name"), stored);
    EXPECT_EQ(h.p->cbFree, free);

    EXPECT_EQ(h.Set("name", "a longer value"), bucket);
    EXPECT_NE(h.Get("name"), stored);
    EXPECT_STREQ(h.Get("name"), "a longer value");
    EXPECT_EQ(h.p->cbFree, free - 15);
    EXPECT_EQ(h.p->nEntries, 1);

    // Setting a key to its own value is a no-op.
    EXPECT_EQ(VLIBCSzHashSetValue(&h.p, "name", h.Get("name")), bucket);
    EXPECT_STREQ(h.Get("name"), "a longer value");
}

// Key and value handed out by the hash itself, while the block is rebuilt
// under them (the sanitizer build catches a read of the freed block).
TEST(SzHashSetValue, ItsOwnTextsAcrossARebuild) {
    Hash h;
    const std::string big(300, 'b');
    ASSERT_GE(h.Set("first", big), 0);
    SzHash* before = h.p;
    ASSERT_GE(VLIBCSzHashSetValue(&h.p, "second", h.Get("first")), 0);
    EXPECT_NE(h.p, before);
    EXPECT_EQ(h.Get("second"), big);

    // A longer value for a key whose text lies in the old block.
    before = h.p;
    const std::string longer(h.p->cbFree + 10, 'L');
    const int home = h.Set("first", "x");
    ASSERT_GE(home, 0);
    const char* key = h.p->rgBuckets[home].szKey;
    const int b = VLIBCSzHashSetValue(&h.p, key, longer.c_str());
    ASSERT_GE(b, 0);
    EXPECT_NE(h.p, before);
    EXPECT_EQ(h.p->rgBuckets[b].szValue, longer);
    EXPECT_EQ(h.Get("first"), longer);
    EXPECT_EQ(h.p->nEntries, 2);
}

TEST(SzHashSetValue, ManyKeysAndOverwrites) {
    Hash h;
    for (int i = 0; i < 20000; ++i) ASSERT_GE(h.Set(Key(i), std::to_string(i)), 0);
    for (int i = 0; i < 20000; i += 7) ASSERT_GE(h.Set(Key(i), "changed-" + std::to_string(i)), 0);
    EXPECT_EQ(h.p->nEntries, 20000);
    for (int i = 0; i < 20000; ++i)
        ASSERT_EQ(h.Get(Key(i)), (i % 7 ? "" : "changed-") + std::to_string(i)) << i;
    EXPECT_EQ(h.Get("key20000"), nullptr);
    EXPECT_EQ(h.p->nBuckets, 30039);  // 31, 119, 471, 1879, 7511, 30039
}

TEST(SzHash, BadArguments) {
    Hash h;
    SzHash* none = nullptr;
    VLIBCErrorSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCSzHashSetValue(nullptr, "k", "v"), -1);
    EXPECT_EQ(VLIBCSzHashSetValue(&none, "k", "v"), -1);
    EXPECT_EQ(VLIBCSzHashSetValue(&h.p, nullptr, "v"), -1);
    EXPECT_EQ(VLIBCSzHashSetValue(&h.p, "k", nullptr), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), 0u);  // missing arguments record nothing
    EXPECT_EQ(VLIBCSzHashGetValue(nullptr, "k"), nullptr);
    EXPECT_EQ(VLIBCSzHashGetValue(h.p, nullptr), nullptr);
    EXPECT_EQ(h.p->nEntries, 0);
}

}  // namespace
