/*
 * Unit tests for the single-block string list. The tests show its layout: the header, then a
 * pointer array growing upward, texts packed downward from pszTop, and a shared empty byte at the
 * block's last position that every placeholder points to. cbFree counts what is left between
 * pointers and texts, and a block that runs short is replaced by one double its size, or larger if
 * one item needs it. In the sorted modes, inserts take their place by order and ignore the index,
 * and Find or CaseFind bisect in the matching order. Error checks read the code and file name
 * recorded by the last failing call.
 */
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vlibc.h"

namespace {

// The byte cost of the header, used in every free-space expectation below.
constexpr int kHeader = sizeof(SzList);
// Each item costs one pointer slot plus its text and terminator.
constexpr int kPtr = sizeof(char*);

// Owns a list through the pointer the operations replace.
struct List {
    SzList* p = nullptr;
    // The size given is passed to VLIBCSzListAlloc unchanged; 0 asks for the minimum block.
    explicit List(int cb = 0) : p(VLIBCSzListAlloc(cb)) {}
    List(std::initializer_list<const char*> items, int mode = SZLIST_UNSORTED)
        : p(VLIBCSzListAlloc(0)) {
        // Items are appended in the order given and sorted once at the end, so unsorted lists keep
        // that order.
        for (const char* s : items) EXPECT_GE(VLIBCSzListAppend(&p, s), 0) << s;
        VLIBCSzListSort(p, mode);
    }
    ~List() { VLIBCSzListFree(p); }
    List(const List&) = delete;
    List& operator=(const List&) = delete;
};

// Placeholders come out as empty strings, since they point at the empty byte.
std::vector<std::string> Items(const SzList* l) {
    std::vector<std::string> out;
    for (int i = 0; i < l->nCount; ++i) out.emplace_back(l->rgsz[i]);
    return out;
}

using Strings = std::vector<std::string>;

void ExpectCode(uint32_t code) { EXPECT_EQ(VLIBCErrorCodeGet(), code); }

// Sizes below 512, negative ones included, are raised to 512; 3000 is kept as given.
TEST(SzListAlloc, RaisedToTheMinimumAndEmpty) {
    List small(100);
    ASSERT_NE(small.p, nullptr);
    EXPECT_EQ(small.p->cbTotal, 512);
    EXPECT_EQ(small.p->nCount, 0);
    EXPECT_EQ(small.p->nSort, SZLIST_UNSORTED);
    // The header and the shared empty item's byte are never handed out.
    EXPECT_EQ(small.p->cbFree, 512 - kHeader - 1);
    // The shared empty item is the block's last byte: 512 - 1.
    EXPECT_EQ(small.p->pszEmpty, reinterpret_cast<char*>(small.p) + 511);
    EXPECT_EQ(*small.p->pszEmpty, '\0');

    List negative(-5);
    EXPECT_EQ(negative.p->cbTotal, 512);
    List big(3000);
    EXPECT_EQ(big.p->cbTotal, 3000);
    EXPECT_EQ(big.p->cbFree, 3000 - kHeader - 1);
}

// Items of 6 characters cost a pointer and 7 bytes: 31 of them fit the 479
// free bytes of a 512-byte block, the 32nd doubles it.
TEST(SzListInsert, AppendsFillTheBlockThenDoubleIt) {
    // Example: "item00" costs kPtr + 7. With 479 free bytes and 8-byte pointers that is 479 / 15 =
    // 31 items.
    List l(100);
    const int cost = kPtr + 7;
    const int fit = (512 - kHeader - 1) / cost;
    ASSERT_EQ(fit, 31);
    char item[8];
    for (int i = 0; i < fit; ++i) {
        std::snprintf(item, sizeof item, "item%02d", i);
        SzList* before = l.p;
        ASSERT_EQ(VLIBCSzListAppend(&l.p, item), i);
        // While the items fit, the block pointer never changes.
        EXPECT_EQ(l.p, before) << "grew at " << i;
    }
    EXPECT_EQ(l.p->cbTotal, 512);
    EXPECT_EQ(l.p->cbFree, 512 - kHeader - 1 - fit * cost);

    // The 32nd item doubles the block to 1024, and every earlier item is copied across.
    ASSERT_EQ(VLIBCSzListAppend(&l.p, "item31"), 31);
    EXPECT_EQ(l.p->cbTotal, 1024);
    EXPECT_EQ(l.p->cbFree, 1024 - kHeader - 1 - 32 * cost);
    for (int i = 0; i < 32; ++i) {
        std::snprintf(item, sizeof item, "item%02d", i);
        EXPECT_STREQ(VLIBCSzListGet(l.p, i), item);
    }
}

// A text that takes every free byte must not reach into the pointer array,
// and the next item, even an empty one, needs a bigger block.
TEST(SzListInsert, ExactFitKeepsPointersAndTextApart) {
    List l;
    // Sized so that its pointer, its text and its terminator take exactly every free byte.
    const std::string big(512 - kHeader - 1 - kPtr - 1, 'x');
    ASSERT_EQ(VLIBCSzListAppend(&l.p, big.c_str()), 0);
    EXPECT_EQ(l.p->cbTotal, 512);
    EXPECT_EQ(l.p->cbFree, 0);
    // The text ends right at the second pointer slot, so text and pointers touch without
    // overlapping.
    EXPECT_EQ(l.p->pszTop, reinterpret_cast<char*>(&l.p->rgsz[1]));
    EXPECT_EQ(VLIBCSzListGet(l.p, 0), big);

    // Even an empty text needs a pointer slot, so the full block must grow.
    ASSERT_EQ(VLIBCSzListAppend(&l.p, ""), 1);
    EXPECT_EQ(l.p->cbTotal, 1024);
    EXPECT_EQ(Items(l.p), (Strings{big, ""}));
}

// Inserting at a position shifts later items right. Find on an unsorted list scans and returns the
// first match.
TEST(SzListInsert, UnsortedPositions) {
    List l;
    EXPECT_EQ(VLIBCSzListInsert(&l.p, 0, "b"), 0);
    EXPECT_EQ(VLIBCSzListInsert(&l.p, 0, "a"), 0);
    EXPECT_EQ(VLIBCSzListInsert(&l.p, 1, "x"), 1);
    EXPECT_EQ(VLIBCSzListInsert(&l.p, 3, "c"), 3);  // at count: an append
    EXPECT_EQ(VLIBCSzListAppend(&l.p, "a"), 4);     // unsorted lists keep duplicates
    EXPECT_EQ(Items(l.p), (Strings{"a", "x", "b", "c", "a"}));
    EXPECT_EQ(VLIBCSzListFind(l.p, "a"), 0);
    EXPECT_EQ(VLIBCSzListFind(l.p, "c"), 3);
    EXPECT_EQ(VLIBCSzListFind(l.p, "z"), -1);
}

TEST(SzListInsert, BeyondTheEndMakesPlaceholders) {
    List l;
    // Inserting past the end fills positions 0..4 with placeholders. The cost is six pointers plus
    // two bytes for "x".
    ASSERT_EQ(VLIBCSzListInsert(&l.p, 5, "x"), 5);
    EXPECT_EQ(l.p->nCount, 6);
    EXPECT_EQ(l.p->cbFree, 512 - kHeader - 1 - 6 * kPtr - 2);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(VLIBCSzListGet(l.p, i), l.p->pszEmpty);
        EXPECT_STREQ(VLIBCSzListGet(l.p, i), "");
    }
    // Placeholders are invisible to both searches for an empty text.
    EXPECT_EQ(VLIBCSzListFind(l.p, ""), -1);
    EXPECT_EQ(VLIBCSzListCaseFind(l.p, ""), -1);
    EXPECT_EQ(VLIBCSzListFind(l.p, "x"), 5);
    char buf[32];
    // The join has six fields, five of them empty, and returns its length 6.
    EXPECT_EQ(VLIBCSzListDump2Str(l.p, ",", buf, sizeof buf), 6);
    EXPECT_STREQ(buf, ",,,,,x");

