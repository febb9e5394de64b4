// SzHash against std::unordered_map and sorted SzList against a sorted
// std::vector, on the same keys. Items/s is per key inserted or looked up.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "vlibc.h"

namespace {

// Names as the library sees them: share, volume and package names with
// a counter, random alphanumeric texts of 8 to 24 bytes, and one prefix with
// a counter ("share1".."shareN"), the word-sum hash's worst case.
enum KeyKind { kNamed = 0, kRandom = 1, kOnePrefix = 2 };

// Builds each kind's keys once, at least 1,000,000 of them, and callers use the first n. Later
// calls for any n up to that size reuse the cache. A larger n clears it and regenerates with the
// same seed, so the first n keys are unchanged.
const std::vector<std::string>& Keys(int kind, size_t n) {
    static std::vector<std::string> cache[3];
    std::vector<std::string>& keys = cache[kind];
    // The whole cached vector is returned, which may hold more than n keys, so every caller
    // indexes or copies only [0, n).
    if (keys.size() >= n) return keys;
    keys.clear();
    // The seed is fixed per kind, so each kind has its own sequence and every run and cache
    // rebuild yields the same keys.
    std::mt19937 rng(20240611u + static_cast<unsigned>(kind));
    const char alnum[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
    const char* prefixes[] = {"share", "volume", "pkg.", "user_", "/volume1/homes/"};
    std::uniform_int_distribution<int> len(8, 24);
    // The array's size counts the terminating NUL, so the upper bound sizeof - 2 is the last
    // printable character's index. The NUL is never drawn into a key.
    std::uniform_int_distribution<int> ch(0, static_cast<int>(sizeof alnum) - 2);
    // Generating at least a million keys covers HashArgs' largest size in the first call. This
    // keeps regeneration out of the other benchmarks.
    const size_t want = std::max<size_t>(n, 1000000);
    keys.reserve(want);
    for (size_t i = 0; i < want; ++i) {
        if (kind == kNamed) {
            // Prefixes rotate by i % 5 and the index is appended, so every key is distinct. For
            // example, i = 7 gives "volume7" and i = 9 gives "/volume1/homes/9".
            keys.push_back(prefixes[i % 5] + std::to_string(i));
        } else if (kind == kOnePrefix) {
            // The counter starts at 1, giving "share1" for i = 0.
            keys.push_back("share" + std::to_string(i + 1));
        } else {
            std::string k(static_cast<size_t>(len(rng)), ' ');
            for (char& c : k) c = alnum[ch(rng)];
            keys.push_back(std::move(k) + std::to_string(i));  // unique
        }
    }
    return keys;
}

// The same keys in a fixed shuffled order, so sorted inserts land anywhere.
std::vector<std::string> Shuffled(int kind, size_t n) {
    // Copies the first n cached keys and shuffles them with a fixed seed, so every benchmark using
    // the same kind and n sees one identical order.
    const auto& keys = Keys(kind, n);
    std::vector<std::string> out(keys.begin(), keys.begin() + static_cast<long>(n));
    std::shuffle(out.begin(), out.end(), std::mt19937(7));
    return out;
}

// One value for every key, so the benchmarks vary only in key handling.
const char* const kValue = "/volume1/@appstore";

// ---- hash: insert -----------------------------------------------------------

void BM_SzHashInsert(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const auto& keys = Keys(static_cast<int>(state.range(1)), n);
    for (auto _ : state) {
        // The table is created and freed inside the timed loop. Allocation, growth and teardown
        // are all measured, as is the unordered_map's destruction at the end of each iteration
        // below.
        SzHash* h = VLIBCSzHashAlloc(0);
        for (size_t i = 0; i < n; ++i) {
            // The table's address is passed, so the call can update h. The same h is handed to
            // Free afterwards.
            if (VLIBCSzHashSetValue(&h, keys[i].c_str(), kValue) < 0)
                state.SkipWithError("set failed");
        }
        benchmark::DoNotOptimize(h);
        VLIBCSzHashFree(h);
    }
    // Items count keys, so items/s is inserts per second per key.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

void BM_UnorderedMapInsert(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const auto& keys = Keys(static_cast<int>(state.range(1)), n);
    for (auto _ : state) {
        std::unordered_map<std::string, std::string> m;
        // insert_or_assign matches a set-value call's overwrite semantics. Here every key is
        // distinct, so each call inserts.
        for (size_t i = 0; i < n; ++i) m.insert_or_assign(keys[i], kValue);
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

// ---- hash: lookup -----------------------------------------------------------

void BM_SzHashLookup(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const auto& keys = Keys(static_cast<int>(state.range(1)), n);
    // The table is filled before the timed loop, so only lookups are measured. They run in the
    // shuffled order rather than the insertion order.
    SzHash* h = VLIBCSzHashAlloc(0);
    for (size_t i = 0; i < n; ++i) (void)VLIBCSzHashSetValue(&h, keys[i].c_str(), kValue);
    const auto order = Shuffled(static_cast<int>(state.range(1)), n);
    for (auto _ : state) {
        for (const auto& k : order) {
            const char* v = VLIBCSzHashGetValue(h, k.c_str());
            // A missing key ends the benchmark with an error instead of timing a lookup that found
            // nothing.
            if (!v) state.SkipWithError("key lost");
            benchmark::DoNotOptimize(v);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
    // Reports the table's bucket count after all inserts, read before the table is freed.
    state.counters["buckets"] = h->nBuckets;
    VLIBCSzHashFree(h);
}

void BM_UnorderedMapLookup(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const auto& keys = Keys(static_cast<int>(state.range(1)), n);
    std::unordered_map<std::string, std::string> m;
    for (size_t i = 0; i < n; ++i) m.insert_or_assign(keys[i], kValue);
    const auto order = Shuffled(static_cast<int>(state.range(1)), n);
    for (auto _ : state) {
        for (const auto& k : order) {
            auto it = m.find(k);
            if (it == m.end()) state.SkipWithError("key lost");
            benchmark::DoNotOptimize(it);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

// ---- sorted list: insert ----------------------------------------------------
// Both sides shift pointers on insert: the list its item pointers, the
// vector of const char* its elements; the vector of std::string moves
// 32-byte strings instead.

void BM_SzListSortedInsert(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    // Keys are held by value, so the pointers the vector below stores into them stay valid for the
    // whole benchmark.
    const auto keys = Shuffled(static_cast<int>(state.range(1)), n);
    for (auto _ : state) {
        SzList* l = VLIBCSzListAlloc(0);
        // The sort order is set on the empty list before any insert. Each key then goes through
        // VLIBCSzListInsert on a list already in SZLIST_SORT_BYTE order.
        VLIBCSzListSort(l, SZLIST_SORT_BYTE);
        for (const auto& k : keys) {
            if (VLIBCSzListInsert(&l, 0, k.c_str()) < 0) state.SkipWithError("insert failed");
        }
        benchmark::DoNotOptimize(l);
        VLIBCSzListFree(l);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

void BM_SortedVectorPtrInsert(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const auto keys = Shuffled(static_cast<int>(state.range(1)), n);
    // strcmp compares bytes as unsigned char, so this vector's order is byte order.
    auto less = [](const char* a, const char* b) { return std::strcmp(a, b) < 0; };
    for (auto _ : state) {
        std::vector<const char*> v;
        for (const auto& k : keys)
            v.insert(std::lower_bound(v.begin(), v.end(), k.c_str(), less), k.c_str());
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

void BM_SortedVectorStringInsert(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const auto keys = Shuffled(static_cast<int>(state.range(1)), n);
    for (auto _ : state) {
        std::vector<std::string> v;
        for (const auto& k : keys) v.insert(std::lower_bound(v.begin(), v.end(), k), k);
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

// ---- sorted list: find ------------------------------------------------------

void BM_SzListSortedFind(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const auto& keys = Keys(static_cast<int>(state.range(1)), n);
    SzList* l = VLIBCSzListAlloc(0);
    // Keys are appended unsorted and sorted once, so the finds below search a list whose order was
    // set by VLIBCSzListSort.
    for (size_t i = 0; i < n; ++i) (void)VLIBCSzListAppend(&l, keys[i].c_str());
    VLIBCSzListSort(l, SZLIST_SORT_BYTE);
    const auto order = Shuffled(static_cast<int>(state.range(1)), n);
    for (auto _ : state) {
        for (const auto& k : order) {
            const int idx = VLIBCSzListFind(l, k.c_str());
            if (idx < 0) state.SkipWithError("key lost");
            benchmark::DoNotOptimize(idx);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
    VLIBCSzListFree(l);
}

void BM_SortedVectorStringFind(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const auto& keys = Keys(static_cast<int>(state.range(1)), n);
    // The first n keys are copied and sorted once, outside the timed loop.
    std::vector<std::string> v(keys.begin(), keys.begin() + static_cast<long>(n));
    std::sort(v.begin(), v.end());
    const auto order = Shuffled(static_cast<int>(state.range(1)), n);
    for (auto _ : state) {
        for (const auto& k : order) {
            auto it = std::lower_bound(v.begin(), v.end(), k);
            // lower_bound returns the first element not less than k, which may be a different key,
            // so equality is checked too.
            if (it == v.end() || *it != k) state.SkipWithError("key lost");
            benchmark::DoNotOptimize(it);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

// The case-insensitive order: every comparison converts and upper-cases
// both texts through ICU before the collator compares them.
void BM_SzListCaseSortedFind(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const auto& keys = Keys(static_cast<int>(state.range(1)), n);
    SzList* l = VLIBCSzListAlloc(0);
    for (size_t i = 0; i < n; ++i) (void)VLIBCSzListAppend(&l, keys[i].c_str());
    // This list is ordered with SZLIST_SORT_UNICODE_CASE, and the lookups use VLIBCSzListCaseFind
    // on it.
    VLIBCSzListSort(l, SZLIST_SORT_UNICODE_CASE);
    const auto order = Shuffled(static_cast<int>(state.range(1)), n);
    for (auto _ : state) {
        for (const auto& k : order) {
            const int idx = VLIBCSzListCaseFind(l, k.c_str());
            if (idx < 0) state.SkipWithError("key lost");
            benchmark::DoNotOptimize(idx);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
    VLIBCSzListFree(l);
}

// Times a single comparison of two fixed texts per iteration, in the default unit.
void BM_UnicodeCaseCmp(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(
            VLIBCUnicodeUTF8StrCaseCmp("/volume1/homes/Straße", "/VOLUME1/HOMES/STRASSE"));
}

// Args: {number of keys, key kind}.
void HashArgs(benchmark::internal::Benchmark* b) {
    // Named and random keys run at 10,000, 100,000 and 1,000,000. Arguments are {n, kind}, so run
    // names read like "BM_SzHashInsert/100000/1".
    for (int kind : {kNamed, kRandom})
        for (int n : {10000, 100000, 1000000}) b->Args({n, kind});
    // A million single-prefix keys would take minutes.
    for (int n : {10000, 100000}) b->Args({n, kOnePrefix});
    b->Unit(benchmark::kMillisecond);
}

// The table of ratios: SzHash against unordered_map for every key set.
const struct HashRatios {
    // Registers, during static initialisation, one insert pair and one lookup pair per key set.
    // The names are built as "/n/kind" to match the runs HashArgs produces.
    HashRatios() {
        // Indexed by the KeyKind value, 0 to 2.
        const char* const kKinds[] = {"named", "random", "one prefix"};
        for (int kind : {kNamed, kRandom, kOnePrefix}) {
            for (int n : {10000, 100000, 1000000}) {
                // Matches HashArgs, which runs one-prefix keys only up to 100,000.
                if (kind == kOnePrefix && n > 100000) continue;
                const std::string args = "/" + std::to_string(n) + "/" + std::to_string(kind);
                const std::string what =
                    std::string("std::unordered_map, ") + kKinds[kind] + " keys";
                // Each temporary BenchRatio is used only for its constructor's push, and the last
                // argument true compares CPU time.
                BenchRatio(("BM_SzHashInsert" + args).c_str(),
                           ("BM_UnorderedMapInsert" + args).c_str(), what.c_str(), true);
                BenchRatio(("BM_SzHashLookup" + args).c_str(),
                           ("BM_UnorderedMapLookup" + args).c_str(), what.c_str(), true);
            }
        }
    }
} g_hashRatios;

void SortedInsertArgs(benchmark::internal::Benchmark* b) {
    // Sizes go up to 100,000 here, since the list and the pointer vector both shift only pointers.
    for (int kind : {kNamed, kRandom})
        for (int n : {1000, 10000, 100000}) b->Args({n, kind});
    b->Unit(benchmark::kMillisecond);
}

// The vector of std::string moves whole strings: 100,000 of them take
// seconds, and 10,000 already show the difference.
void StringInsertArgs(benchmark::internal::Benchmark* b) {
    for (int kind : {kNamed, kRandom})
        for (int n : {1000, 10000}) b->Args({n, kind});
    b->Unit(benchmark::kMillisecond);
}

// The find benchmarks use 1,000 and 100,000 keys for the named and random kinds.
void FindArgs(benchmark::internal::Benchmark* b) {
    for (int kind : {kNamed, kRandom})
        for (int n : {1000, 100000}) b->Args({n, kind});
    b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_SzHashInsert)->Apply(HashArgs);
BENCHMARK(BM_UnorderedMapInsert)->Apply(HashArgs);
BENCHMARK(BM_SzHashLookup)->Apply(HashArgs);
BENCHMARK(BM_UnorderedMapLookup)->Apply(HashArgs);
BENCHMARK(BM_SzListSortedInsert)->Apply(SortedInsertArgs);
BENCHMARK(BM_SortedVectorPtrInsert)->Apply(SortedInsertArgs);
BENCHMARK(BM_SortedVectorStringInsert)->Apply(StringInsertArgs);
BENCHMARK(BM_SzListSortedFind)->Apply(FindArgs);
BENCHMARK(BM_SortedVectorStringFind)->Apply(FindArgs);
// The case-insensitive find runs once, on 10,000 named keys.
BENCHMARK(BM_SzListCaseSortedFind)->Args({10000, kNamed})->Unit(benchmark::kMillisecond);
// Registered with no arguments, so it is reported in the default unit, ns.
BENCHMARK(BM_UnicodeCaseCmp);
