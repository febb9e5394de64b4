// The partition line of sfdisk as the space check reads it, and the
// arguments the geometry query refuses before starting anything.
#include <gtest/gtest.h>

#include <string>

#include "updater_util.h"

namespace {

// Fields are split by runs of blanks or tabs, and a leading run gives one empty device field.
// Field 2 is the start, an unsigned decimal over the full 64-bit range; field 3 is never read.
// Field 4 is the returned size, a non-negative decimal that must fit a signed 64-bit value. Field
// 5 is the type in hexadecimal without 0x, up to 32 bits, and it must be followed by a blank or
// tab. Anything else gives -1, such as a boot flag that shifts the fields one place.
TEST(UpdtParseSfdiskLine, FieldsByPosition) {
    struct Case {
        const char* name;
        const char* line;
        long long want;  // sectors, or -1
        // Only compared when the line is accepted.
        unsigned long long start;
        unsigned int type;
    };
    const Case kCases[] = {
        {"typical", "/dev/sda1          2048   4982527   4980480 fd Linux raid autodetect\n",
         4980480, 2048, 0xfd},
        {"tabs", "/dev/sda3\t9437184\t976568351\t967131168\t83\tLinux\n", 967131168, 9437184, 0x83},
        {"mixed blank runs", "/dev/sda5 \t 1 \t\t 2  3 \t 7  x\n", 3, 1, 7},
        {"type followed by a tab", "/dev/sda1 2048 4982527 4980480 fd\tLinux\n", 4980480, 2048,
         0xfd},
        {"type followed by blank then the end", "/dev/sda1 2048 4982527 4980480 FD \n", 4980480,
         2048, 0xfd},
        {"leading blank: empty device field", " 2048 4982527 4980480 fd Linux\n", 4980480, 2048,
         0xfd},
        {"leading blanks: still one empty field", "\t  2048 4982527 4980480 fd Linux\n", 4980480,
         2048, 0xfd},
        {"end sector not looked at", "/dev/sda1 2048 end 4980480 fd Linux\n", 4980480, 2048, 0xfd},
        {"zero sectors", "/dev/sda2 0 0 0 0 Empty\n", 0, 0, 0},
        {"largest start", "/dev/sda1 18446744073709551615 0 1 fd x\n", 1, 18446744073709551615ULL,
         0xfd},
        {"largest size", "/dev/sda1 1 0 9223372036854775807 fd x\n", 9223372036854775807LL, 1,
         0xfd},
        {"largest type", "/dev/sda1 1 2 3 ffffffff x\n", 3, 1, 0xffffffffu},

        {"empty", "", -1, 0, 0},
        {"newline only", "\n", -1, 0, 0},
        {"blanks only", "   \t \n", -1, 0, 0},
        {"device only", "/dev/sda1\n", -1, 0, 0},
        {"two fields", "/dev/sda1 2048\n", -1, 0, 0},
        {"three fields", "/dev/sda1 2048 4982527\n", -1, 0, 0},
        {"four fields", "/dev/sda1 2048 4982527 4980480\n", -1, 0, 0},
        {"four fields and blanks", "/dev/sda1 2048 4982527 4980480   \n", -1, 0, 0},
        {"type ends the line", "/dev/sda1 2048 4982527 4980480 fd\n", -1, 0, 0},
        {"type ends the text", "/dev/sda1 2048 4982527 4980480 fd", -1, 0, 0},
        {"leading blank and too few fields", " 2048 4982527 4980480\n", -1, 0, 0},
        {"boot flag shifts the fields", "/dev/sda1 * 2048 4982527 4980480 fd Linux\n", -1, 0, 0},
        {"header line", "Disk /dev/sda: 465.8 GiB, 500107862016 bytes\n", -1, 0, 0},
        {"start not a number", "/dev/sda1 x2048 4982527 4980480 fd x\n", -1, 0, 0},
        {"start with text after", "/dev/sda1 2048s 4982527 4980480 fd x\n", -1, 0, 0},
        {"signed start", "/dev/sda1 +2048 4982527 4980480 fd x\n", -1, 0, 0},
        {"negative size", "/dev/sda1 2048 4982527 -4980480 fd x\n", -1, 0, 0},
        {"size in hexadecimal", "/dev/sda1 2048 4982527 0x4000 fd x\n", -1, 0, 0},
        {"type not hexadecimal", "/dev/sda1 2048 4982527 4980480 Linux raid\n", -1, 0, 0},
        {"type with a prefix", "/dev/sda1 2048 4982527 4980480 0xfd x\n", -1, 0, 0},
        {"start too large", "/dev/sda1 18446744073709551616 0 1 fd x\n", -1, 0, 0},
        {"size too large", "/dev/sda1 1 0 9223372036854775808 fd x\n", -1, 0, 0},
        {"type too large", "/dev/sda1 1 2 3 100000000 x\n", -1, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Sentinel values that show whether a refused line wrote to the out-parameters.
        unsigned long long start = 12345;
        unsigned int type = 678;
        EXPECT_EQ(UPDTParseSfdiskLine(c.line, &start, &type), c.want);
        if (c.want >= 0) {
            EXPECT_EQ(start, c.start);
            EXPECT_EQ(type, c.type);
        } else {
            // A refused line leaves the caller's values as they were.
            EXPECT_EQ(start, 12345u);
            EXPECT_EQ(type, 678u);
        }
    }
}

// A null line is refused. Null out-parameters are allowed; the size is still returned and nothing
// is stored.
TEST(UpdtParseSfdiskLine, NullArguments) {
    unsigned long long start = 0;
    unsigned int type = 0;
    EXPECT_EQ(UPDTParseSfdiskLine(nullptr, &start, &type), -1);
    EXPECT_EQ(UPDTParseSfdiskLine("/dev/sda1 2048 2 30 fd x\n", nullptr, nullptr), 30);
}

// Refused before sfdisk is started, with both out-parameters cleared.
TEST(UpdtPartitionGeometry, BadArguments) {
    struct Case {
        const char* name;
        int n;
        const char* disk;
    };
    // The limit holds for a bare disk name as well as for a full path.
    const std::string longName(59, 'a');  // "/dev/" + 59 characters no longer fit 64 bytes
    const std::string longPath = "/dev/" + longName;
    const Case kCases[] = {
        {"partition 0", 0, "/dev/sda"},
        {"negative partition", -1, "/dev/sda"},
        {"no disk", 1, nullptr},
        {"disk name too long", 1, longName.c_str()},
        {"disk path too long", 1, longPath.c_str()},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        unsigned long long start = 99;
        unsigned int type = 99;
        // Even refused calls reset start and type to 0, so the sentinel 99 must not survive.
        EXPECT_EQ(UPDTPartitionGeometry(c.n, c.disk, &start, &type), -1);
        EXPECT_EQ(start, 0u);
        EXPECT_EQ(type, 0u);
    }
}

}  // namespace