    // A real empty text is an item like any other.
    ASSERT_EQ(VLIBCSzListAppend(&l.p, ""), 6);
    // A real empty text has its own byte and its own position, so Find sees it at 6.
    EXPECT_EQ(VLIBCSzListFind(l.p, ""), 6);

    // Growing keeps the placeholders, pointing at the new block's empty item.
    SzList* grown = VLIBCSzListExpand(l.p);
    ASSERT_NE(grown, nullptr);
    l.p = grown;
    EXPECT_EQ(l.p->nCount, 7);
    EXPECT_EQ(l.p->rgsz[2], l.p->pszEmpty);
    // The placeholders cost no text bytes; the trailing 1 is the real empty item's byte.
    EXPECT_EQ(l.p->cbFree, 1024 - kHeader - 1 - 7 * kPtr - 2 - 1);
    EXPECT_EQ(VLIBCSzListFind(l.p, ""), 6);
}

TEST(SzListInsert, GrowthFailureLeavesTheListAsItWas) {
    List l{"a", "b"};
    SzList* before = l.p;
    const int free = l.p->cbFree;
    // Two billion placeholders cannot be described by any block.
    EXPECT_EQ(VLIBCSzListInsert(&l.p, INT_MAX, "x"), -1);
    ExpectCode(VERR_OUT_OF_MEMORY);
    EXPECT_STREQ(VLIBCErrorFileGet(), "list_expand");
    EXPECT_EQ(l.p, before);
    EXPECT_EQ(l.p->cbFree, free);
    EXPECT_EQ(Items(l.p), (Strings{"a", "b"}));
}

