/*
 * Exercises the progress-record formatter, the locked progress-file writer, the timestamped log
 * appender, the extra-message writer and the shell-command runner. Each file test works in its own
 * ScratchDir, calls the function under test and reads the result back with ReadFile, while
 * LogCaptureClear and LogCaptureLines isolate and inspect what that call sent to the system log. A
 * second descriptor holding flock stands in for a concurrent reader of the progress file, either
 * briefly, for good, or on and off through LockHog. The write-failure test lowers the file-size
 * limit inside a forked child, so the test process keeps its own limits and only an exit status
 * comes back.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "raii.h"
#include "updater_cmd.h"
#include "updater_report.h"
#include "updater_test_util.h"
#include "vlibc.h"

// Caller module name handed to UPDTSetExtraMessageAt in the tests where the write succeeds; the
// failure test passes its own name so its log prefix can be checked.
static constexpr const char kModule[] = "updater_report_test";

namespace {

// The expected strings give the layout "step:value:" plus six blanks. Only values above 100 are
// capped; zero and negatives pass through unchanged, down to the smallest int.
TEST(UpdtProgressRecord, FormatCapsAtHundredOnly) {
    struct Case {
        const char* name;
        char step;
        int value;
        const char* want;
    };
    const Case kCases[] = {
        {"start", 'A', 10, "A:10:      "},
        {"zero", 'C', 0, "C:0:      "},
        {"hundred", 'P', 100, "P:100:      "},
        {"above hundred is capped", 'P', 250, "P:100:      "},
        {"negative is not limited", 'C', -61, "C:-61:      "},
        {"parse error", 'A', -21, "A:-21:      "},
        {"smallest int fits", 'A', -2147483647 - 1, "A:-2147483648:      "},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // 24 bytes hold the longest expected record (20 characters) plus its terminator.
        char buf[24];
        const int n = UPDTFormatProgress(buf, sizeof buf, c.step, c.value);
        EXPECT_EQ(std::string(buf), c.want);
        // The return value must be the number of characters written, not counting the terminator.
        EXPECT_EQ(n, static_cast<int>(std::string(c.want).size()));
    }
}

// Whatever the third argument, the writer overwrites from offset 0 and never shortens the file.
// "P:100:      " is 12 characters and "C:0:      " only 10, so the last two bytes of the older
// record stay behind and the file keeps its 12 characters.
TEST(UpdtWriteLockedFile, CreatesThenOverwritesTheStartWithoutTruncating) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "update.progress";

    // The file does not exist yet; this first write has to create it.
    ASSERT_EQ(UPDTWriteLockedFile(path.c_str(), "P:100:      ", true), 0);
    EXPECT_EQ(ReadFile(path), "P:100:      ");
    ASSERT_EQ(UPDTWriteLockedFile(path.c_str(), "C:0:      ", true), 0);
    // Six new blanks plus two left over from the longer record.
    EXPECT_EQ(ReadFile(path), "C:0:        ");
    // With the flag false the record is still written when nobody holds the lock.
    ASSERT_EQ(UPDTWriteLockedFile(path.c_str(), "R:0:      ", false), 0);
    EXPECT_EQ(ReadFile(path), "R:0:        ");
}

// Covers a link to an existing file and a dangling one. In both, the link at the path must be
// replaced by a regular file holding only the record, and the link's target must be neither
// changed nor created.
TEST(UpdtWriteLockedFile, NeverWritesThroughASymbolicLink) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string target = dir / "victim";
    const std::string dangling = dir / "created-by-link";
    WriteFile(target, "keep me");

    struct Case {
        const char* name;
        std::string linkTo;
    };
    const Case kCases[] = {{"link to a file", target}, {"dangling link", dangling}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "update.progress";
        ::unlink(path.c_str());
        ASSERT_EQ(::symlink(c.linkTo.c_str(), path.c_str()), 0);
        ASSERT_EQ(UPDTWriteLockedFile(path.c_str(), "A:10:      ", true), 0);
        // lstat does not follow links, so this proves the path itself is now a regular file.
        EXPECT_TRUE(UpdtIsRegularNoFollow(path));
        EXPECT_EQ(ReadFile(path), "A:10:      ");
    }
    // After both cases the link's target still has its old text, and the dangling target was never
    // created.
    EXPECT_EQ(ReadFile(target), "keep me");
    EXPECT_FALSE(UpdtLexists(dangling));
}

// flock locks taken through different open file descriptions conflict even within one process, so
// the exclusive lock on this read-only descriptor blocks the writer.
TEST(UpdtWriteLockedFile, GivesUpOnAHeldLockWithinTheRetries) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "update.progress";
    WriteFile(path, "P:40:      ");
    UniqueFd reader(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(reader);
    ASSERT_EQ(::flock(reader.get(), LOCK_EX), 0);

    // With the flag false the writer also gives up with -2; how long that takes is not measured.
    EXPECT_EQ(UPDTWriteLockedFile(path.c_str(), "P:60:      ", false), -2);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(UPDTWriteLockedFile(path.c_str(), "P:60:      ", true), -2);
    const auto waited = std::chrono::steady_clock::now() - t0;
    // 20 pauses of 337 us; generous bound for a loaded machine.
    EXPECT_GE(waited, std::chrono::microseconds(20 * 337));
    EXPECT_LT(waited, std::chrono::milliseconds(500));
    // Neither failed attempt touched the file.
    EXPECT_EQ(ReadFile(path), "P:40:      ");
}

// A shared lock that another thread releases after 1 ms should let the retrying writer in before
// its retries run out.
TEST(UpdtWriteLockedFile, WritesOnceAReaderLetsGoDuringTheRetries) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "update.progress";
    WriteFile(path, "P:40:      ");
    UniqueFd reader(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(reader);
    ASSERT_EQ(::flock(reader.get(), LOCK_SH), 0);
    // The thread uses reader by reference; the join below runs before reader goes out of scope.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::microseconds(1000));
        ::flock(reader.get(), LOCK_UN);
    });
    // Blocks in the retry loop while the other thread still holds the lock.
    const int rc = UPDTWriteLockedFile(path.c_str(), "P:60:      ", true);
    release.join();
    // On a very slow machine the 7 ms budget may pass before the release.
    if (rc == 0)
        EXPECT_EQ(ReadFile(path), "P:60:      ");
    else
        EXPECT_EQ(rc, -2);
}

// A reader that takes the shared lock again and again, letting it go only for
// a moment in between, for the given time.
class LockHog {
public:
    // The first shared lock is taken here, before the constructor returns, so the writer always
    // starts against a held lock. The thread then loops: it holds for hold, lets go for 300 us and
    // locks again, until total has passed, and finally unlocks.
    LockHog(const std::string& path, std::chrono::milliseconds hold,
            std::chrono::milliseconds total)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        // If the open fails, no lock and no thread are made; ok() then reports false.
        if (!fd_) return;
        ::flock(fd_.get(), LOCK_SH);  // held before the writer starts
        thread_ = std::thread([this, hold, total] {
            const auto end = std::chrono::steady_clock::now() + total;
            while (std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(hold);
                ::flock(fd_.get(), LOCK_UN);
                std::this_thread::sleep_for(std::chrono::microseconds(300));
                ::flock(fd_.get(), LOCK_SH);
            }
            ::flock(fd_.get(), LOCK_UN);
        });
    }
    // Joining makes every LockHog live out its whole total before the next case starts.
    ~LockHog() {
        if (thread_.joinable()) thread_.join();
    }
    bool ok() const { return static_cast<bool>(fd_); }

private:
    // Declared before thread_, so the descriptor exists before the thread uses it and is closed
    // only after the thread has been joined.
    UniqueFd fd_;
    std::thread thread_;
};

// UPDTWriteLockedFileWithin takes a time-out in ms. With 0 it behaves like an ordinary record: the
// 0.3 ms gaps every 40 ms are missed within the short retry budget, and it gives up quietly. With
// a time-out it keeps trying until a gap or the end. "R:0:      " is 10 characters over the 11 of
// "P:40:      ", so success leaves one extra blank.
TEST(UpdtWriteLockedFile, FinalRecordWaitsForAHoggingReaderUntilItsTimeOut) {
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        milliseconds hold, total;  // of the reader
        int timeoutMs;
        int want;
        const char* content;
        // Lower bound on the time the call must have waited. In the third case the first gap only
        // comes after the hog's 400 ms, hence 350.
        milliseconds minWait;
    };
    const Case kCases[] = {
        // Gaps of 0.3 ms every 40 ms: ordinary records drop, the last is written.
        {"ordinary record drops", milliseconds(40), milliseconds(300), 0, -2,
         "P:40:      ", milliseconds(7)},
        {"final record waits for a gap", milliseconds(40), milliseconds(300), 10000, 0,
         "R:0:       ", milliseconds(30)},
        {"final record waits for the end", milliseconds(400), milliseconds(400), 10000, 0,
         "R:0:       ", milliseconds(350)},
        {"time-out ends the wait", milliseconds(600), milliseconds(600), 150, -2,
         "P:40:      ", milliseconds(150)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        ASSERT_TRUE(dir.ok());
        const std::string path = dir / "update.progress";
        WriteFile(path, "P:40:      ");
        // Cleared before the hog and the writer start, so only the writer's lines are counted.
        LogCaptureClear();
        LockHog hog(path, c.hold, c.total);
        ASSERT_TRUE(hog.ok());
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = UPDTWriteLockedFileWithin(path.c_str(), "R:0:      ", c.timeoutMs);
        const auto waited = std::chrono::steady_clock::now() - t0;
        EXPECT_EQ(rc, c.want);
        EXPECT_GE(waited, c.minWait);
        EXPECT_EQ(ReadFile(path), c.content);
        // Only a final record lost to the time-out is logged. A dropped ordinary record and a
        // successful write log nothing.
        if (c.timeoutMs > 0 && c.want == -2) {
            ASSERT_EQ(LogCaptureLines().size(), 1u);
            EXPECT_EQ(LogCaptureLines()[0].priority, LOG_ERR);
            // The line names the path, the time-out in ms and the lost record in brackets.
            EXPECT_TRUE(std::regex_match(
                LogCaptureLines()[0].text,
                std::regex("updater:\\d+ .*/update.progress: lock held by another process for "
                           "150 ms, record \\[R:0:      \\] lost")))
                << LogCaptureLines()[0].text;
        } else {
            EXPECT_TRUE(LogCaptureLines().empty());
        }
    }
}

