// The shell runner and the one wait-status decoder. The runner under an
// ignored SIGCHLD is tested with the other runners (proc_exec_test).
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "vlibc.h"

namespace {

// W_EXITCODE(code, sig) builds code << 8 | sig, and only a normal exit gives a code. For -256 the
// low seven bits are 0, so WIFEXITED holds and WEXITSTATUS reads 255. Even so, any negative
// status, like a failed wait's -1, must give -1.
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

// The shell's exit code comes back decoded. A pipeline reports its last command and an unknown
// command gives 127, while a shell killed by a signal and a null command both give -1.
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

}  // namespace
