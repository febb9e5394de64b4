#include <syslog.h>

#include <string>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "updater_stage.h"
#include "updater_stage_cmd.h"

namespace {

TEST(UpdtStageProgress, SeventyPercentOfTheWholeKibReached) {
    struct Case {
        const char* name;
        long long bytes;
        long long expectedKiB;
        int want;
    };
    const Case kCases[] = {
        {"nothing written yet", 0, 1000, 0},
        {"part of a KiB counts as none", 1023, 1, 0},
        {"one KiB of one", 1024, 1, 70},
        {"half", 500 * 1024, 1000, 35},
        // q = 1 * 100 / 3 = 33, then 0.7 * 33 = 23.1
        {"whole percent, then whole value", 1024, 3, 23},
        {"q 99 gives 69", 99 * 1024, 100, 69},
        {"done", 258 * 1024, 258, 70},
        {"more than expected stays at 70", 600 * 1024, 258, 70},
        {"nothing expected", 4096, 0, 0},
        {"negative expectation", 4096, -5, 0},
        {"large archive", 3LL * 1024 * 1024 * 1024, 4LL * 1024 * 1024, 52},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UPDTStageProgress(c.bytes, c.expectedKiB), c.want);
    }
}

TEST(UpdtFormatCmd, RefusesACutCommandLine) {
    char buf[32];
    LogCaptureClear();
    ASSERT_TRUE(UPDTFormatCmd(buf, sizeof buf, "/bin/mv -f %s %s", "/a", "/b"));
    EXPECT_EQ(std::string(buf), "/bin/mv -f /a /b");
    EXPECT_TRUE(LogCaptureLines().empty());

    // 31 characters fit, 32 would be cut.
    EXPECT_TRUE(UPDTFormatCmd(buf, sizeof buf, "/bin/rm -rf %s", "/volume1/veskb@ckup"));
    EXPECT_FALSE(UPDTFormatCmd(buf, sizeof buf, "/bin/rm -rf %s", "/volume1/veskb@ckup/"));
    const auto lines = LogCaptureLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].priority, LOG_ERR);
    EXPECT_EQ(lines[0].text.substr(lines[0].text.find(' ') + 1),
              "command line too long [/bin/rm -rf %s]");
}

}  // namespace
