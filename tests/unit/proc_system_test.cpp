// The shell runner and the one wait-status decoder.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "vlibc.h"

namespace {

TEST(ProcWaitStatus, DecodesOnlyANormalExit) {
    struct Case {
        const char* name;
        int status;
        int want;
    };
    const Case kCases[] = {
        {"exit 0", W_EXITCODE(0, 0), 0},
        {"exit 1", W_EXITCODE(1, 0), 1},
        {"exit 255", W_EXITCODE(255, 0), 255},
        {"killed", W_EXITCODE(0, SIGKILL), -1},
        {"killed with a core", W_EXITCODE(0, SIGSEGV) | WCOREFLAG, -1},
        {"stopped", W_STOPCODE(SIGSTOP), -1},
        {"continued", 0xffff, -1},
        {"failed wait", -1, -1},
        // Would read as exit 255 through WEXITSTATUS.
        {"negative with clear low bits", -256, -1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VLIBCProcWaitStatus(c.status), c.want);
    }
}

TEST(ProcSystem, ExitCodesAndDeaths) {
    struct Case {
        const char* name;
        const char* cmd;
        int want;
    };
    const Case kCases[] = {
        {"success", "true", 0},
        {"exit 3", "exit 3", 3},
        {"exit 255", "exit 255", 255},
        {"a pipeline's last command", "false | true", 0},
        {"unknown command", "/nonexistent/program 2>/dev/null", 127},
        {"shell killed by a signal", "kill -KILL $$", -1},
        {"null command", nullptr, -1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VLIBCProcSystem(c.cmd), c.want);
    }
}

// Whoever started us may have left SIGCHLD ignored: the kernel would then
// reap the shell itself and system() could not tell its status.
class ProcSystemSigchld : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::sigaction(SIGCHLD, nullptr, &saved_), 0); }
    void TearDown() override { (void)::sigaction(SIGCHLD, &saved_, nullptr); }

private:
    struct sigaction saved_ {};
};

TEST_F(ProcSystemSigchld, StatusIsKeptAndTheActionRestored) {
    struct Case {
        const char* name;
        void (*handler)(int);
        int flags;
    };
    const Case kCases[] = {
        {"ignored", SIG_IGN, 0},
        {"no-wait flag", SIG_DFL, SA_NOCLDWAIT},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        struct sigaction set {};
        set.sa_handler = c.handler;
        set.sa_flags = c.flags;
        ASSERT_EQ(::sigaction(SIGCHLD, &set, nullptr), 0);
        EXPECT_EQ(VLIBCProcSystem("exit 7"), 7);
        EXPECT_EQ(VLIBCProcSystem("true"), 0);
        struct sigaction now {};
        ASSERT_EQ(::sigaction(SIGCHLD, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, c.handler);
        EXPECT_EQ(now.sa_flags & SA_NOCLDWAIT, c.flags);
    }
}

}  // namespace