TEST(UpdtWriteLockedFile, MissingDirectoryCannotBeCreated) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    // Missing directories are not created, and a path that cannot be opened gives -1. This is
    // distinct from -2 for a held lock and -3 for an incomplete write.
    EXPECT_EQ(UPDTWriteLockedFile((dir / "no/such/file").c_str(), "A:0:      ", true), -1);
}

// A record that cannot be written whole (here a file-size limit stops it
// part-way, as a full filesystem would) gives -3.
TEST(UpdtWriteLockedFile, WriteThatFailsGivesMinusThree) {
    // The limit is lowered only in a forked child, so the test process keeps its own limits.
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "update.progress";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // child.
        std::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit lim = {4, 4};
        // Exit status 2 means the limit could not be set, 1 that the writer returned something
        // other than -3, and 0 that the check passed. _exit skips the test framework's teardown in
        // the child.
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(2);
        ::_exit(UPDTWriteLockedFile(path.c_str(), "P:100:      ", true) == -3 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Only the first 4 of the 12 characters fit under the limit.
    EXPECT_EQ(ReadFile(path), "P:10");
}

// A null text neither writes nor creates the file. An empty text still gives a line with the date,
// time and tab. The date and time take the form yyyy/mm/dd hh:mm:ss.
TEST(UpdtLog, LineIsTimeTabTextNewline) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "veskupdate.log";

    UPDTLogTo(path.c_str(), nullptr);
    EXPECT_FALSE(UpdtLexists(path));

    UPDTLogTo(path.c_str(), "Start of the update...");
    UPDTLogTo(path.c_str(), "");
    UPDTLogTo(path.c_str(), "Failed to accomplish the update! (errno = 7)");
    const std::regex line(
        "\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}\tStart of the update\\.\\.\\.\n"
        "\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}\t\n"
        "\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}\tFailed to accomplish the update! \\(errno = "
        "7\\)\n");
    EXPECT_TRUE(std::regex_match(ReadFile(path), line)) << ReadFile(path);
}

