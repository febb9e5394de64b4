// update-status's readers of the record and the message file, its printable
// texts and the choice of an exit status's meaning by stage.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "status.h"

namespace {

// A record is a step letter, a colon, a signed int and a second colon. Bytes after the second
// colon are ignored, which covers a short record written over a longer one. The raw text kept ends
// at that second colon. A value beyond int range, a missing digit or a missing colon, an unknown
// or lower-case letter, and a leading blank each make the record invalid.
TEST(StatusRecord, Parse) {
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
        char step;
        int value;
        const char* raw;
    };
    const Case kCases[] = {
        {"plain", "P:40:      ", true, 'P', 40, "P:40:"},
        {"negative", "A:-21:      ", true, 'A', -21, "A:-21:"},
        {"over a longer one", "C:0:      00:  ", true, 'C', 0, "C:0:"},
        {"finished with S", "S:0:", true, 'S', 0, "S:0:"},
        {"int max", "C:2147483647:", true, 'C', 2147483647, "C:2147483647:"},
        {"int min", "A:-2147483648:", true, 'A', -2147483647 - 1, "A:-2147483648:"},
        {"beyond int", "C:2147483648:", false, 0, 0, ""},
        {"eleven digits", "C:10000000000:", false, 0, 0, ""},
        {"no second colon", "P:40", false, 0, 0, ""},
        {"no digits", "P::", false, 0, 0, ""},
        {"minus alone", "P:-:", false, 0, 0, ""},
        {"unknown letter", "X:10:", false, 0, 0, ""},
        {"lower case", "p:10:", false, 0, 0, ""},
        {"blank before", " P:10:", false, 0, 0, ""},
        {"empty", "", false, 0, 0, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        USRecord rec;
        // rec is never initialised; blValid is checked on both outcomes to show the parser sets it
        // either way.
        EXPECT_EQ(USParseRecord(c.bytes.data(), c.bytes.size(), &rec), c.valid);
        EXPECT_EQ(rec.blValid, c.valid);
        if (!c.valid) continue;
        EXPECT_EQ(rec.chStep, c.step);
        EXPECT_EQ(rec.iValue, c.value);
        EXPECT_STREQ(rec.szRaw, c.raw);
    }
}

// The key must be exactly extramsg at the start of a line. Blanks around the key and value are
// trimmed, one pair of quotes and a trailing CR are removed, and a line starting with '#' is
// skipped. A control byte such as ESC becomes '?'. When no key matches, the output is left empty.
TEST(StatusMessage, ExtraMsg) {
    struct Case {
        const char* name;
        const char* text;
        bool found;
        const char* want;
    };
    const Case kCases[] = {
        {"as written", "extramsg=\"Please upgrade to VOS 5.0 first.\"\n", true,
         "Please upgrade to VOS 5.0 first."},
        {"blanks and no quotes", "  extramsg = plain text \r\n", true, "plain text"},
        {"after other keys", "a=1\nextramsg=\"x\"\n", true, "x"},
        {"commented out", "#extramsg=\"x\"\n", false, ""},
        {"longer key", "extramsg2=\"x\"\n", false, ""},
        {"no key", "other=\"x\"\n", false, ""},
        {"empty value", "extramsg=\"\"\n", true, ""},
        {"control characters", "extramsg=\"a\x1b[2Jb\"", true, "a?[2Jb"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        char out[128];
        EXPECT_EQ(USMessageText(c.text, out, sizeof out), c.found);
        EXPECT_STREQ(out, c.want);
    }
}

TEST(StatusText, Printable) {
    struct Case {
        const char* name;
        std::string in;
        size_t cb;
        const char* want;
    };
    const Case kCases[] = {
        {"utf-8 kept", "gr\xC3\xBC\xC3\x9F", 64, "gr\xC3\xBC\xC3\x9F"},
        {"stray byte", "a\xFFz", 64, "a\xEF\xBF\xBDz"},
        {"overlong form", "\xC0\xAF", 64, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate", "\xED\xA0\x80", 64, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"cut sequence at the end", "a\xE2\x82", 64, "a\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"tab and controls", std::string("a\tb\nc\0d\x7f", 8), 64, "a b?c?d?"},
        {"cut to fit, never inside a character", "ab\xC3\xBC", 4, "ab"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        char out[64];
        // Passing the length lets the embedded NUL reach the converter. Valid UTF-8 is kept. Each
        // byte of an invalid sequence becomes its own three-byte replacement, so the two-byte
        // overlong form yields two. A tab becomes a space, and other controls, NUL and DEL become
        // '?'. With cb 4, "ab" plus a two-byte character would need five bytes with the
        // terminator, so the whole character is dropped.
        USPrintable(c.in.data(), c.in.size(), out, c.cb);
        EXPECT_STREQ(out, c.want);
    }
}

TEST(StatusWords, ExitMeaningByStage) {
    // One status, different causes by the stage it failed in.
    EXPECT_NE(std::strstr(USExitMeaningFind(16, 'A')->szCause, "not enough space"), nullptr);
    EXPECT_NE(std::strstr(USExitMeaningFind(16, 'P')->szCause, "could not be installed"), nullptr);
    EXPECT_NE(std::strstr(USExitMeaningFind(21, 'P')->szCause, "verification"), nullptr);
    EXPECT_NE(std::strstr(USExitMeaningFind(2, 'R')->szCause, "update itself completed"), nullptr);
    EXPECT_EQ(std::strstr(USExitMeaningFind(2, 'P')->szCause, "update itself completed"), nullptr);
    // A status with no meaning at a stage yields a null pointer.
    EXPECT_EQ(USExitMeaningFind(4, 'A'), nullptr);
    // Every status of the table has a cause and something to do.
    size_t n = 0;
    const USExitMeaning* all = USExitMeanings(&n);
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(all[i].iStatus);
        EXPECT_GT(std::strlen(all[i].szCause), 10u);
        EXPECT_GT(std::strlen(all[i].szAction), 10u);
    }
}

// A value with no words of its own, such as 50 at P, shares the words of 40. Each stage maps onto
// its own band of the bar: P spans 10 to 60, so 60 gives 10 + 60 * 50 / 100 = 40. C spans 60 to
// 95, so 70 gives 60 + 70 * 35 / 100 = 84.5, shown as 84. Values outside 0 to 100 are held at the
// band's ends, so -21 gives 10 and 250 gives 95.
TEST(StatusWords, StepsAndBar) {
    EXPECT_STREQ(USStepWords('P', 40), "boot images backed up; installing the new images");
    EXPECT_STREQ(USStepWords('P', 50), USStepWords('P', 40));  // between two records
    EXPECT_STREQ(USStepWords('C', 35), "decompressing the system archive onto the volume");
    EXPECT_STREQ(USStepWords('C', 0),
                 "staging started: recovery copy on the system partition, then the system archive");
    const struct {
        char step;
        int value, pct;
    } kBar[] = {{'A', 10, 10}, {'P', 0, 10},   {'P', 60, 40}, {'P', 100, 60}, {'C', 0, 60},
                {'C', 70, 84}, {'C', 100, 95}, {'R', 0, 100}, {'P', -21, 10}, {'C', 250, 95}};
    for (const auto& b : kBar)
        EXPECT_EQ(USOverallPercent(b.step, b.value), b.pct) << b.step << b.value;
}

}  // namespace
