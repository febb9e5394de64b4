// Block layout helpers shared by the list modules; not part of the library's
// public surface.
//
// A list block: the header with the item pointers growing upwards from its
// end, the string copies packed downwards from the block's last byte, which is
// the shared empty item. The free count covers the gap between the two, so the
// empty item's byte is never handed out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "list/list.h"

inline constexpr int64_t kSzListHeader = sizeof(SzList);
inline constexpr int64_t kSzListPtr = sizeof(char*);
inline constexpr int kSzListMinSize = 512;

// Bytes a fresh block of cb bytes offers to items: the header and the empty
// item's byte are taken.
inline constexpr int64_t SzListUsable(int64_t cb) { return cb - kSzListHeader - 1; }

// The order a sort mode keeps: SZLIST_SORT_BYTE, SZLIST_SORT_UNICODE_CASE or 0.
inline int SzListOrder(int nSort) {
    if (nSort & SZLIST_SORT_BYTE) return SZLIST_SORT_BYTE;
    if (nSort & SZLIST_SORT_UNICODE_CASE) return SZLIST_SORT_UNICODE_CASE;
    return SZLIST_UNSORTED;
}

inline bool SzListIsPlaceholder(const SzList* list, const char* item) {
    return item == list->pszEmpty;
}

// Bytes an item takes in a block: its pointer, plus its copy unless it is a
// placeholder.
inline int64_t SzListItemCost(const char* item, const char* empty) {
    return item == empty ? kSzListPtr : kSzListPtr + static_cast<int64_t>(std::strlen(item)) + 1;
}

// Copies sz (len bytes and its terminator) below the string top and returns
// the copy. The caller has checked that the free bytes cover it.
inline char* SzListCopyString(SzList* list, const char* sz, size_t len) {
    list->pszTop -= len + 1;
    std::memmove(list->pszTop, sz, len + 1);
    list->cbFree -= static_cast<int32_t>(len + 1);
    return list->pszTop;
}

// Appends a copy of sz without growing; the caller has checked the room.
inline void SzListPutLast(SzList* list, const char* sz) {
    const size_t len = std::strlen(sz);
    char* copy = SzListCopyString(list, sz, len);
    list->rgsz[list->nCount++] = copy;
    list->cbFree -= static_cast<int32_t>(kSzListPtr);
}

// Sets up an empty list in a block of cb bytes.
inline void SzListInitBlock(SzList* list, int32_t cb, int32_t nSort) {
    list->cbTotal = cb;
    list->nCount = 0;
    list->cbFree = static_cast<int32_t>(SzListUsable(cb));
    list->nSort = nSort;
    list->pszEmpty = reinterpret_cast<char*>(list) + cb - 1;
    *list->pszEmpty = '\0';
    list->pszTop = list->pszEmpty;
}

// Compares two texts in the given order (-1, 0 or 1): strcmp sign for
// SZLIST_SORT_BYTE; for the case order VLIBCUnicodeUTF8StrCaseCmp, with texts
// it cannot take after all others and in byte order among themselves.
int SzListCompare(const char* a, const char* b, int order);

// Bisection over items[0..n) kept in the given order: the index of an equal
// item, or the encoded insertion point -(lo)-1.
int SzListBisect(char* const* items, int n, const char* sz, int order);

// A new block for items (old item pointers, placeholders being oldEmpty), with
// room for at least cbNeed more bytes: the old total doubled as often as that
// takes. The caller frees the old block, after it is done with the pointers.
// Null with VERR_OUT_OF_MEMORY.
SzList* SzListGrow(const SzList* old, char* const* items, int n, int64_t cbNeed);

// A new block of cb bytes holding copies of items in order. Null with
// VERR_OUT_OF_MEMORY.
SzList* SzListBuild(int64_t cb, int32_t nSort, char* const* items, int n, const char* oldEmpty);