// Both a missing parent directory and a path that is a directory must simply return; the only
// effect checked is that the missing directory was not created.
TEST(UpdtLog, UnwritableLogIsIgnored) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    UPDTLogTo((dir / "missing/veskupdate.log").c_str(), "text");
    ASSERT_EQ(::mkdir((dir / "adir").c_str(), 0755), 0);
    UPDTLogTo((dir / "adir").c_str(), "text");
    EXPECT_FALSE(UpdtLexists(dir / "missing"));
}

// The last argument is the caller's line number, used only when a failure is logged. A return of 1
// means written. The value is stored in quotes under extramsg, replacing the earlier one, while
// other keys stay.
TEST(UpdtExtraMessage, QuotedAndReplacedWithOneLine) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "update.message";

    EXPECT_EQ(UPDTSetExtraMessageAt(path.c_str(), "Please upgrade to VOS 4.3 first.", kModule, 1),
              1);
    EXPECT_EQ(ReadFile(path), "extramsg=\"Please upgrade to VOS 4.3 first.\"\n");
    EXPECT_EQ(
        UPDTSetExtraMessageAt(path.c_str(), "Please upgrade to VOS 6.0-7321 first.", kModule, 1),
        1);
    EXPECT_EQ(ReadFile(path), "extramsg=\"Please upgrade to VOS 6.0-7321 first.\"\n");

    // Two old extramsg lines collapse into the single new one, and the unrelated key keeps its
    // place.
    WriteFile(path, "other=1\nextramsg=old\nextramsg=older\n");
    EXPECT_EQ(UPDTSetExtraMessageAt(path.c_str(), "x", kModule, 1), 1);
    EXPECT_EQ(ReadFile(path), "other=1\nextramsg=\"x\"\n");
}