// An item handed out by the list may be inserted again while the block is
// replaced under it (the sanitizer build catches a read of the freed block).
TEST(SzListInsert, ItsOwnItemAcrossGrowth) {
    List l;
    const std::string big(400, 'q');
    ASSERT_EQ(VLIBCSzListAppend(&l.p, big.c_str()), 0);
    SzList* before = l.p;
    // The text passed in lies inside the block that the insert must replace; both copies come out
    // intact.
    ASSERT_EQ(VLIBCSzListInsert(&l.p, 0, VLIBCSzListGet(l.p, 0)), 0);
    EXPECT_NE(l.p, before);
    EXPECT_EQ(Items(l.p), (Strings{big, big}));
}

TEST(SzListInsert, GrowsAsMuchAsOneItemNeeds) {
    List l;
    // 5000 bytes do not fit even a 4096-byte block, so doubling goes on from 512 until 8192.
    const std::string huge(5000, 'h');
    ASSERT_EQ(VLIBCSzListAppend(&l.p, "a"), 0);
    ASSERT_EQ(VLIBCSzListAppend(&l.p, huge.c_str()), 1);
    EXPECT_EQ(l.p->cbTotal, 8192);
    EXPECT_EQ(Items(l.p), (Strings{"a", huge}));
}

TEST(SzListSorted, ByteOrderInsertIgnoresTheIndex) {
    List l;
    VLIBCSzListSort(l.p, SZLIST_SORT_BYTE);
    struct Step {
        const char* text;
        int want;
    };
    const Step steps[] = {{"delta", 0}, {"alpha", 0}, {"charlie", 1}, {"bravo", 1},
                          {"echo", 4},  {"Zulu", 0},  {"bravo", 2}};
    // Index 99 is ignored and no placeholders appear. Each return is the sorted position: "Zulu"
    // goes first because 'Z' is below every lowercase letter in byte order, and the second "bravo"
    // lands at 2.
    for (const auto& s : steps) EXPECT_EQ(VLIBCSzListInsert(&l.p, 99, s.text), s.want) << s.text;
    EXPECT_EQ(Items(l.p), (Strings{"Zulu", "alpha", "bravo", "bravo", "charlie", "delta", "echo"}));
    EXPECT_EQ(l.p->nCount, 7);                    // no placeholders from the ignored index
    EXPECT_EQ(VLIBCSzListFind(l.p, "bravo"), 2);  // the first of equal items
    EXPECT_EQ(VLIBCSzListFind(l.p, "Zulu"), 0);
    EXPECT_EQ(VLIBCSzListFind(l.p, "echo"), 6);
    EXPECT_EQ(VLIBCSzListFind(l.p, "foxtrot"), -1);
    // Byte order is case-sensitive: "ALPHA" does not match "alpha".
    EXPECT_EQ(VLIBCSzListFind(l.p, "ALPHA"), -1);
}

