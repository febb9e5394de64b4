// The bounded formatter: what fits, what is cut, and the edge capacities.
#include <wchar.h>

#include <cstring>

#include <gtest/gtest.h>

#include "vlibc.h"

namespace {

TEST(FormatFit, FitsOrCutsAtTheCapacity) {
    struct Case {
        const char* name;
        size_t cb;
        const char* word;
        bool fit;
        const char* text;
    };
    const Case kCases[] = {
        {"room to spare", 16, "abc", true, "<abc>"},
        {"exactly the text and its terminator", 6, "abc", true, "<abc>"},
        {"one byte short: the last character goes", 5, "abc", false, "<abc"},
        {"room for the terminator only", 1, "abc", false, ""},
        {"empty text in one byte", 1, nullptr, true, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        char buf[16];
        std::memset(buf, 'x', sizeof buf);
        const bool fit = c.word ? VLIBCFormatFit(buf, c.cb, "<%s>", c.word)
                                : VLIBCFormatFit(buf, c.cb, "%s", "");
        EXPECT_EQ(fit, c.fit);
        EXPECT_STREQ(buf, c.text);
        // Nothing past the capacity is touched.
        for (size_t i = c.cb; i < sizeof buf; ++i) EXPECT_EQ(buf[i], 'x') << i;
    }
}

TEST(FormatFit, RefusesWhatItCannotFormat) {
    char buf[8] = "keep";
    // No room at all: nothing written, not even a terminator.
    EXPECT_FALSE(VLIBCFormatFit(buf, 0, "%s", "a"));
    EXPECT_STREQ(buf, "keep");
    EXPECT_FALSE(VLIBCFormatFit(nullptr, 8, "%s", "a"));
    const char* volatile noFormat = nullptr;
    EXPECT_FALSE(VLIBCFormatFit(buf, sizeof buf, noFormat, 0));
    EXPECT_STREQ(buf, "");

    // A wide character the "C" locale cannot convert makes the format itself
    // fail; what it left behind must not pass for a text.
    std::strcpy(buf, "keep");
    const wchar_t wide[] = {L'a', static_cast<wchar_t>(0xe9), L'\0'};
    EXPECT_FALSE(VLIBCFormatFit(buf, sizeof buf, "%ls", wide));
    EXPECT_STREQ(buf, "");
}

}  // namespace
