// The line grammar of checksum lists: entry fields, the trailer, and the
// containment rule for resolved paths.
#include <string>

#include <gtest/gtest.h>

#include "cksum/cksum_internal.h"

namespace {

// Expected contents of the five entry fields, compared in order with szCrc, szSize, szName, szPos
// and szSum of the parsed CksumEntry.
struct Fields {
    const char* crc;
    const char* size;
    const char* name;
    const char* pos;
    const char* sum;
};

// Fields are split on any run of blanks and tabs, and each field has a width limit. A 16-digit crc
// keeps 15 digits, and its 16th digit "6" is read as the size, so every later field shifts by one
// and the real fifth field is dropped. A 256-character name works the same way: 255 characters
// stay in szName, and the last 'n' becomes szPos.
TEST(CksumParseEntry, SplitsFiveFields) {
    const std::string longName(256, 'n');
    // The expected name for the 256-character case; it must outlive kCases, because want.name
    // holds its c_str pointer.
    const std::string cutName(255, 'n');
    struct Case {
        const char* name;
        std::string line;
        Fields want;
    };
    const Case kCases[] = {
        {"plain", "1219131554 3 zImage 5 294\n", {"1219131554", "3", "zImage", "5", "294"}},
        {"tabs and runs of blanks", " \t12\t\t3   rd.gz \t4 5\n", {"12", "3", "rd.gz", "4", "5"}},
        {"no final newline", "1 2 a 3 4", {"1", "2", "a", "3", "4"}},
        {"anything after field 5 is ignored",
         "1 2 a 3 4 extra fields\n",
         {"1", "2", "a", "3", "4"}},
        {"16-digit crc is cut, its rest is the size",
         "1234567890123456 5 n 7 8\n",
         {"123456789012345", "6", "5", "n", "7"}},
        {"256-character name is cut, its rest is field 4",
         "1 2 " + longName + " 4 5\n",
         {"1", "2", cutName.c_str(), "n", "4"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Value-initialised, so every field starts empty and a field the parser skipped would not
        // pass for a match.
        CksumEntry e{};
        // ASSERT stops at the first refused line, because the field checks that follow would read
        // an entry that was never filled.
        ASSERT_TRUE(CksumParseEntry(c.line.c_str(), &e));
        EXPECT_STREQ(e.szCrc, c.want.crc);
        EXPECT_STREQ(e.szSize, c.want.size);
        EXPECT_STREQ(e.szName, c.want.name);
        EXPECT_STREQ(e.szPos, c.want.pos);
        EXPECT_STREQ(e.szSum, c.want.sum);
    }
}

// A line must reach its fifth field before a newline or its end. A newline inside the text ends
// the line, so "1 2 a\n3 4\n" has only three fields and is refused, though five tokens appear in
// it.
TEST(CksumParseEntry, RefusesLinesEndingBeforeField5) {
    struct Case {
        const char* name;
        const char* line;
    };
    const Case kCases[] = {
        {"empty", ""},
        {"newline", "\n"},
        {"blanks", " \t \n"},
        {"four fields", "1 2 a 3\n"},
        {"four fields and blanks", "1 2 a 3 \t \n"},
        {"newline inside", "1 2 a\n3 4\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        CksumEntry e{};
        EXPECT_FALSE(CksumParseEntry(c.line, &e));
    }
}

// The trailer is "#", optional blanks, the case-sensitive keyword "Veskcksum" as a whole word,
// then the three totals in the order size, position, sum. Each total follows the decimal rule
// tested below, so "+" and a final "\r" pass, while a "-" or a "\r" inside a number fail.
TEST(CksumTrailer, KeywordAndTotalsInOrder) {
    const CksumTotals totals{.lSize = 1024, .lPos = 2048, .lSum = 300};
    struct Case {
        const char* name;
        const char* line;
        bool want;
    };
    const Case kCases[] = {
        {"blank after #", "# Veskcksum 1024 2048 300\n", true},
        {"no blank after #", "#Veskcksum 1024 2048 300\n", true},
        {"tabs", "#\t Veskcksum\t1024\t2048 300", true},
        {"text after the totals is ignored", "# Veskcksum 1024 2048 300 more\n", true},
        {"keyword in lower case", "# veskcksum 1024 2048 300\n", false},
        {"keyword with a suffix", "# Veskcksums 1024 2048 300\n", false},
        {"other keyword", "# comment 1024 2048 300\n", false},
        {"totals swapped", "# Veskcksum 2048 1024 300\n", false},
        {"sum total off by one", "# Veskcksum 1024 2048 301\n", false},
        {"missing sum total", "# Veskcksum 1024 2048\n", false},
        {"no totals", "# Veskcksum\n", false},
        {"plus signs", "# Veskcksum +1024 +2048 +300\n", true},
        {"CRLF line end", "# Veskcksum 1024 2048 300\r\n", true},
        {"minus sign", "# Veskcksum -1024 2048 300\n", false},
        {"carriage return inside a total", "# Veskcksum 1024 20\r48 300\n", false},
        {"letters in a total", "# Veskcksum 1024 2048 30x\n", false},
        {"no #", "Veskcksum 1024 2048 300\n", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Every case is checked against the same totals, so swapping 1024 and 2048 fails even
        // though both numbers appear.
        EXPECT_EQ(CksumTrailerMatches(c.line, totals), c.want);
    }
}

TEST(CksumTrailer, ZeroTotalsMatchZeros) {
    // A value-initialised CksumTotals is all zero, and "0 0 0" matches it, so zero is an ordinary
    // total.
    EXPECT_TRUE(CksumTrailerMatches("# Veskcksum 0 0 0\n", CksumTotals{}));
}

// A number of the list reads as the system's base-10 reading takes it: an
// optional "+", digits, and the "\r" a list with CRLF line ends leaves on the
// last field; nothing else.
TEST(CksumParseDecimal, DigitsWithPlusOrLineEnd) {
    struct Case {
        const char* name;
        const char* in;
        bool ok;
        long want;
    };
    // Fifteen digits is the longest accepted. "1000000000000000" has sixteen and is refused,
    // although it fits a long, so the limit is on length, not on range. A plus with fourteen
    // digits, fifteen characters in all, is accepted.
    const Case kCases[] = {
        {"zero", "0", true, 0},
        {"leading zeros", "007", true, 7},
        {"fifteen digits", "999999999999999", true, 999999999999999L},
        {"sixteen digits", "1000000000000000", false, 0},
        {"plus", "+1", true, 1},
        {"plus and fourteen digits", "+99999999999999", true, 99999999999999L},
        {"carriage return", "12\r", true, 12},
        {"plus and carriage return", "+12\r", true, 12},
        {"empty", "", false, 0},
        {"plus only", "+", false, 0},
        {"carriage return only", "\r", false, 0},
        {"plus and carriage return only", "+\r", false, 0},
        {"minus", "-1", false, 0},
        {"two signs", "++1", false, 0},
        {"trailing letter", "12a", false, 0},
        {"blank", "1 ", false, 0},
        {"carriage return first", "\r1", false, 0},
        {"two carriage returns", "1\r\r", false, 0},
        {"carriage return inside", "1\r2", false, 0},
        {"hexadecimal", "0x1", false, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Starts at -42 so that a success that never wrote the value would show. The value is only
        // checked when the parse succeeds.
        long l = -42;
        EXPECT_EQ(CksumParseDecimal(c.in, &l), c.ok);
        if (c.ok) {
            EXPECT_EQ(l, c.want);
        }
    }
}

// Containment goes by whole path components. "/tmp/bootmnt" holds itself and anything under
// "/tmp/bootmnt/", but not "/tmp/bootmnt2", which only shares the string prefix. "/" holds every
// absolute path, and an empty directory holds nothing.
TEST(CksumPathWithin, SameDirectoryOrBelowIt) {
    struct Case {
        const char* name;
        const char* dir;
        const char* file;
        bool want;
    };
    const Case kCases[] = {
        {"file in the directory", "/tmp/bootmnt", "/tmp/bootmnt/zImage", true},
        {"deeper", "/tmp/bootmnt", "/tmp/bootmnt/EFI/boot/x", true},
        {"the directory itself", "/tmp/bootmnt", "/tmp/bootmnt", true},
        {"sibling sharing the prefix", "/tmp/bootmnt", "/tmp/bootmnt2/x", false},
        {"sibling directory itself", "/tmp/bootmnt", "/tmp/bootmnt2", false},
        {"parent", "/tmp/bootmnt", "/tmp", false},
        {"elsewhere", "/tmp/bootmnt", "/etc/shadow", false},
        {"root directory", "/", "/etc/shadow", true},
        {"empty directory", "", "/x", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CksumPathWithin(c.dir, c.file), c.want);
    }
}

}  // namespace
