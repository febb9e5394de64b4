/*
 * Unit tests for VLIBCSzListOr, the union of two string lists. Make builds each side, with gaps
 * for placeholders, and sorts it in the given mode. kCases then gives, for each pair of modes, the
 * expected destination after an in-place union and the expected fresh list under SZLIST_OR_NEW.
 * Going by the cases, no text is added twice, duplicates inside the source collapse, and the
 * case-sorted cases match texts without regard to case. The fresh list is unsorted; when exactly
 * one side is sorted, that side's items come first.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vlibc.h"

namespace {

using Strings = std::vector<std::string>;

// Builds a list; an empty text in items stands for a placeholder.
SzList* Make(const Strings& items, int mode) {
    // A size of 0 gets the minimum block; later inserts may replace the list through &l.
    SzList* l = VLIBCSzListAlloc(0);
    for (size_t i = 0; i < items.size(); ++i) {
        if (!items[i].empty()) {
            // Inserting at index i leaves the skipped positions of empty texts as placeholders
            // until the sort.
            EXPECT_GE(VLIBCSzListInsert(&l, static_cast<int>(i), items[i].c_str()), 0);
        }
    }
    VLIBCSzListSort(l, mode);
    return l;
}

Strings Items(const SzList* l) {
    Strings out;
    for (int i = 0; i < l->nCount; ++i) out.emplace_back(l->rgsz[i]);
    return out;
}

// One-letter aliases keep the rows of kCases short.
constexpr int U = SZLIST_UNSORTED;
constexpr int B = SZLIST_SORT_BYTE;
constexpr int C = SZLIST_SORT_UNICODE_CASE;

struct Case {
    const char* name;
    Strings dst;
    int dstMode;
    Strings src;
    int srcMode;
    Strings inPlace;  // the destination after the in-place union
    int inPlaceMode;
    Strings fresh;  // the list made with SZLIST_OR_NEW (always unsorted)
};

// Example: destination {d, b} is byte-sorted to {b, d}; the union with {a, b, c, c, e} merges to
// a..e, while the fresh list keeps b, d and then appends a, c, e.
const Case kCases[] = {
    {"both unsorted: destination, then what it lacks",
     {"a", "b", "", "c"},
     U,
     {"b", "d", "", "d", "a", "e"},
     U,
     {"a", "b", "c", "d", "e"},
     U,
     {"a", "b", "c", "d", "e"}},
    {"unsorted destination, byte-sorted source",
     {"x", "", "b", "a"},
     U,
     {"c", "a"},
     B,
     {"x", "b", "a", "c"},
     U,
     {"a", "c", "x", "b"}},
    {"unsorted destination, case-sorted source: duplicates ignore case",
     {"apple", "Kiwi"},
     U,
     {"banana", "APPLE"},
     C,
     {"Kiwi", "APPLE", "banana"},
     U,
     {"APPLE", "banana", "Kiwi"}},
    {"byte-sorted destination, unsorted source",
     {"d", "b"},
     B,
     {"e", "a", "b", "", "a"},
     U,
     {"a", "b", "d", "e"},
     B,
     {"b", "d", "e", "a"}},
    {"both byte-sorted: merged",
     {"d", "b"},
     B,
     {"a", "b", "c", "e", "c"},
     B,
     {"a", "b", "c", "d", "e"},
     B,
     {"b", "d", "a", "c", "e"}},
    {"both case-sorted",
     {"banana", "Apple"},
     C,
     {"APPLE", "cherry", "Date"},
     C,
     {"Apple", "banana", "cherry", "Date"},
     C,
     {"Apple", "banana", "cherry", "Date"}},
    {"case-sorted destination, unsorted source",
     {"b", "A"},
     C,
     {"a", "C", "c", "B"},
     U,
     {"A", "b", "C"},
     C,
     {"A", "b", "C"}},
    {"empty source", {"q", "", "p"}, U, {}, U, {"q", "p"}, U, {"q", "p"}},
    {"empty destination", {}, B, {"z", "y"}, U, {"y", "z"}, B, {"z", "y"}},
};

TEST(SzListOr, InPlace) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        SzList* dst = Make(c.dst, c.dstMode);
        SzList* src = Make(c.src, c.srcMode);
        const Strings srcBefore = Items(src);
        // Flags 0 means in place: the result is the destination, which keeps its sort mode.
        SzList* out = VLIBCSzListOr(&dst, src, 0);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out, dst);
        EXPECT_EQ(Items(dst), c.inPlace);
        EXPECT_EQ(dst->nSort, c.inPlaceMode);
        // The source is only read; its items and order are unchanged.
        EXPECT_EQ(Items(src), srcBefore);
        VLIBCSzListFree(dst);
        VLIBCSzListFree(src);
    }
}

TEST(SzListOr, NewList) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        SzList* dst = Make(c.dst, c.dstMode);
        SzList* src = Make(c.src, c.srcMode);
        SzList* const dstBefore = dst;
        const Strings dstItems = Items(dst);
        // With SZLIST_OR_NEW the caller's pointer and the destination's items stay as they were.
        SzList* out = VLIBCSzListOr(&dst, src, SZLIST_OR_NEW);
        ASSERT_NE(out, nullptr);
        EXPECT_NE(out, dst);
        EXPECT_EQ(dst, dstBefore);
        EXPECT_EQ(Items(dst), dstItems);
        EXPECT_EQ(Items(out), c.fresh);
        EXPECT_EQ(out->nSort, SZLIST_UNSORTED);
        // The fresh block is sized to the used bytes of both lists, but never below 512.
        EXPECT_EQ(out->cbTotal,
                  std::max(512, (dst->cbTotal - dst->cbFree) + (src->cbTotal - src->cbFree)));
        VLIBCSzListFree(out);
        VLIBCSzListFree(dst);
        VLIBCSzListFree(src);
    }
}

// Lists sorted in different orders cannot be merged. Both modes return null and record
// VERR_BAD_PARAM from "list_or", and the destination is left unchanged.
TEST(SzListOr, SortedInDifferentOrdersIsRejected) {
    SzList* dst = Make({"a"}, B);
    SzList* src = Make({"b"}, C);
    VLIBCErrorSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCSzListOr(&dst, src, 0), nullptr);
    EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_BAD_PARAM));
    EXPECT_STREQ(VLIBCErrorFileGet(), "list_or");
    EXPECT_EQ(VLIBCSzListOr(&dst, src, SZLIST_OR_NEW), nullptr);
    EXPECT_EQ(Items(dst), (Strings{"a"}));
    VLIBCSzListFree(dst);
    VLIBCSzListFree(src);
}

// The destination grows through the caller's pointer; the source may be the
// destination itself.
TEST(SzListOr, GrowsTheDestination) {
    // 200 seven-character items cannot fit a 512-byte block, so the destination must be replaced
    // through &dst; the test expects a final size of 4096.
    SzList* dst = Make({"keep"}, U);
    SzList* src = VLIBCSzListAlloc(0);
    Strings want{"keep"};
    char item[16];
    for (int i = 0; i < 200; ++i) {
        std::snprintf(item, sizeof item, "src%03d", i);
        ASSERT_GE(VLIBCSzListAppend(&src, item), 0);
        want.emplace_back(item);
    }
    SzList* out = VLIBCSzListOr(&dst, src, 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out, dst);
    EXPECT_EQ(dst->cbTotal, 4096);
    EXPECT_EQ(Items(dst), want);

    // A union of a list with itself adds nothing, even though the source and destination are the
    // same block.
    out = VLIBCSzListOr(&dst, dst, 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Items(dst), want);
    VLIBCSzListFree(dst);
    VLIBCSzListFree(src);
}

}  // namespace