TEST(SzListSorted, CaseOrderInsertAndCaseFind) {
    List l;
    VLIBCSzListSort(l.p, SZLIST_SORT_UNICODE_CASE);
    for (const char* s : {"banana", "Cherry", "apple", "Straße", "APPLE"})
        EXPECT_GE(VLIBCSzListInsert(&l.p, 0, s), 0);
    ASSERT_EQ(l.p->nCount, 5);
    const Strings got = Items(l.p);
    // "apple" and "APPLE" take positions 0 and 1 in an order the test leaves unchecked.
    EXPECT_EQ(Strings(got.begin() + 2, got.end()), (Strings{"banana", "Cherry", "Straße"}));
    EXPECT_EQ(VLIBCSzListCaseFind(l.p, "Apple"), 0);
    EXPECT_EQ(VLIBCSzListCaseFind(l.p, "CHERRY"), 3);
    // Case matching folds "ß" to "ss", so "STRASSE" finds "Straße".
    EXPECT_EQ(VLIBCSzListCaseFind(l.p, "STRASSE"), 4);
    EXPECT_EQ(VLIBCSzListCaseFind(l.p, "date"), -1);
}

TEST(SzListSorted, FindAndCaseFindRejectTheOtherOrder) {
    List byCase({"a"}, SZLIST_SORT_UNICODE_CASE);
    VLIBCErrorSet(0, nullptr, 0);
    // Find on a case-sorted list is refused with VERR_BAD_PARAM from "list_find", and CaseFind on
    // a byte-sorted one likewise from "list_case_find".
    EXPECT_EQ(VLIBCSzListFind(byCase.p, "a"), -1);
    ExpectCode(VERR_BAD_PARAM);
    EXPECT_STREQ(VLIBCErrorFileGet(), "list_find");

    List byByte({"a"}, SZLIST_SORT_BYTE);
    VLIBCErrorSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCSzListCaseFind(byByte.p, "a"), -1);
    ExpectCode(VERR_BAD_PARAM);
    EXPECT_STREQ(VLIBCErrorFileGet(), "list_case_find");

    List unsorted{"Straße", "x"};
    // On an unsorted list both searches scan, and CaseFind still folds "ß".
    EXPECT_EQ(VLIBCSzListCaseFind(unsorted.p, "STRASSE"), 0);
    EXPECT_EQ(VLIBCSzListFind(unsorted.p, "x"), 1);
}

TEST(SzListSort, DropsPlaceholdersAndSorts) {
    List l;
    ASSERT_EQ(VLIBCSzListInsert(&l.p, 2, "pear"), 2);
    // The inserts at 2 and 5 leave four placeholders (0, 1, 3 and 4), and the sort drops them,
    // freeing four pointer slots.
    ASSERT_EQ(VLIBCSzListInsert(&l.p, 5, "Apple"), 5);
    ASSERT_EQ(VLIBCSzListAppend(&l.p, "fig"), 6);
    const int free = l.p->cbFree;
    VLIBCSzListSort(l.p, SZLIST_SORT_BYTE);
    EXPECT_EQ(l.p->nSort, SZLIST_SORT_BYTE);
    EXPECT_EQ(Items(l.p), (Strings{"Apple", "fig", "pear"}));
    EXPECT_EQ(l.p->cbFree, free + 4 * kPtr);
}

TEST(SzListSort, ModeChangesOfASortedList) {
    List l({"b", "C", "a"}, SZLIST_SORT_BYTE);
    EXPECT_EQ(Items(l.p), (Strings{"C", "a", "b"}));
    // Back to unsorted: the order stays, only the mode changes.
    VLIBCSzListSort(l.p, SZLIST_UNSORTED);
    EXPECT_EQ(l.p->nSort, SZLIST_UNSORTED);
    EXPECT_EQ(Items(l.p), (Strings{"C", "a", "b"}));
    // From unsorted, case order puts "C" after "b", unlike byte order.
    VLIBCSzListSort(l.p, SZLIST_SORT_UNICODE_CASE);
    EXPECT_EQ(Items(l.p), (Strings{"a", "b", "C"}));
    // A sorted list asked for the other order is re-sorted, so that the
    // bisection of later inserts and finds stays right.
    VLIBCSzListSort(l.p, SZLIST_SORT_BYTE);
    EXPECT_EQ(l.p->nSort, SZLIST_SORT_BYTE);
    EXPECT_EQ(Items(l.p), (Strings{"C", "a", "b"}));
    EXPECT_EQ(VLIBCSzListFind(l.p, "C"), 0);
    // A null list is ignored.
    VLIBCSzListSort(nullptr, SZLIST_SORT_BYTE);  // ignored
}

