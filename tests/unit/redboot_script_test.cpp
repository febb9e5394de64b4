// The boot-loader script step: skipped without the script, its exit status
// ignored, its argument, and the one failure that counts.
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <climits>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "redboot.h"
#include "updater_test_util.h"

namespace {

// Runs the test inside a scratch directory, the package directory of the
// step, and comes back afterwards.
class RedBootScript : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        char cwd[PATH_MAX];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        cwd_ = cwd;
        ASSERT_EQ(::chdir((dir_ / "").c_str()), 0);
        LogCaptureClear();
    }
    void TearDown() override { ASSERT_EQ(::chdir(cwd_.c_str()), 0); }

    // The script records its arguments, one per line, and exits with code.
    void PutScript(int code) {
        WriteFile(dir_ / "uboot_do_upd.sh", "for a in \"$@\"; do echo \"$a\"; done > args\nexit " +
                                                std::to_string(code) + "\n");
    }
    std::string Args() { return ReadFile(dir_ / "args"); }

    ScratchDir dir_;
    std::string cwd_;
};

TEST_F(RedBootScript, SkippedWithoutTheScript) {
    EXPECT_EQ(VESKRedBootUpdCheckAndApply(false), 0);
    const auto& lines = LogCaptureLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].priority, LOG_ERR);
    // The function's name and line follow the module and line: the same line.
    EXPECT_TRUE(
        std::regex_match(lines[0].text, std::regex("redboot:([0-9]+) VESKRedBootUpdCheckAndApply"
                                                   "\\(\\1\\): Skip bootloader update, no "
                                                   "uboot_do_upd\\.sh exists")))
        << lines[0].text;
    EXPECT_FALSE(UpdtLexists(dir_ / "args"));
}

TEST_F(RedBootScript, RunsWhateverItsExitStatus) {
    struct Case {
        const char* name;
        bool blGroup;
        int code;
        const char* args;
    };
    const Case kCases[] = {
        {"success", false, 0, ""},
        {"script failed", false, 1, ""},
        {"script failed hard", false, 255, ""},
        {"group update", true, 0, "-g\n"},
        {"group update, script failed", true, 3, "-g\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LogCaptureClear();
        (void)::unlink((dir_ / "args").c_str());
        PutScript(c.code);
        EXPECT_EQ(VESKRedBootUpdCheckAndApply(c.blGroup), 0);
        EXPECT_EQ(Args(), c.args);
        EXPECT_TRUE(LogCaptureLines().empty());
    }
}

TEST_F(RedBootScript, ShellNotWaitedForFails) {
    PutScript(0);
    // With the child-exit signal ignored the kernel reaps the shell itself, and
    // the shell's run cannot be collected: the one failure that counts.
    struct sigaction ign {};
    struct sigaction old {};
    ign.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGCHLD, &ign, &old), 0);
    const int ret = VESKRedBootUpdCheckAndApply(true);
    ASSERT_EQ(::sigaction(SIGCHLD, &old, nullptr), 0);

    EXPECT_EQ(ret, 19);
    const auto& lines = LogCaptureLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].priority, LOG_ERR);
    EXPECT_TRUE(std::regex_match(lines[0].text,
                                 std::regex("redboot:([0-9]+) VESKRedBootUpdCheckAndApply\\(\\1\\):"
                                            "Execute /bin/sh -- uboot_do_upd\\.sh -g Error")))
        << lines[0].text;
}

}  // namespace