// Like the progress writer, a link at the path is replaced by a regular file, and the link's
// target is neither changed nor created.
TEST(UpdtExtraMessage, ALinkAtThePathIsReplacedNotFollowed) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string target = dir / "victim";
    const std::string dangling = dir / "created-by-link";
    WriteFile(target, "secret=1\n");
    const std::string path = dir / "update.message";

    for (const std::string& to : {target, dangling}) {
        SCOPED_TRACE(to);
        ::unlink(path.c_str());
        ASSERT_EQ(::symlink(to.c_str(), path.c_str()), 0);
        EXPECT_EQ(UPDTSetExtraMessageAt(path.c_str(), "msg", kModule, 1), 1);
        EXPECT_TRUE(UpdtIsRegularNoFollow(path));
        EXPECT_EQ(ReadFile(path), "extramsg=\"msg\"\n");
    }
    EXPECT_EQ(ReadFile(target), "secret=1\n");
    EXPECT_FALSE(UpdtLexists(dangling));
}

TEST(UpdtExtraMessage, FailureIsLoggedUnderTheCallersModuleAndLine) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "update.message";
    // A directory holding files: not ours to remove.
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    // The entry inside keeps the directory from being removed with rmdir, so the write cannot
    // replace it.
    ASSERT_EQ(::mkdir((path + "/inside").c_str(), 0755), 0);
    LogCaptureClear();
    EXPECT_EQ(UPDTSetExtraMessageAt(path.c_str(), "msg", "updater_util", 77), -1);
    // The library's last error code is left at VERR_OPEN after the failed write.
    ASSERT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_OPEN));
    char want[128];
    // The expected text embeds the library's recorded error file and line, read back after the
    // call.
    std::snprintf(want, sizeof want, "updater_util:77 Failed to VLIBCFileSetKeyValue[0x0900 %s:%d]",
                  VLIBCErrorFileGet(), VLIBCErrorLineGet());
    // The path's trouble is named first, then the caller's failure.
    ASSERT_GE(LogCaptureLines().size(), 2u);
    EXPECT_NE(LogCaptureLines()[0].text.find(path + " is a directory"), std::string::npos);
    // The last line is logged at error priority under the caller's module and line, 77 here.
    EXPECT_EQ(LogCaptureLines().back().priority, LOG_ERR);
    EXPECT_EQ(LogCaptureLines().back().text, want);
}

// The commands are run by a shell, as "exit" and "$$" show. Only exit status 0 gives 0. Any other
// exit gives -1 and logs the status, 127 when the shell cannot find the program. Death by a signal
// logs ret = -1, and a null command gives -1 without logging.
TEST(UpdtExecute, ZeroOnlyForExitStatusZero) {
    struct Case {
        const char* name;
        const char* cmd;
        int want;
        const char* log;  // null: nothing logged
    };
    const Case kCases[] = {
        {"success", "exit 0", 0, nullptr},
        {"exit status", "exit 3", -1, "failed to execute cmd=[exit 3], ret = 3"},
        {"not found", "/nonexistent/tool -x", -1,
         "failed to execute cmd=[/nonexistent/tool -x], ret = 127"},
        {"killed", "kill -9 $$", -1, "failed to execute cmd=[kill -9 $$], ret = -1"},
        {"null", nullptr, -1, nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        LogCaptureClear();
        EXPECT_EQ(UPDTExecute(c.cmd), c.want);
        if (!c.log) {
            EXPECT_TRUE(LogCaptureLines().empty());
            continue;
        }
        ASSERT_EQ(LogCaptureLines().size(), 1u);
        const std::string& text = LogCaptureLines()[0].text;
        // The log prefix carries the logging line and a number in parentheses after the function
        // name.
        EXPECT_TRUE(std::regex_match(text, std::regex("updater:\\d+ UPDTExecute\\(\\d+\\): .*")))
            << text;
        // Compares only what follows the first "): ", so the prefix's numbers do not matter.
        EXPECT_EQ(text.substr(text.find("): ") + 3), c.log);
    }
}

}  // namespace