// The case order is made total for the sort: texts the collator cannot take
// go last, in byte order, and nothing reads outside the array.
TEST(SzListSort, InvalidUtf8InCaseOrder) {
    // "b", "c" and the invalid texts "\xc3(" twice and "\xff" are checked from index 2; the order
    // of "A" and "a" at 0 and 1 is left open.
    List l({"b", "\xff", "A", "\xc3(", "c", "\xc3(", "a"}, SZLIST_SORT_UNICODE_CASE);
    const Strings got = Items(l.p);
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(Strings(got.begin() + 2, got.end()), (Strings{"b", "c", "\xc3(", "\xc3(", "\xff"}));
    // Bisection over them ends without a crash; every text is found, the
    // first of two equal ones.
    EXPECT_EQ(VLIBCSzListCaseFind(l.p, "B"), 2);
    // Of the two equal invalid texts, the first (index 4) is returned.
    EXPECT_EQ(VLIBCSzListCaseFind(l.p, "\xc3("), 4);
    EXPECT_EQ(VLIBCSzListCaseFind(l.p, "\xff"), 6);
    EXPECT_EQ(VLIBCSzListCaseFind(l.p, "\xfe"), -1);
}

// Insertion, searches and the union compare in the order the sort uses, so
// texts that are not valid UTF-8 neither hide valid ones nor come in twice.
TEST(SzListSorted, InvalidUtf8KeepsOneOrderForEveryOperation) {
    List l;
    VLIBCSzListSort(l.p, SZLIST_SORT_UNICODE_CASE);
    // Inserting one by one into a sorted list must give the same order the sort gives.
    for (const char* s : {"\xff", "alpha", "\xc3(", "Beta", "gamma", "\xfe"})
        ASSERT_GE(VLIBCSzListInsert(&l.p, 0, s), 0) << s;
    const Strings sorted{"alpha", "Beta", "gamma", "\xc3(", "\xfe", "\xff"};
    EXPECT_EQ(Items(l.p), sorted);
    for (int i = 0; i < static_cast<int>(sorted.size()); ++i)
        EXPECT_EQ(VLIBCSzListCaseFind(l.p, sorted[i].c_str()), i) << i;
    EXPECT_EQ(VLIBCSzListCaseFind(l.p, "ALPHA"), 0);

    // The union with itself, or with a copy in another state, adds nothing.
    for (int round = 0; round < 2; ++round) {
        // The union of a list with itself adds nothing and leaves the order as it was.
        ASSERT_NE(VLIBCSzListOr(&l.p, l.p, 0), nullptr);
        EXPECT_EQ(Items(l.p), sorted);
    }
    // "\xfe" and "\xff" are already present and "\xfe" appears twice in this source, so only
    // "delta" is new; "ALPHA" matches "alpha" without regard to case.
    List unsorted{"\xfe", "ALPHA", "delta", "\xff", "\xfe"};
    ASSERT_NE(VLIBCSzListOr(&l.p, unsorted.p, 0), nullptr);
    // "delta" is inserted at its sorted position, 2.
    EXPECT_EQ(Items(l.p), (Strings{"alpha", "Beta", "delta", "gamma", "\xc3(", "\xfe", "\xff"}));
    List resorted({"\xff", "gamma", "\xc3(", "alpha"}, SZLIST_SORT_UNICODE_CASE);
    // Every text of this case-sorted copy is already present, so the count stays 7.
    ASSERT_NE(VLIBCSzListOr(&l.p, resorted.p, 0), nullptr);
    EXPECT_EQ(l.p->nCount, 7);
    EXPECT_EQ(VLIBCSzListCaseFind(l.p, "delta"), 2);
}

