// The hook runner: the build-number keys of the table walk, hard and soft
// failures, post mode, the child's exit code and the crashed child.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hooks/updater_hook.h"
#include "log_capture.h"
#include "scratch_dir.h"

namespace {

// Act checks for this value before returning, so a row set to it never produces an exit code of
// its own. The runner is expected to turn the resulting signal death into 255 and a "killed by
// signal 11" line.
constexpr int kCrash = 1000;  // the action dies by SIGSEGV instead of returning

// Set before each walk; the forked actions inherit them.
std::string g_recordPath;
// Indexed by the template argument of Act. SetUp zeroes every slot, so each action succeeds unless
// a test sets its result.
int g_result[4];

// Each action appends its letter to the record file (the only way out of the
// child), then returns its configured result.
template <int I>
int Act() {
    // The file is opened afresh in each child because the child's memory never reaches the parent.
    // O_APPEND keeps letters from successive children in run order, and O_CREAT is needed because
    // each case unlinks the file first.
    const int fd = ::open(g_recordPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    // If the open fails, the action still returns its result, and the missing letter shows up only
    // as a mismatch in Ran().
    if (fd >= 0) {
        const char c = static_cast<char>('A' + I);
        (void)!::write(fd, &c, 1);
        ::close(fd);
    }
    // Crash path: the action raises the signal instead of returning, so the parent sees a
    // signalled child rather than an exit status.
    if (g_result[I] == kCrash) {
        // A core size limit of zero keeps the deliberate fault from leaving a core file behind.
        const struct rlimit none = {0, 0};
        (void)::setrlimit(RLIMIT_CORE, &none);
        // A sanitizer would catch the fault and exit: die as a plain build does.
        ::signal(SIGSEGV, SIG_DFL);
        ::raise(SIGSEGV);
    }
    // This value becomes the child's exit code, so only its low eight bits reach the runner: 256
    // arrives as 0 and -1 as 255.
    return g_result[I];
}

// The runner's messages of this thread, "updater_hook:<line> " taken out;
// other modules' lines are kept whole.
std::vector<std::string> RunnerLines() {
    // Compiled once and anchored at the start, so only a leading runner prefix is removed; lines
    // from other modules pass through unchanged.
    static const std::regex prefix("^updater_hook:[0-9]+ ");
    std::vector<std::string> out;
    for (const auto& l : LogCaptureLines()) {
        // Every captured line is expected at LOG_ERR; on a mismatch the line's text is printed
        // with the failure.
        EXPECT_EQ(l.priority, LOG_ERR) << l.text;
        out.push_back(std::regex_replace(l.text, prefix, ""));
    }
    return out;
}

// Each test gets a fresh scratch directory and record path, all results zeroed and an empty log
// capture.
class HookWalk : public ::testing::Test {
protected:
    void SetUp() override {
        // The record file sits inside this test's own directory, so earlier tests cannot leave
        // letters in it.
        g_recordPath = dir_ / "ran";
        for (int& r : g_result) r = 0;
        LogCaptureClear();
    }
    // The letters of the actions that ran, in order.
    std::string Ran() const { return ReadFile(g_recordPath); }

    ScratchDir dir_;
};

// The shape of the real pre table: an unconditional hard row, a soft row and
// a hard row keyed by build numbers.
const UpdaterHookEntry kTable[] = {
    {0, Act<0>, HOOK_TYPE_HARD},
    {23722, Act<1>, HOOK_TYPE_SOFT},
    {25000, Act<2>, HOOK_TYPE_HARD},
    {0, nullptr, HOOK_TYPE_SOFT},
};

// A keyed row runs only when the build is at most its key, and a build of 0 runs every keyed row.
// Rows keyed 0 always run and log no "execute" line, which is why A never appears in the logs.
TEST_F(HookWalk, KeysApplyUpToAndIncludingTheirBuild) {
    struct Case {
        const char* name;
        uint32_t build;
        const char* ran;
        std::vector<std::string> logs;
    };
    // Example: build 23723 is above the soft row's key 23722 but not above 25000, so only A and C
    // run and one "execute" line is logged.
    const Case kCases[] = {
        {"unknown build",
         0,
         "ABC",
         {"execute hook action for version: 23722", "execute hook action for version: 25000"}},
        {"at the vault key",
         23722,
         "ABC",
         {"execute hook action for version: 23722", "execute hook action for version: 25000"}},
        {"one past the vault key", 23723, "AC", {"execute hook action for version: 25000"}},
        {"at the kpti key", 25000, "AC", {"execute hook action for version: 25000"}},
        {"newer than every key", 25001, "A", {}},
        // A "-1" in the version file wraps to the largest build.
        {"wrapped negative build", 0xFFFFFFFFu, "A", {}},
    };
    // The fixture is shared across cases, so the record file and the log capture are reset for
    // each case.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        (void)::unlink(g_recordPath.c_str());
        LogCaptureClear();
        // Mode 1 is the mode in which a hard failure ends the walk; with every result 0 the walk
        // returns 0.
        EXPECT_EQ(UpdaterHookRunTable(1, kTable, c.build), 0);
        EXPECT_EQ(Ran(), c.ran);
        EXPECT_EQ(RunnerLines(), c.logs);
    }
}

// Row B is soft, so its result 3 adds a "failed" line and the walk goes on. Build 23000 is below
// both keys, so all three rows run.
TEST_F(HookWalk, SoftFailureIsLoggedAndTheHardRowStillRuns) {
    g_result[1] = 3;
    EXPECT_EQ(UpdaterHookRunTable(1, kTable, 23000), 0);
    EXPECT_EQ(Ran(), "ABC");
    EXPECT_EQ(RunnerLines(), (std::vector<std::string>{"execute hook action for version: 23722",
                                                       "failed to execute action: 23722",
                                                       "execute hook action for version: 25000"}));
}

// Only the hard row's result is returned: 9 comes back and the soft row's 3 is lost. The abort
// line follows C's failure.
TEST_F(HookWalk, SoftFailureThenHardFailureEndsWithTheHardResult) {
    g_result[1] = 3;
    g_result[2] = 9;
    EXPECT_EQ(UpdaterHookRunTable(1, kTable, 23000), 9);
    EXPECT_EQ(Ran(), "ABC");
    EXPECT_EQ(RunnerLines(),
              (std::vector<std::string>{
                  "execute hook action for version: 23722", "failed to execute action: 23722",
                  "execute hook action for version: 25000", "failed to execute action: 25000",
                  "upgrade flow is interruptted by hard type pre-hook, err=9"}));
}

// A is the first row and is hard, so a failure there stops the walk before B and C; Ran() stays
// "A".
TEST_F(HookWalk, FirstHardFailureStopsTheWalk) {
    struct Case {
        const char* name;
        int result;
        int want;
        std::vector<std::string> logs;
    };
    // The exit status is what the walk returns: -1 becomes 255, and a crashed child is also
    // reported as 255 after the signal line.
    const Case kCases[] = {
        {"cluster refusal",
         56,
         56,
         {"failed to execute action: 0",
          "upgrade flow is interruptted by hard type pre-hook, err=56"}},
        {"minus one arrives as 255",
         -1,
         255,
         {"failed to execute action: 0",
          "upgrade flow is interruptted by hard type pre-hook, err=255"}},
        // A crashed hard hook did not do its work: the upgrade must not go on.
        {"crash",
         kCrash,
         255,
         {"hook action killed by signal 11", "failed to execute action: 0",
          "upgrade flow is interruptted by hard type pre-hook, err=255"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        (void)::unlink(g_recordPath.c_str());
        LogCaptureClear();
        g_result[0] = c.result;
        EXPECT_EQ(UpdaterHookRunTable(1, kTable, 23000), c.want);
        EXPECT_EQ(Ran(), "A");
        EXPECT_EQ(RunnerLines(), c.logs);
    }
}

// 256 & 0xFF is 0. Build 25001 leaves only row A, so the success produces no log lines at all.
TEST_F(HookWalk, LowEightBitsOfTheResultDecide) {
    // 256 leaves the child as exit code 0: the runner sees a success.
    g_result[0] = 256;
    EXPECT_EQ(UpdaterHookRunTable(1, kTable, 25001), 0);
    EXPECT_EQ(RunnerLines(), std::vector<std::string>{});
}

// In mode 0 every failure gets a "post-hook of version K failed" line with the exit status, hard
// rows do not stop the walk, and the walk returns 0. A's -1 is reported as 255.
TEST_F(HookWalk, PostModeLogsEveryFailureAndSucceeds) {
    const UpdaterHookEntry post[] = {
        {0, Act<0>, HOOK_TYPE_HARD},
        {30000, Act<1>, HOOK_TYPE_HARD},
        {0, Act<2>, HOOK_TYPE_SOFT},
        {0, nullptr, HOOK_TYPE_SOFT},
    };
    g_result[0] = -1;
    g_result[1] = 4;
    // Build 25000 is below B's key 30000, so B runs; C succeeds and adds no line.
    EXPECT_EQ(UpdaterHookRunTable(0, post, 25000), 0);
    EXPECT_EQ(Ran(), "ABC");
    EXPECT_EQ(RunnerLines(),
              (std::vector<std::string>{
                  "failed to execute action: 0", "post-hook of version 0 failed, err=255",
                  "execute hook action for version: 30000", "failed to execute action: 30000",
                  "post-hook of version 30000 failed, err=4"}));
}

// Modes 2 and -1 behave like mode 0: A's hard failure with 7 neither stops the walk nor changes
// the returned 0. The second walk appends to the same record, which is not checked again.
TEST_F(HookWalk, AnyModeOtherThanOneIsPostMode) {
    g_result[0] = 7;
    EXPECT_EQ(UpdaterHookRunTable(2, kTable, 23000), 0);
    EXPECT_EQ(Ran(), "ABC");
    EXPECT_EQ(UpdaterHookRunTable(-1, kTable, 23000), 0);
}

// Each null argument makes its function return -1 and log one "bad parameter" line, and no action
// is forked.
TEST_F(HookWalk, NullRowOrTable) {
    EXPECT_EQ(UpdaterHookRunEntry(nullptr, 0), -1);
    EXPECT_EQ(UpdaterHookRunTable(1, nullptr, 0), -1);
    EXPECT_EQ(UpdaterHookForkAction(nullptr), -1);
    EXPECT_EQ(RunnerLines(),
              (std::vector<std::string>{"bad parameter", "bad parameter", "bad parameter"}));
    EXPECT_EQ(Ran(), "");
}

// A single row: build 25001 is above key 25000, so the row is skipped and returns 0 without
// forking. At 25000 the row runs and its result 5 is returned, so only C is recorded.
TEST_F(HookWalk, SkippedRowReturnsZeroWithoutRunning) {
    g_result[2] = 5;
    EXPECT_EQ(UpdaterHookRunEntry(&kTable[2], 25001), 0);
    EXPECT_EQ(UpdaterHookRunEntry(&kTable[2], 25000), 5);
    EXPECT_EQ(Ran(), "C");
}

// ---- the child ------------------------------------------------------------

int ReturnsSeven() { return 7; }
// The 300 ms sleep keeps the parent waiting long enough for the 50 ms timer to interrupt its wait
// several times.
int SleepsThenReturnsNine() {
    ::usleep(300 * 1000);
    return 9;
}
// SIGKILL cannot be caught, so the return is never reached; the runner reports 255 and logs signal
// 9.
int KillsItself() {
    ::raise(SIGKILL);
    return 0;
}
// Writes to stdout: the child's streams are on /dev/null, so nothing may come
// out of the test's own stdout (checked through a pipe below).
int TalksOnStdout() {
    const char msg[] = "child output\n";
    // sizeof msg - 1 leaves out the terminator. A short or failed write returns 3, so 0 means the
    // child's write went through.
    return ::write(1, msg, sizeof msg - 1) == static_cast<ssize_t>(sizeof msg - 1) ? 0 : 3;
}

TEST(HookForkAction, ExitCodeOfTheChild) {
    LogCaptureClear();
    EXPECT_EQ(UpdaterHookForkAction(ReturnsSeven), 7);
    EXPECT_EQ(UpdaterHookForkAction(KillsItself), 255);
    // Only the KillsItself call is expected to log.
    ASSERT_EQ(LogCaptureLines().size(), 1u);
    // The runner prefix is not stripped here, hence ends_with.
    EXPECT_TRUE(LogCaptureLines()[0].text.ends_with(" hook action killed by signal 9"))
        << LogCaptureLines()[0].text;
}

TEST(HookForkAction, ChildStreamsAreOnDevNull) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Stdout is saved so it can be put back once the child has run.
    const int saved = ::dup(1);
    ASSERT_GE(saved, 0);
    ::dup2(fds[1], 1);
    ::close(fds[1]);
    // The child starts with fd 1 on the pipe's write end, so any output it lets through would sit
    // in the pipe.
    const int r = UpdaterHookForkAction(TalksOnStdout);
    ::dup2(saved, 1);
    ::close(saved);
    // Stdout is restored and the write end closed before reading, so no write end stays open in
    // this process.
    EXPECT_EQ(r, 0);
    char buf[64];
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    // With no writer left, an empty pipe reads as end of file. O_NONBLOCK turns a write end still
    // held open elsewhere into an error instead of a hang.
    EXPECT_EQ(::read(fds[0], buf, sizeof buf), 0);  // only our end was open: end of file
    ::close(fds[0]);
}

// volatile sig_atomic_t is the type a handler may safely assign.
volatile sig_atomic_t g_alarms = 0;
void OnAlarm(int) { g_alarms = g_alarms + 1; }

TEST(HookForkAction, WaitInterruptedBySignalsIsRetried) {
    struct sigaction sa {};
    // sa_flags stays zero, so the alarm interrupts the runner's wait instead of restarting it.
    sa.sa_handler = OnAlarm;  // no SA_RESTART: the wait fails with EINTR
    struct sigaction old {};
    ASSERT_EQ(::sigaction(SIGALRM, &sa, &old), 0);
    // An alarm every 50 ms during a 300 ms child gives about six interruptions.
    const struct itimerval every50ms = {{0, 50000}, {0, 50000}};
    ASSERT_EQ(::setitimer(ITIMER_REAL, &every50ms, nullptr), 0);
    g_alarms = 0;
    // The timer is disarmed and the old handler restored before any check, so later tests run
    // without alarms.
    const int r = UpdaterHookForkAction(SleepsThenReturnsNine);
    const struct itimerval off = {};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &old, nullptr);
    EXPECT_EQ(r, 9);
    // At least two alarms show that the wait was interrupted more than once and still returned the
    // child's 9.
    EXPECT_GE(g_alarms, 2);
}

// Under POSIX, an ignored SIGCHLD lets terminated children be reaped without a wait. The runner
// must still come back with the exit code 7 and leave the disposition as it found it.
TEST(HookForkAction, IgnoredChildSignalStillGivesTheExitCode) {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    struct sigaction old {};
    ASSERT_EQ(::sigaction(SIGCHLD, &ign, &old), 0);
    const int r = UpdaterHookForkAction(ReturnsSeven);
    struct sigaction now {};
    ::sigaction(SIGCHLD, &old, &now);
    EXPECT_EQ(r, 7);
    // The runner is expected to restore SIG_IGN itself after the call.
    EXPECT_EQ(now.sa_handler, SIG_IGN);  // put back as it was
}

// ---- build number ---------------------------------------------------------

TEST(HookBuildNumber, ReadFromTheVersionFile) {
    ScratchDir dir;
    struct Case {
        const char* name;
        const char* content;  // null: no file
        uint32_t want;
        bool logged;
    };
    // A missing file or key, or a value of sixteen or more characters, is logged and gives 0. An
    // empty or non-numeric value gives 0 without a log, only the leading digits count, and -1
    // wraps to 0xFFFFFFFF.
    const Case kCases[] = {
        {"quoted", "majorversion=\"7\"\nbuildnumber=\"23722\"\n", 23722, false},
        {"no file", nullptr, 0, true},
        {"no key", "majorversion=\"7\"\n", 0, true},
        {"empty value", "buildnumber=\"\"\n", 0, false},
        {"not a number", "buildnumber=abc\n", 0, false},
        {"digits then text", "buildnumber=25001beta\n", 25001, false},
        {"fifteen characters fit", "buildnumber=000000000025000\n", 25000, false},
        {"sixteen do not", "buildnumber=0000000000025000\n", 0, true},
        {"negative wraps", "buildnumber=-1\n", 0xFFFFFFFFu, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "VERSION";
        (void)::unlink(path.c_str());
        // The temporary stream is destroyed at the end of the statement, so the file is complete
        // before it is read.
        if (c.content) std::ofstream(path) << c.content;
        LogCaptureClear();
        EXPECT_EQ(UpdaterHookBuildNumberGet(path.c_str()), c.want);
        std::vector<std::string> want;
        // The expected failure line names the exact path that was passed in.
        if (c.logged) want.push_back("Failed to get buildnum from " + path);
        EXPECT_EQ(RunnerLines(), want);
    }
}

// ---- the real tables ------------------------------------------------------

TEST(HookTables, PreAndPostRows) {
    struct Row {
        uint32_t key;
        UpdaterHookAction action;
        UpdaterHookType type;
    };
    const Row kPre[] = {
        {0, UPDTHookVMAnalyze, HOOK_TYPE_HARD},         {0, UPDTHookHAUpdtPre, HOOK_TYPE_HARD},
        {0, UPDTHookHAPatchCheck, HOOK_TYPE_HARD},      {0, UPDTHookHAInfoCopy, HOOK_TYPE_HARD},
        {23722, UpdateVeskPKIVaultKey, HOOK_TYPE_SOFT}, {25000, UPDTHookKPTISync, HOOK_TYPE_HARD},
    };
    size_t i = 0;
    // The walk stops at the first row with a null action, which is the table's terminator.
    for (; PreHookTable[i].action; ++i) {
        SCOPED_TRACE(i);
        // Checked before kPre[i] is read, so a longer table fails here instead of reading past the
        // array.
        ASSERT_LT(i, std::size(kPre));
        EXPECT_EQ(PreHookTable[i].buildnumber, kPre[i].key);
        EXPECT_EQ(PreHookTable[i].action, kPre[i].action);
        EXPECT_EQ(PreHookTable[i].type, kPre[i].type);
    }
    // An exact count: a table with fewer rows fails here.
    EXPECT_EQ(i, std::size(kPre));
    EXPECT_EQ(PostHookTable[0].buildnumber, 0u);
    EXPECT_EQ(PostHookTable[0].action, UPDTHookVMRollback);
    EXPECT_EQ(PostHookTable[0].type, HOOK_TYPE_HARD);
    // The post table has exactly one row before its terminator.
    EXPECT_EQ(PostHookTable[1].action, nullptr);
}

}  // namespace
