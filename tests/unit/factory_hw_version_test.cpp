// Reading the hardware version: one line of the kernel file, cut to the
// buffer and at the first "-j".
#include <algorithm>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "factory.h"
#include "updater_test_util.h"

namespace {

// One line is read, up to sizeof buf - 1 characters (31 here), with its newline kept. The text
// read is then cut at its first "-j". A "-j" beyond the read limit is never seen, a "-j" split by
// the limit leaves its "-", and "-J" is no suffix.
TEST(HwVersionGet, OneLineCutAtTheModelSuffix) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "vesk_hw_version";
    const std::string k31(31, 'A');
    struct Case {
        const char* name;
        std::string content;
        const char* want;
    };
    const Case kCases[] = {
        // The kernel ends its value with a line feed; one line is read as it is.
        {"plain", "VX1000\n", "VX1000\n"},
        {"no line end", "VX1000", "VX1000"},
        {"suffix", "VX1000-j\n", "VX1000"},
        {"first of two suffixes", "VX-j1000-j\n", "VX"},
        {"suffix mid-text", "VX1000-jp\n", "VX1000"},
        {"only the first line", "VX1000\nVX2000-j\n", "VX1000\n"},
        {"dash without j", "VX-1000-J\n", "VX-1000-J\n"},
        {"cut to 31 characters", std::string(40, 'B') + "\n", "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB"},
        {"suffix beyond the buffer", k31 + "-j\n", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
        {"suffix split by the buffer", std::string(30, 'A') + "-j\n",
         "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA-"},
        {"suffix at the start", "-jVX1000\n", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, c.content);
        char buf[kHwVersionSize];
        // Filled with 'x' first, so any byte the read left alone would show.
        std::memset(buf, 'x', sizeof buf);
        ASSERT_EQ(HwVersionGetFrom(path.c_str(), buf, sizeof buf), 0);
        EXPECT_EQ(std::string(buf), c.want);
        // The buffer is cleared before the read: past the bytes read nothing of
        // before survives.
        const size_t nl = c.content.find('\n');
        // The byte count read is the first line with its newline, capped at sizeof buf - 1:
        // "VX1000\nVX2000-j\n" gives 7. From there to the end of buf every byte must be NUL. Bytes
        // between a "-j" cut and that count are not checked.
        const size_t read =
            std::min(nl == std::string::npos ? c.content.size() : nl + 1, sizeof buf - 1);
        for (size_t i = read; i < sizeof buf; ++i) EXPECT_EQ(buf[i], '\0') << i;
    }
}

// A missing file, an empty file, a directory, a null buffer and a zero size each return -1.
TEST(HwVersionGet, Failures) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string empty = dir / "empty";
    WriteFile(empty, "");
    const std::string missing = dir / "missing";
    const std::string good = dir / "good";
    const std::string subdir = dir / "sub";
    ASSERT_EQ(::mkdir(subdir.c_str(), 0755), 0);
    WriteFile(good, "VX1000\n");
    char buf[kHwVersionSize];
    struct Case {
        const char* name;
        const char* path;
        char* buf;
        size_t cb;
    };
    const Case kCases[] = {
        {"no such file", missing.c_str(), buf, sizeof buf},
        {"empty file", empty.c_str(), buf, sizeof buf},
        {"directory", subdir.c_str(), buf, sizeof buf},
        {"no buffer", good.c_str(), nullptr, sizeof buf},
        {"no room", good.c_str(), buf, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HwVersionGetFrom(c.path, c.buf, c.cb), -1);
    }
}

}  // namespace
