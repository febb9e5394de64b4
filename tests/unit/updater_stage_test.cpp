/*
 * Covers the staging progress percentage, the refusal of command lines that would be cut, and the
 * log line a failed fork produces while the system archive is staged. The fork test runs in a
 * child that installs syscall faults with InstallFaults so that no process can be created. The
 * child reports through its exit status: 0 passes, 1 means no matching line, 2 that staging
 * wrongly succeeded, and 77 that faults cannot be installed, which skips the test.
 */
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "fault_inject.h"
#include "log_capture.h"
#include "updater.h"
#include "updater_cmd.h"
#include "updater_stage.h"
#include "updater_test_util.h"
#include "updater_util.h"

namespace {

// Whole KiB written give q = KiB * 100 / expected, capped at 100, and the result is 70 * q / 100,
// both rounded down. For example 500 KiB of 1000 gives q 50 and 35, and 3 GiB of 4 GiB gives q 75
// and 52. An expectation of zero or less gives 0.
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
    // The log line quotes the format string, not the expanded text.
    EXPECT_FALSE(UPDTFormatCmd(buf, sizeof buf, "/bin/rm -rf %s", "/volume1/veskb@ckup/"));
    const auto lines = LogCaptureLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].priority, LOG_ERR);
    EXPECT_EQ(lines[0].text.substr(lines[0].text.find(' ') + 1),
              "command line too long [/bin/rm -rf %s]");
}

// A decompression whose child cannot be started fails the staging with the
// library's error triple right after the text.
TEST(UpdtStageSystemArchive, ForkFailureIsLoggedWithTheErrorTriple) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(::mkdir((dir / "pkg").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "vol").c_str(), 0755), 0);
    WriteFile(dir / "pkg/hda1.tgz", "not read");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        UPDTRunSettings* s = UPDTRunSettingsGet();
        std::snprintf(s->szPackageDir, sizeof s->szPackageDir, "%s", (dir / "pkg").c_str());
        std::snprintf(s->szVolumePath, sizeof s->szVolumePath, "%s", (dir / "vol").c_str());
        LogCaptureClear();
        // Makes every process-creating syscall fail with EAGAIN; 77 tells the parent faults are
        // not available.
        if (!InstallFaults({{SYS_clone, 0}, {SYS_clone3, 0}, {SYS_fork, 0}, {SYS_vfork, 0}},
                           EAGAIN))
            ::_exit(77);
        const UPDTPatchVersionInfo patch{};
        if (UPDTStageSystemArchive(s, &patch, true)) ::_exit(2);
        for (const auto& l : LogCaptureLines()) {
            const std::string text = l.text.substr(l.text.find(' ') + 1);
            // Passes on a line that starts the fork error text and ends with the closing bracket
            // of the error triple.
            if (text.rfind("VLIBCProcFork fail[0x", 0) == 0 && text.back() == ']') ::_exit(0);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "seccomp filters are not available";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
