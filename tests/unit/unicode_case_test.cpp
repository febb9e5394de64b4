/*
 * Tests the Unicode helpers: a case-insensitive UTF-8 compare in which ß matches SS, UTF-8
 * uppercasing into a caller buffer (with a measure-only mode), UTF-16 uppercasing into a malloc'd
 * buffer passed by address, and the process-wide collator. Upper16 wraps the UTF-16 call. It
 * records the result and whether the buffer pointer changed, and it frees whatever pointer the
 * call left. Error cases reset the error state first, then check the code and, where given, the
 * source name.
 */
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include "vlibc.h"

namespace {

// Allocates cch units, or 1 when cch is not positive, so malloc never gets 0. Only when *pResult
// is not negative does it copy that many units out.
std::u16string Upper16(const std::u16string& text, int cch, int* pResult, bool* pMoved) {
    auto* buf =
        static_cast<UChar*>(std::malloc(sizeof(UChar) * static_cast<size_t>(cch > 0 ? cch : 1)));
    UChar* const first = buf;
    *pResult = VLIBCUnicodeUTF16StrUpper(reinterpret_cast<const UChar*>(text.c_str()), &buf, cch);
    *pMoved = buf != first;
    std::u16string out =
        *pResult >= 0 ? std::u16string(reinterpret_cast<char16_t*>(buf), *pResult) : u"";
    // Frees the pointer as it stands after the call, which may differ from first.
    std::free(buf);
    return out;
}

TEST(UnicodeCaseCmp, Results) {
    struct Case {
        const char* name;
        const char* a;
        const char* b;
        int want;
    };
    const Case cases[] = {
        {"eszett against double S", "straße", "STRASSE", 0},
        {"ascii case", "Volume1", "VOLUME1", 0},
        {"umlaut case", "Ärger", "ärger", 0},
        {"greek final sigma", "ΟΔΟΣ", "οδος", 0},
        {"before", "apple", "Banana", -1},
        {"after", "cherry", "Banana", 1},
        {"prefix first", "abc", "ABCD", -1},
        {"both empty", "", "", 0},
        {"empty first", "", "a", -1},
        {"accent is a difference", "resume", "résumé", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VLIBCUnicodeUTF8StrCaseCmp(c.a, c.b), c.want);
        // Swapping the arguments must negate the result, so each case checks both orders.
        EXPECT_EQ(VLIBCUnicodeUTF8StrCaseCmp(c.b, c.a), -c.want);
    }
}

// Failures return -2, apart from -1, which means "less". Null texts record VERR_BAD_PARAM. A stray
// byte, a cut sequence, an overlong form or an encoded surrogate records VERR_UNICODE.
TEST(UnicodeCaseCmp, Errors) {
    struct Case {
        const char* name;
        const char* a;
        const char* b;
        uint32_t code;
    };
    const Case cases[] = {
        {"no first text", nullptr, "a", VERR_BAD_PARAM},
        {"no second text", "a", nullptr, VERR_BAD_PARAM},
        {"stray byte", "\xff", "a", VERR_UNICODE},
        {"cut sequence", "a", "\xc3", VERR_UNICODE},
        {"overlong slash", "\xc0\xaf", "/", VERR_UNICODE},
        {"encoded surrogate", "\xed\xa0\x80", "a", VERR_UNICODE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VLIBCErrorSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCUnicodeUTF8StrCaseCmp(c.a, c.b), -2);
        EXPECT_EQ(VLIBCErrorCodeGet(), c.code);
        EXPECT_STREQ(VLIBCErrorFileGet(), "unicode_utf8str_case_cmp");
    }
}

// The return value is the uppercased length in bytes without the terminator. "straße" is 7 bytes
// (ß takes two) and "STRASSE" is also 7. The U+FB01 ligature expands to "FI", and 'i' maps to 'I'
// under root rules.
TEST(UnicodeUTF8StrUpper, Results) {
    struct Case {
        const char* name;
        const char* text;
        const char* want;
    };
    const Case cases[] = {
        {"eszett grows", "straße", "STRASSE"},
        {"ligature", "\xef\xac\x81le", "FILE"},  // U+FB01
        {"root rules for i", "istanbul", "ISTANBUL"},
        {"already upper", "ABC 123", "ABC 123"},
        {"cjk unchanged", "日本", "日本"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int want = static_cast<int>(std::strlen(c.want));
        char out[32];
        std::memset(out, 'z', sizeof out);
        EXPECT_EQ(VLIBCUnicodeUTF8StrUpper(c.text, out, sizeof out), want);
        EXPECT_STREQ(out, c.want);
        // A null buffer with size 0 only measures, and must give the same length.
        EXPECT_EQ(VLIBCUnicodeUTF8StrUpper(c.text, nullptr, 0), want);  // measure only
    }
}

TEST(UnicodeUTF8StrUpper, BufferTooSmallAndErrors) {
    char out[8];
    std::memset(out, 'z', sizeof out);
    // With 7 bytes the result does not fit. The call still returns the 7 needed, and leaves out
    // empty rather than cut.
    EXPECT_EQ(VLIBCUnicodeUTF8StrUpper("straße", out, 7), 7);  // needs 8 with the terminator
    EXPECT_STREQ(out, "");
    EXPECT_EQ(VLIBCUnicodeUTF8StrUpper("straße", out, 8), 7);
    EXPECT_STREQ(out, "STRASSE");

    struct Case {
        const char* name;
        const char* text;
        char* out;
        int cb;
        uint32_t code;
    };
    // Each case returns -1. A negative size, or a size with no buffer, counts as a bad parameter,
    // like a null text. Only bad UTF-8 gives VERR_UNICODE.
    const Case cases[] = {
        {"no text", nullptr, out, 8, VERR_BAD_PARAM},
        {"negative size", "a", out, -1, VERR_BAD_PARAM},
        {"size without buffer", "a", nullptr, 8, VERR_BAD_PARAM},
        {"invalid utf-8", "a\xff", out, 8, VERR_UNICODE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VLIBCErrorSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCUnicodeUTF8StrUpper(c.text, c.out, c.cb), -1);
        EXPECT_EQ(VLIBCErrorCodeGet(), c.code);
    }
}

// cch counts UTF-16 units including the terminator. "ABC" needs 4, so cch 3 or 1 needs a larger
// buffer. "ß" becomes "SS", which needs 3 against 2. A lone surrogate is copied unchanged, and
// "A\xd800" fits in 3.
TEST(UnicodeUTF16StrUpper, ReallocatesWhenTheResultDoesNotFit) {
    struct Case {
        const char* name;
        std::u16string text;
        int cch;
        std::u16string want;
        bool moved;
    };
    const Case cases[] = {
        {"room to spare", u"abc", 8, u"ABC", false},
        {"exactly result and terminator", u"abc", 4, u"ABC", false},
        {"no room for the terminator", u"abc", 3, u"ABC", true},
        {"one unit", u"abc", 1, u"ABC", true},
        {"eszett doubles", u"ß", 2, u"SS", true},
        {"lone surrogate passes through", u"a\xd800", 3, u"A\xd800", false},
        {"empty", u"", 1, u"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int result = 0;
        bool moved = false;
        EXPECT_EQ(Upper16(c.text, c.cch, &result, &moved), c.want);
        EXPECT_EQ(result, static_cast<int>(c.want.size()));
        // A larger buffer may still start at the same address, so moved is only required to be
        // false where no growth is needed.
        if (!c.moved) {
            EXPECT_FALSE(moved);
        }
    }
}

TEST(UnicodeUTF16StrUpper, BadArguments) {
    UChar* buf = static_cast<UChar*>(std::malloc(4 * sizeof(UChar)));
    const UChar text[] = {'a', 0};
    VLIBCErrorSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCUnicodeUTF16StrUpper(nullptr, &buf, 4), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_BAD_PARAM));
    EXPECT_EQ(VLIBCUnicodeUTF16StrUpper(text, nullptr, 4), -1);
    // A capacity of 0 fails before a buffer is considered.
    EXPECT_EQ(VLIBCUnicodeUTF16StrUpper(text, &buf, 0), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_BAD_PARAM));
    UChar* none = nullptr;
    VLIBCErrorSet(0, nullptr, 0);
    // Unlike the other bad arguments, a capacity with a null buffer records VERR_UNICODE.
    EXPECT_EQ(VLIBCUnicodeUTF16StrUpper(text, &none, 4), -1);  // capacity but no buffer
    EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_UNICODE));
    std::free(buf);
}

// The second call and a call from another thread must return the same collator pointer.
TEST(UnicodeOpenCollator, OneForTheProcess) {
    UCollator* coll = VLIBCUnicodeOpenCollator();
    ASSERT_NE(coll, nullptr);
    EXPECT_EQ(VLIBCUnicodeOpenCollator(), coll);
    UCollator* other = nullptr;
    std::thread([&] { other = VLIBCUnicodeOpenCollator(); }).join();
    EXPECT_EQ(other, coll);
}

}  // namespace