TEST(SzListRemove, ReturnsTheTextAndGivesBackThePointer) {
    List l{"a", "b", "c"};
    const int free = l.p->cbFree;
    // Remove returns the item's text and frees only its pointer slot; the text's bytes stay in
    // use.
    EXPECT_STREQ(VLIBCSzListRemove(l.p, 1), "b");
    EXPECT_EQ(l.p->cbFree, free + kPtr);
    EXPECT_EQ(Items(l.p), (Strings{"a", "c"}));
    EXPECT_STREQ(VLIBCSzListRemove(l.p, 1), "c");
    EXPECT_STREQ(VLIBCSzListRemove(l.p, 0), "a");
    // Removing from an empty list returns null with VERR_BAD_PARAM.
    EXPECT_EQ(VLIBCSzListRemove(l.p, 0), nullptr);
    ExpectCode(VERR_BAD_PARAM);
    // The copies come back when the block is repacked.
    SzList* grown = VLIBCSzListExpand(l.p);
    ASSERT_NE(grown, nullptr);
    l.p = grown;
    // Repacking into the new block drops the texts of removed items, so every byte except the
    // header and the empty byte is free.
    EXPECT_EQ(l.p->cbFree, 1024 - kHeader - 1);
}

TEST(SzListReset, EmptiesInPlaceKeepingSizeAndMode) {
    List l({"x", "y"}, SZLIST_SORT_BYTE);
    SzList* grown = VLIBCSzListExpand(l.p);
    ASSERT_NE(grown, nullptr);
    l.p = grown;
    // Reset keeps the block's size and its sort mode and drops every item, so pszTop is back at
    // pszEmpty.
    VLIBCSzListReset(l.p);
    EXPECT_EQ(l.p->cbTotal, 1024);
    EXPECT_EQ(l.p->nCount, 0);
    EXPECT_EQ(l.p->cbFree, 1024 - kHeader - 1);
    EXPECT_EQ(l.p->nSort, SZLIST_SORT_BYTE);
    EXPECT_EQ(l.p->pszTop, l.p->pszEmpty);
    // A null list is ignored.
    VLIBCSzListReset(nullptr);
}

TEST(SzListExpand, DoublesAndKeepsItemsAndMode) {
    List l({"b", "a"}, SZLIST_SORT_BYTE);
    SzList* grown = VLIBCSzListExpand(l.p);
    ASSERT_NE(grown, nullptr);
    l.p = grown;
    EXPECT_EQ(l.p->cbTotal, 1024);
    EXPECT_EQ(l.p->nSort, SZLIST_SORT_BYTE);
    // The two items cost a pointer and two bytes each.
    EXPECT_EQ(l.p->cbFree, 1024 - kHeader - 1 - 2 * (kPtr + 2));
    EXPECT_EQ(Items(l.p), (Strings{"a", "b"}));
    for (int i = 0; i < l.p->nCount; ++i) {
        // Each text lies between pszTop and the shared empty byte.
        EXPECT_GE(l.p->rgsz[i], l.p->pszTop);
        EXPECT_LT(l.p->rgsz[i], l.p->pszEmpty);
    }
}

