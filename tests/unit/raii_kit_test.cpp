// The library's owners of getline buffers and lists.
#include <cstdio>
#include <string>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

#include "raii.h"
#include "vlibc.h"

namespace {

// A copy would free the same block twice.
static_assert(!std::is_copy_constructible_v<LineBuf> && !std::is_copy_assignable_v<LineBuf>);
static_assert(!std::is_copy_constructible_v<SzListOwner> &&
              !std::is_copy_assignable_v<SzListOwner>);
static_assert(std::is_nothrow_move_constructible_v<LineBuf>);
static_assert(std::is_nothrow_move_assignable_v<SzListOwner>);

TEST(LineBuf, ReadsEveryLineAndHandsTheBlockOver) {
    char text[] = "first\nsecond line, longer than the first\nlast";
    UniqueFile fp(::fmemopen(text, sizeof text - 1, "r"));
    ASSERT_TRUE(fp);
    LineBuf a;
    std::string seen;
    ssize_t n;
    while ((n = a.Read(fp.get())) >= 0) seen.append(a.p, static_cast<size_t>(n)) += '|';
    EXPECT_EQ(seen, "first\n|second line, longer than the first\n|last|");

    // Moving leaves one owner of the block; the sanitizer build reports a
    // second free or a leak.
    char* const block = a.p;
    LineBuf b(std::move(a));
    EXPECT_EQ(a.p, nullptr);
    EXPECT_EQ(a.cap, 0u);
    EXPECT_EQ(b.p, block);
    LineBuf c;
    ASSERT_TRUE(c.Assign("x", 1));
    c = std::move(b);  // c's own block is freed
    EXPECT_EQ(c.p, block);
    EXPECT_EQ(b.p, nullptr);
    ASSERT_TRUE(c.Assign("replaced", 8));
    EXPECT_STREQ(c.p, "replaced");
}

TEST(SzListOwner, FreesTheListWhereverGrowingMovedIt) {
    SzListOwner owner(VLIBCSzListAlloc(0));
    ASSERT_TRUE(owner);
    // Enough items to outgrow the first block: the list moves, the owner follows.
    const std::string item(200, 'i');
    for (int i = 0; i < 50; ++i) ASSERT_GE(VLIBCSzListAppend(&owner.p, item.c_str()), 0);
    EXPECT_EQ(owner->nCount, 50);

    SzListOwner other(std::move(owner));
    EXPECT_FALSE(owner);
    EXPECT_EQ(other->nCount, 50);
    other.reset(VLIBCSzListAlloc(0));  // the grown list is freed here
    EXPECT_EQ(other->nCount, 0);
    SzList* const kept = other.release();
    EXPECT_FALSE(other);
    VLIBCSzListFree(kept);
}

}  // namespace
