// String list and string hash: each lives in one memory block together with
// copies of its strings. Every operation that may grow a container takes a
// pointer to the caller's container pointer and may replace the block.
#pragma once

#include <cstdint>

struct SzList {
    int32_t cbTotal;  // size of the whole block; at least 512
    int32_t nCount;   // number of items
    int32_t cbFree;   // bytes left for pointers and string copies
    int32_t nSort;    // 0 unsorted, 1 byte order, 0x10 Unicode case-insensitive
    char* pszTop;     // lowest byte used by string copies (packed downwards)
    char* pszEmpty;   // the block's last byte, always 0: every placeholder
    char* rgsz[];     // nCount item pointers
};

struct SzHashBucket {
    char* szKey;  // null: empty bucket
    char* szValue;
};

struct SzHash {
    int32_t cbData;            // size of the data area
    int32_t cbFree;            // bytes left in the data area
    int32_t nBuckets;          // 31 for a new hash
    int32_t nEntries;          // live entries
    char* pTop;                // next free byte of the data area (packed upwards)
    SzHashBucket rgBuckets[];  // then the data area
};

enum : int {
    SZLIST_UNSORTED = 0,
    SZLIST_SORT_BYTE = 0x1,
    SZLIST_SORT_UNICODE_CASE = 0x10,
    SZLIST_OR_NEW = 0x1000,  // VLIBCSzListOr: build a new list, keep the destination
};

// Every list operation records VERR_BAD_PARAM for a missing list or text and
// for an index out of range. Items are pointers into the block: they stay
// valid until the next operation that may repack it (an insert that grows
// it, a union, a sort) or until the list is freed. Placeholders, the items
// made by inserting beyond the end, read as "" and are never found.

// New empty list with a block of cb bytes (raised to 512); null with
// VERR_OUT_OF_MEMORY.
SzList* VLIBCSzListAlloc(int cb);
// Frees the block; null is ignored.
void VLIBCSzListFree(SzList* list);
// Empties the list in place, keeping its size and sort mode; null is ignored.
void VLIBCSzListReset(SzList* list);
// Item at idx ("" for a placeholder), or null (VERR_BAD_PARAM) when idx is
// negative or not below the count.
const char* VLIBCSzListGet(const SzList* list, int idx);
// Index of the first item equal by strcmp, or -1; bisection in a list sorted
// by bytes. A list sorted ignoring case is rejected (VERR_BAD_PARAM, -1).
int VLIBCSzListFind(const SzList* list, const char* sz);
// Index of the first item equal under VLIBCUnicodeUTF8StrCaseCmp, or -1;
// bisection in a list sorted ignoring case. A list sorted by bytes is
// rejected (VERR_BAD_PARAM, -1).
int VLIBCSzListCaseFind(const SzList* list, const char* sz);
// Copies sz into the list at idx and returns the index where it went, or -1.
// Sorted lists ignore idx and keep their order; an idx beyond the end of an
// unsorted list fills the gap with placeholders. Grows the block by doubling
// when needed and stores the new block in *pList; when growing fails
// (VERR_OUT_OF_MEMORY) the list is left as it was.
int VLIBCSzListInsert(SzList** pList, int idx, const char* sz);
// VLIBCSzListInsert at the end.
int VLIBCSzListAppend(SzList** pList, const char* sz);
// The removed item's text (still inside the block), or null.
const char* VLIBCSzListRemove(SzList* list, int idx);
// New list of twice the size with the same items, the old block freed; null
// with VERR_OUT_OF_MEMORY, the old list then still valid.
SzList* VLIBCSzListExpand(SzList* list);
// Sets the sort mode (0, SZLIST_SORT_BYTE or SZLIST_SORT_UNICODE_CASE). An
// unsorted list loses its placeholders and is sorted; a sorted one is
// re-sorted only when it is asked for the other order.
void VLIBCSzListSort(SzList* list, int mode);
// Union without duplicates: the destination grown in place (the new block
// stored in *pDst) or, with SZLIST_OR_NEW, a new unsorted list that leaves
// the destination alone. A sorted destination stays sorted. Null with
// VERR_BAD_PARAM (missing list, or both sorted in different orders) or
// VERR_OUT_OF_MEMORY; the destination is then unchanged.
SzList* VLIBCSzListOr(SzList** pDst, const SzList* src, int flags);
// Items joined by sep into buf of cb bytes: the length written (without the
// terminator), or -1 with VERR_BAD_PARAM or VERR_LIST_TOO_LONG (the text and
// its terminator do not fit; buf is then empty).
int VLIBCSzListDump2Str(const SzList* list, const char* sep, char* buf, int cb);

// New hash with 31 buckets and a data area of cb bytes (raised to 512); null
// with VERR_OUT_OF_MEMORY.
SzHash* VLIBCSzHashAlloc(int cb);
// Frees the block; null is ignored.
void VLIBCSzHashFree(SzHash* hash);
// Value of key (inside the block), or null when absent or an argument is.
const char* VLIBCSzHashGetValue(const SzHash* hash, const char* key);
// Sets key to a copy of value: the bucket index used, or -1 (missing
// argument, no code; or no room, VERR_OUT_OF_MEMORY, the hash unchanged).
// A value not longer than the stored one overwrites it in place; anything
// else may rebuild the block and store the new one in *pHash.
int VLIBCSzHashSetValue(SzHash** pHash, const char* key, const char* value);
