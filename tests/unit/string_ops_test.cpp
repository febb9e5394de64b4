/*
 * Tests two string helpers. One splits text into a growable SzList and skips empty tokens. The
 * other trims blanks and then one surrounding pair of double quotes. Items copies a list's entries
 * into std::strings, so a whole list can be compared with one EXPECT_EQ. Each StrTok test
 * allocates an empty list with VLIBCSzListAlloc(0), passes its address (the calls take SzList**)
 * and frees it at the end. Error cases clear the error state with VLIBCErrorSet first, then check
 * both the code and the source name that the failing call records.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vlibc.h"

namespace {

using Strings = std::vector<std::string>;

// Reads exactly nCount entries from rgsz, so l must not be null.
Strings Items(const SzList* l) {
    Strings out;
    for (int i = 0; i < l->nCount; ++i) out.emplace_back(l->rgsz[i]);
    return out;
}

TEST(StrTok, SplitsAndSkipsEmptyTokens) {
    struct Case {
        const char* name;
        const char* text;
        const char* delims;
        Strings want;
    };
    const Case cases[] = {
        {"empty tokens between commas", ",a,,b,", ",", {"a", "b"}},
        {"only delimiters", ",,,", ",", {}},
        {"empty text", "", ",", {}},
        {"several delimiters", " vol1\tvol2 \n vol3", " \t\n", {"vol1", "vol2", "vol3"}},
        {"no delimiter in text", "abc", ",", {"abc"}},
        {"empty delimiter set", "a,b", "", {"a,b"}},
        {"multi-byte text", "straße;größe", ";", {"straße", "größe"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SzList* l = VLIBCSzListAlloc(0);
        // The return value is the number of tokens added. For example, ",a,,b," gives 2, because
        // the empty tokens at the start, in the middle and at the end are dropped.
        EXPECT_EQ(VLIBCStrTok(c.text, c.delims, &l), static_cast<int>(c.want.size()));
        EXPECT_EQ(Items(l), c.want);
        VLIBCSzListFree(l);
    }
}

// The entry already in the list stays at index 0, and the 100 tokens follow it. The call returns
// only the 100 it added, while nCount ends at 101.
TEST(StrTok, AppendsToWhatTheListHoldsAndGrowsIt) {
    SzList* l = VLIBCSzListAlloc(0);
    ASSERT_EQ(VLIBCSzListAppend(&l, "first"), 0);
    std::string text;
    // The text ends with a comma, and that trailing delimiter must not produce an empty 101st
    // token.
    for (int i = 0; i < 100; ++i) text += "token" + std::to_string(i) + ",";
    const char* original = text.c_str();
    EXPECT_EQ(VLIBCStrTok(original, ",", &l), 100);
    EXPECT_EQ(l->nCount, 101);
    EXPECT_STREQ(l->rgsz[0], "first");
    EXPECT_STREQ(l->rgsz[100], "token99");
    // For scale, the 100 tokens with their terminators take 790 bytes, plus 6 for "first".
    EXPECT_GT(l->cbTotal, 512);
    // The first delimiter is still a comma, so StrTok reads its input without writing terminators
    // into it.
    EXPECT_EQ(text.substr(0, 7), "token0,");  // the text itself is not cut
    VLIBCSzListFree(l);
}

TEST(StrTok, BadArguments) {
    SzList* l = VLIBCSzListAlloc(0);
    // This list pointer is valid but points to no list, unlike the "no list pointer" case, which
    // passes null itself.
    SzList* none = nullptr;
    struct Case {
        const char* name;
        const char* text;
        const char* delims;
        SzList** pList;
    };
    const Case cases[] = {
        {"no text", nullptr, ",", &l},
        {"no delimiters", "a", nullptr, &l},
        {"no list pointer", "a", ",", nullptr},
        {"no list", "a", ",", &none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the error first makes sure the checks below see this call's error rather than
        // one left from an earlier case.
        VLIBCErrorSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCStrTok(c.text, c.delims, c.pList), -1);
        EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_BAD_PARAM));
        EXPECT_STREQ(VLIBCErrorFileGet(), "string_tok");
    }
    // l was passed in the first two failing cases, and neither of them added an entry.
    EXPECT_EQ(l->nCount, 0);
    VLIBCSzListFree(l);
}

// Only space, tab, CR and LF are trimmed ('\v' and '\f' stay). Then one pair of double quotes is
// removed, but only when both ends have one, and blanks inside the quotes are kept. The return
// value is the result's length.
TEST(StrTrimSpace, Results) {
    struct Case {
        const char* name;
        const char* text;
        const char* want;
    };
    const Case cases[] = {
        {"blanks around", " \t abc def \r\n", "abc def"},
        {"nothing to trim", "abc", "abc"},
        {"all blanks", " \t\r\n ", ""},
        {"empty", "", ""},
        {"quoted", "\"value\"", "value"},
        {"blanks outside quotes only", "  \" a b \"\t", " a b "},
        {"empty quotes", "\"\"", ""},
        {"one quote is not a pair", "\"", "\""},
        {"one pair only", "\"\"x\"\"", "\"x\""},
        {"opening quote alone", "\"abc", "\"abc"},
        {"closing quote alone", "abc\"", "abc\""},
        {"single quotes stay", "'abc'", "'abc'"},
        {"other white space stays", "\vabc\f", "\vabc\f"},
    };
    // Each case runs three ways: with a null output the text is trimmed in place; with the output
    // equal to the input the result is the same; and with a separate output buffer the input is
    // left as it was.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int want = static_cast<int>(std::strlen(c.want));
        char inPlace[64];
        std::snprintf(inPlace, sizeof inPlace, "%s", c.text);
        EXPECT_EQ(VLIBCStrTrimSpace(inPlace, nullptr), want);
        EXPECT_STREQ(inPlace, c.want);

        std::snprintf(inPlace, sizeof inPlace, "%s", c.text);
        EXPECT_EQ(VLIBCStrTrimSpace(inPlace, inPlace), want);
        EXPECT_STREQ(inPlace, c.want);

        char text[64];
        char out[64];
        std::snprintf(text, sizeof text, "%s", c.text);
        // Filling with 'z' makes a missing terminator show up as trailing z characters.
        std::memset(out, 'z', sizeof out);
        EXPECT_EQ(VLIBCStrTrimSpace(text, out), want);
        EXPECT_STREQ(out, c.want);
        EXPECT_STREQ(text, c.text);  // the text stays as it was
    }
}

TEST(StrTrimSpace, OutputPlacement) {
    // Starting before the text and overlapping it.
    char buf[32] = "ab  \"xyz\"  ";
    // buf + 2 starts at the blanks before "xyz". The result is written from buf, two bytes
    // earlier, and overlaps the text it is read from.
    EXPECT_EQ(VLIBCStrTrimSpace(buf + 2, buf), 3);
    EXPECT_STREQ(buf, "xyz");

    // Starting inside the text is refused, and nothing is written.
    char text[] = "  abc  ";
    VLIBCErrorSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCStrTrimSpace(text, text + 1), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_BAD_PARAM));
    EXPECT_STREQ(VLIBCErrorFileGet(), "string_trim_space");
    // The text has 7 characters, so text + 6 is its last blank, still inside the text, and is
    // refused like text + 1.
    EXPECT_EQ(VLIBCStrTrimSpace(text, text + 6), -1);
    EXPECT_STREQ(text, "  abc  ");

    // At the terminator the output is past the text: allowed.
    char tail[16] = " ab";
    // tail + 3 is the terminator. "ab" is written there, so the buffer reads " abab".
    EXPECT_EQ(VLIBCStrTrimSpace(tail, tail + 3), 2);
    EXPECT_STREQ(tail, " abab");

    VLIBCErrorSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCStrTrimSpace(nullptr, buf), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_BAD_PARAM));
}

}  // namespace