TEST(SzListDump2Str, JoinsAndFitsExactly) {
    List two{"a", "b"};
    char buf[8];
    std::memset(buf, 'z', sizeof buf);
    // "a--b" is 4 characters and needs a size of 5 for the terminator.
    EXPECT_EQ(VLIBCSzListDump2Str(two.p, "--", buf, 5), 4);
    EXPECT_STREQ(buf, "a--b");
    std::memset(buf, 'z', sizeof buf);
    // With a size of 4, the call returns -1 with VERR_LIST_TOO_LONG, leaves an empty string, and
    // writes nothing at index 4 or beyond.
    EXPECT_EQ(VLIBCSzListDump2Str(two.p, "--", buf, 4), -1);
    ExpectCode(VERR_LIST_TOO_LONG);
    EXPECT_STREQ(VLIBCErrorFileGet(), "list_dump_2_str");
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(buf[4], 'z');  // nothing past the given size

    EXPECT_EQ(VLIBCSzListDump2Str(two.p, "", buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "ab");

    List empty;
    std::memset(buf, 'z', sizeof buf);
    // An empty list joins to "", which fits in a size of 1.
    EXPECT_EQ(VLIBCSzListDump2Str(empty.p, ",", buf, 1), 0);
    EXPECT_STREQ(buf, "");

    List one{"abc"};
    // "abc" needs 4 bytes; 3 fails.
    EXPECT_EQ(VLIBCSzListDump2Str(one.p, ",", buf, 3), -1);
    EXPECT_EQ(VLIBCSzListDump2Str(one.p, ",", buf, 4), 3);
    EXPECT_STREQ(buf, "abc");
}

TEST(SzList, BadArguments) {
    List l{"a"};
    SzList* none = nullptr;
    char buf[8];
    struct Case {
        const char* name;
        bool (*call)(SzList* l, SzList** pNone, char* buf);
    };
    // The lambdas capture nothing, so they convert to plain function pointers. Each receives l by
    // value, so &l inside one points at the lambda's own copy of the list pointer.
    const Case cases[] = {
        {"get null",
         [](SzList*, SzList**, char*) { return VLIBCSzListGet(nullptr, 0) == nullptr; }},
        {"get negative",
         [](SzList* l, SzList**, char*) { return VLIBCSzListGet(l, -1) == nullptr; }},
        {"get at count",
         [](SzList* l, SzList**, char*) { return VLIBCSzListGet(l, 1) == nullptr; }},
        {"find null list",
         [](SzList*, SzList**, char*) { return VLIBCSzListFind(nullptr, "a") == -1; }},
        {"find null text",
         [](SzList* l, SzList**, char*) { return VLIBCSzListFind(l, nullptr) == -1; }},
        {"case find null",
         [](SzList* l, SzList**, char*) { return VLIBCSzListCaseFind(l, nullptr) == -1; }},
        {"insert null pointer",
         [](SzList*, SzList**, char*) { return VLIBCSzListInsert(nullptr, 0, "a") == -1; }},
        {"insert null list",
         [](SzList*, SzList** p, char*) { return VLIBCSzListInsert(p, 0, "a") == -1; }},
        {"insert null text",
         [](SzList* l, SzList**, char*) { return VLIBCSzListInsert(&l, 0, nullptr) == -1; }},
        {"insert negative",
         [](SzList* l, SzList**, char*) { return VLIBCSzListInsert(&l, -1, "a") == -1; }},
        {"append null list",
         [](SzList*, SzList** p, char*) { return VLIBCSzListAppend(p, "a") == -1; }},
        {"remove null",
         [](SzList*, SzList**, char*) { return VLIBCSzListRemove(nullptr, 0) == nullptr; }},
        {"remove at count",
         [](SzList* l, SzList**, char*) { return VLIBCSzListRemove(l, 1) == nullptr; }},
        {"expand null",
         [](SzList*, SzList**, char*) { return VLIBCSzListExpand(nullptr) == nullptr; }},
        {"or null pointer",
         [](SzList* l, SzList**, char*) { return VLIBCSzListOr(nullptr, l, 0) == nullptr; }},
        {"or null destination",
         [](SzList* l, SzList** p, char*) { return VLIBCSzListOr(p, l, 0) == nullptr; }},
        {"or null source",
         [](SzList* l, SzList**, char*) { return VLIBCSzListOr(&l, nullptr, 0) == nullptr; }},
        // VLIBCSzListDump2Str's parameter errors also go to the system log,
        // which the unit tests leave alone.
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The error is cleared before each call, so the code checked afterwards comes from that
        // call.
        VLIBCErrorSet(0, nullptr, 0);
        EXPECT_TRUE(c.call(l.p, &none, buf));
        ExpectCode(VERR_BAD_PARAM);
    }
    // None of the failed calls changed the list.
    EXPECT_EQ(Items(l.p), (Strings{"a"}));
    // Freeing a null list is accepted.
    VLIBCSzListFree(nullptr);
}

}  // namespace
