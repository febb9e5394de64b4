/*
 * Tests the per-thread error slot of code, file tag and line that VLIBC calls fill and that
 * VERR_FMT with VERR_ARGS prints. It also tests VLIBCErrorLogSet appending text lines to a file,
 * ShellArg quoting one shell argument, and the prefixes the VLOG macros put on log lines. The slot
 * is written on failure and kept through later successes, so tests clear it with
 * VLIBCErrorSet(VERR_NONE, nullptr, 0) before the call they check.
 */
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "scratch_dir.h"
#include "vlibc.h"
#include "vlog.h"

namespace {

// Prints the calling thread's slot through VERR_FMT: a leading blank, then in brackets the code as
// four hex digits, the file tag and the line.
std::string FormatSlot() {
    char buf[128];
    std::snprintf(buf, sizeof buf, VERR_FMT, VERR_ARGS);
    return buf;
}

// A new thread's slot is zero with a null file tag, and the expected text shows that null printed
// as "(null)".
TEST(ErrorSlot, EmptyInANewThreadAndPrintable) {
    std::thread([] {
        EXPECT_EQ(VLIBCErrorCodeGet(), 0u);
        EXPECT_EQ(VLIBCErrorFileGet(), nullptr);
        EXPECT_EQ(VLIBCErrorLineGet(), 0);
        EXPECT_EQ(FormatSlot(), " [0x0000 (null):0]");
    }).join();
}

// The slot is per thread: the worker sees none of the main thread's VERR_LOCK, and its own
// VERR_FORK never reaches the main thread.
TEST(ErrorSlot, ThreadsDoNotSeeEachOther) {
    VLIBCErrorSet(VERR_LOCK, "file_lock", 42);
    std::thread([] {
        EXPECT_EQ(VLIBCErrorCodeGet(), 0u);
        VLIBCErrorSet(VERR_FORK, "proc_fork", 7);
        EXPECT_EQ(FormatSlot(), " [0x9700 proc_fork:7]");
    }).join();
    EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_LOCK));
    EXPECT_STREQ(VLIBCErrorFileGet(), "file_lock");
    EXPECT_EQ(VLIBCErrorLineGet(), 42);
}

// The open failure records VERR_OPEN tagged "error_log_set". The two successful appends after it
// leave code, tag and line unchanged, so the slot holds the last failure, not the result of the
// last call.
TEST(ErrorSlot, SurvivesLaterSuccesses) {
    ScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    const std::string& dir = scratch.path();
    ASSERT_EQ(VLIBCErrorLogSet((dir + "/missing/log").c_str(), "x"), -1);
    const int line = VLIBCErrorLineGet();
    ASSERT_EQ(VLIBCErrorLogSet((dir + "/log").c_str(), "ok"), 0);
    ASSERT_EQ(VLIBCErrorLogSet((dir + "/log").c_str(), "ok again"), 0);
    EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_OPEN));
    EXPECT_STREQ(VLIBCErrorFileGet(), "error_log_set");
    EXPECT_EQ(VLIBCErrorLineGet(), line);
}

// Each call appends its text and a newline, creating the file if needed. "%%" is written as two
// characters because the text is not a format.
TEST(ErrorLogSet, AppendsLinesAndCreatesTheFile) {
    ScratchDir dir;
    std::string log = dir / "update.log";
    ASSERT_EQ(VLIBCErrorLogSet(log.c_str(), "Start of the update..."), 0);
    ASSERT_EQ(VLIBCErrorLogSet(log.c_str(), ""), 0);            // an empty text is an empty line
    ASSERT_EQ(VLIBCErrorLogSet(log.c_str(), "100%% done"), 0);  // text, not a format
    EXPECT_EQ(ReadFile(log), "Start of the update...\n\n100%% done\n");
}

TEST(ErrorLogSet, Failures) {
    struct Case {
        const char* name;
        const char* path;
        const char* text;
        uint32_t code;
    };
    const Case kCases[] = {
        {"null path", nullptr, "x", VERR_BAD_PARAM},
        {"null text", "/tmp/x", nullptr, VERR_BAD_PARAM},
        {"missing directory", "/nonexistent-dir-for-test/log", "x", VERR_OPEN},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        VLIBCErrorSet(VERR_NONE, nullptr, 0);
        EXPECT_EQ(VLIBCErrorLogSet(c.path, c.text), -1);
        EXPECT_EQ(VLIBCErrorCodeGet(), c.code);
        EXPECT_STREQ(VLIBCErrorFileGet(), "error_log_set");
    }
}

// Plain paths, including '/', '@' and '.', stay bare. Anything else is wrapped in single quotes,
// and a single quote inside is written as '\'' (close, escaped quote, reopen). An empty string
// becomes '' so it still counts as one argument.
TEST(ShellArg, QuotesOnlyWhatNeedsIt) {
    struct Case {
        const char* name;
        const char* in;
        const char* want;
    };
    const Case kCases[] = {
        {"plain path", "/volume1/upd@te/hda1.tgz", "/volume1/upd@te/hda1.tgz"},
        {"blank and semicolon", "/volume1/a b;rm", "'/volume1/a b;rm'"},
        {"single quote", "it's", "'it'\\''s'"},
        {"empty", "", "''"},
        {"dollar", "$HOME", "'$HOME'"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShellArg(c.in), c.want);
    }
}

}  // namespace

namespace {
// The expected log lines below begin with this module name.
static constexpr const char kModule[] = "error_test";

// VLOG writes "module:line text". VLOG_FN adds "function(line): ", and the function is TestBody,
// the body gtest builds for this test. VLOG_TAG writes "module(line): text". The slot suffix comes
// from VERR_FMT.
TEST(LogConvention, PrefixesAndSlotSuffix) {
    LogCaptureClear();
    VLIBCErrorSet(VERR_KEY_NOT_FOUND, "file_get_key_value", 12);
    // The line of the VLOG call just below. The next two calls are expected at line + 1 and line +
    // 2, so adding a line between the three calls breaks the test.
    const int line = __LINE__ + 1;
    VLOG(LOG_ERR, "VLIBCFileGetKeyValue(%s) failed" VERR_FMT, "/x", VERR_ARGS);
    VLOG_FN(LOG_DEBUG, "lookup of %s", "k");
    VLOG_TAG(LOG_INFO, "failed to open %s", "/p");
    const auto& lines = LogCaptureLines();
    ASSERT_EQ(lines.size(), 3u);
    char want[256];
    std::snprintf(want, sizeof want,
                  "error_test:%d VLIBCFileGetKeyValue(/x) failed [0x2000 file_get_key_value:12]",
                  line);
    EXPECT_EQ(lines[0].priority, LOG_ERR);
    EXPECT_EQ(lines[0].text, want);
    std::snprintf(want, sizeof want, "error_test:%d %s(%d): lookup of k", line + 1, "TestBody",
                  line + 1);
    EXPECT_EQ(lines[1].priority, LOG_DEBUG);
    EXPECT_EQ(lines[1].text, want);
    std::snprintf(want, sizeof want, "error_test(%d): failed to open /p", line + 2);
    EXPECT_EQ(lines[2].priority, LOG_INFO);
    EXPECT_EQ(lines[2].text, want);
}
}  // namespace
