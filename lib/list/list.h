// String list and string hash: each lives in one memory block together with
// copies of its strings. Every operation that may grow a container takes a
// pointer to the caller's container pointer and may replace the block.
#pragma once

#include <cstdint>

struct SzList {
    int32_t cbTotal;   // size of the whole block; at least 512
    int32_t nCount;    // number of items
    int32_t cbFree;    // bytes left for pointers and string copies
    int32_t nSort;     // 0 unsorted, 1 byte order, 0x10 Unicode case-insensitive
    char* pszTop;      // lowest byte used by string copies (packed downwards)
    char* pszEmpty;    // the block's last byte, always 0: every placeholder
    char* rgsz[];      // nCount item pointers
};

struct SzHashBucket {
    char* szKey;    // null: empty bucket
    char* szValue;
};

struct SzHash {
    int32_t cbData;    // size of the data area
    int32_t cbFree;    // bytes left in the data area
    int32_t nBuckets;  // 31 for a new hash
    int32_t nEntries;  // live entries
    char* pTop;        // next free byte of the data area (packed upwards)
    SzHashBucket rgBuckets[];  // then the data area
};

enum : int {
    SZLIST_UNSORTED = 0,
    SZLIST_SORT_BYTE = 0x1,
    SZLIST_SORT_UNICODE_CASE = 0x10,
    SZLIST_OR_NEW = 0x1000,  // VLIBCSzListOr: build a new list, keep the destination
};

// New empty list with a block of cb bytes (at least 512); null with VERR_OUT_OF_MEMORY.
SzList* VLIBCSzListAlloc(int cb);
void VLIBCSzListFree(SzList* list);
// Empties the list in place, keeping its size and sort mode.
void VLIBCSzListReset(SzList* list);
// Item at idx, or null (VERR_BAD_PARAM) when idx is out of range.
const char* VLIBCSzListGet(const SzList* list, int idx);
// Index of the first item equal by strcmp, or -1; a list in mode 0x10 is rejected.
int VLIBCSzListFind(const SzList* list, const char* sz);
// Index of the first item equal ignoring case, or -1; a list in mode 1 is rejected.
int VLIBCSzListCaseFind(const SzList* list, const char* sz);
// Index where the copy went, or -1. Sorted lists ignore idx.
int VLIBCSzListInsert(SzList** pList, int idx, const char* sz);
int VLIBCSzListAppend(SzList** pList, const char* sz);
// The removed item's text (still inside the block), or null.
const char* VLIBCSzListRemove(SzList* list, int idx);
// New list of twice the size with the same items, the old block freed; null
// with VERR_OUT_OF_MEMORY, the old list then still valid.
SzList* VLIBCSzListExpand(SzList* list);
void VLIBCSzListSort(SzList* list, int mode);
// Union without duplicates; the resulting list or null. flags 0 or SZLIST_OR_NEW.
SzList* VLIBCSzListOr(SzList** pDst, const SzList* src, int flags);
// Items joined by sep into buf: the length written, or -1.
int VLIBCSzListDump2Str(const SzList* list, const char* sep, char* buf, int cb);

// New hash with 31 buckets and a data area of cb bytes (at least 512).
SzHash* VLIBCSzHashAlloc(int cb);
void VLIBCSzHashFree(SzHash* hash);
// Value of key, or null.
const char* VLIBCSzHashGetValue(const SzHash* hash, const char* key);
// Bucket index used, or -1 (missing argument or no room).
int VLIBCSzHashSetValue(SzHash** pHash, const char* key, const char* value);
