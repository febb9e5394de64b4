// Pid-file utilities and the interrupt-retrying fgets and write.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "vlibc.h"

namespace {

// Each test gets its own scratch directory, and SetUp stops the test if it could not be made.
class ProcPidFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.ok());
        dir_ = scratch_.path();
    }
    // Writes a pid file with the given content; null content means no file.
    std::string PidFile(const char* content) {
        // The same path is reused, so the old file is removed first. With null content no file is
        // left, giving the missing-file case.
        const std::string path = dir_ + "/test.pid";
        ::unlink(path.c_str());
        if (content) std::ofstream(path) << content;
        return path;
    }
    ScratchDir scratch_;
    std::string dir_;
};

// A child that waits to be killed.
pid_t StartSleeper() {
    // pause returns after each handled signal, so the loop keeps the child alive until a signal
    // ends it. The caller must kill and reap it.
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (;;) ::pause();
    }
    return pid;
}

// Id of a process that has finished and been reaped.
pid_t FinishedPid() {
    // Reaped at once, so the returned id no longer names a child of this process.
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    (void)::waitpid(pid, nullptr, 0);
    return pid;
}

TEST_F(ProcPidFile, Read) {
    struct Case {
        const char* name;
        const char* content;  // null: no file
        int want;
    };
    // A number is read after leading blanks and up to the first non-digit. A file with no number
    // gives 0, while a missing file or a null path gives -1.
    const Case kCases[] = {
        {"with newline", "1234\n", 1234},
        {"without newline", "1234", 1234},
        {"leading blanks", "  77\n", 77},
        {"trailing text", "88 extra\n", 88},
        {"empty", "", 0},
        {"not a number", "abc\n", 0},
        {"missing file", nullptr, -1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VLIBCProcPidFileRead(PidFile(c.content).c_str()), c.want);
    }
    EXPECT_EQ(VLIBCProcPidFileRead(nullptr), -1);
}

TEST_F(ProcPidFile, SignalFailures) {
    // The finished id serves where a real id is needed but nothing may be signalled.
    const std::string finished = std::to_string(FinishedPid()) + "\n";
    struct Case {
        const char* name;
        const char* content;  // null: no file
        bool nullPath;
        int signo;
        uint32_t code;
    };
    // Signal 0 where a wrong id would reach other processes: a fault shows
    // as a 0 result instead of a stray signal.
    const Case kCases[] = {
        {"null path", "1\n", true, 0, VERR_BAD_PARAM},
        {"negative signal", finished.c_str(), false, -1, VERR_BAD_PARAM},
        {"empty file", "", false, SIGTERM, VERR_OPEN},
        {"missing file", nullptr, false, SIGTERM, VERR_OPEN},
        {"id 0 would be our process group", "0\n", false, 0, VERR_OPEN},
        {"id -1 would be every process", "4294967295\n", false, 0, VERR_OPEN},
        {"finished process", finished.c_str(), false, 0, VERR_SYSTEM},
    };
    // "negative signal" is refused before the pid file matters. Ids 0 and 4294967295 are refused
    // as unusable pid-file content, with VERR_OPEN like a missing file.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = PidFile(c.content);
        VLIBCErrorSet(VERR_NONE, nullptr, 0);
        // Both calls must fail on every case: the signal call with -1, its code and the file name
        // proc_signal_by_pid_file; the alive check with 0.
        EXPECT_EQ(VLIBCProcSignalByPidFile(c.nullPath ? nullptr : path.c_str(), c.signo), -1);
        EXPECT_EQ(VLIBCErrorCodeGet(), c.code);
        EXPECT_STREQ(VLIBCErrorFileGet(), "proc_signal_by_pid_file");
        EXPECT_EQ(VLIBCProcAliveByPidFile(c.nullPath ? nullptr : path.c_str()), 0);
    }
}

TEST_F(ProcPidFile, SignalsAndWatchesALiveProcess) {
    const pid_t pid = StartSleeper();
    ASSERT_GT(pid, 0);
    const std::string path = PidFile((std::to_string(pid) + "\n").c_str());
    // A running process is reported alive as 1.
    EXPECT_EQ(VLIBCProcAliveByPidFile(path.c_str()), 1);
    EXPECT_EQ(VLIBCProcSignalByPidFile(path.c_str(), SIGTERM), 0);
    int status = 0;
    // Reaped before the last check, since an unreaped child still holds its id.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    // After reaping, the id names no process, so alive is 0.
    EXPECT_EQ(VLIBCProcAliveByPidFile(path.c_str()), 0);
}

// ---------------------------------------------------------------------------
// fgets and write

void OnSignal(int) {}

// Interrupts the calling thread's next blocking call once, then runs after()
// from a helper thread. The handler is installed without SA_RESTART, so the
// kernel does not restart the call on its own.
class Interrupter {
public:
    explicit Interrupter(std::function<void()> after) {
        // sa_flags stays 0, and the previous action goes to old_ for the destructor.
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        ::sigaction(SIGUSR1, &sa, &old_);
        // pthread_kill aims at the constructing thread, so the signal lands on the one about to
        // block rather than on any thread of the process.
        const pthread_t target = ::pthread_self();
        thread_ = std::thread([target, after = std::move(after)] {
            // Both waits are timing guesses: 50 ms for the caller to block, then 50 ms after the
            // signal, so the retried call is blocking again when after() releases it.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ::pthread_kill(target, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            after();
        });
    }
    // Joining before restoring the action means the signal is never delivered without the handler;
    // SIGUSR1's default action would end the process.
    ~Interrupter() {
        thread_.join();
        ::sigaction(SIGUSR1, &old_, nullptr);
    }

private:
    struct sigaction old_ {};
    std::thread thread_;
};

TEST(ProcFgets, RetriesAnInterruptedReadAndKeepsErrno) {
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    FILE* in = ::fdopen(p[0], "r");
    ASSERT_NE(in, nullptr);
    char buf[32] = {};
    // 4321 is a marker: errno must still hold it after the call, even though the interrupted read
    // inside returns EINTR.
    errno = 4321;
    {
        // The block ends with the destructor's join, so the helper has finished before buf is
        // checked.
        Interrupter intr([fd = p[1]] { (void)!::write(fd, "line\n", 5); });
        EXPECT_EQ(VLIBCProcFgets(buf, sizeof buf, in), buf);
    }
    EXPECT_STREQ(buf, "line\n");
    EXPECT_EQ(errno, 4321);
    ::close(p[1]);
    // End of input: null as fgets, errno still untouched.
    EXPECT_EQ(VLIBCProcFgets(buf, sizeof buf, in), nullptr);
    // At end of input the result is null, as from fgets, and errno still holds the marker.
    EXPECT_EQ(errno, 4321);
    std::fclose(in);
}

TEST(ProcFgets, BadArguments) {
    char buf[8];
    struct Case {
        const char* name;
        char* buffer;
        int size;
        FILE* stream;
    };
    // A null buffer, a size of 0 or below, and a null stream each give VERR_BAD_PARAM under
    // proc_fgets.
    const Case kCases[] = {
        {"null buffer", nullptr, 8, stdin},
        {"size 0", buf, 0, stdin},
        {"negative size", buf, -1, stdin},
        {"null stream", buf, 8, nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        VLIBCErrorSet(VERR_NONE, nullptr, 0);
        EXPECT_EQ(VLIBCProcFgets(c.buffer, c.size, c.stream), nullptr);
        EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_BAD_PARAM));
        EXPECT_STREQ(VLIBCErrorFileGet(), "proc_fgets");
    }
}

TEST(ProcWrite, RetriesAnInterruptedWriteAndKeepsErrno) {
    int p[2];
    // O_NONBLOCK set by pipe2 applies to both ends. The fcntl below clears it on the write end
    // only, so the helper's reads stop once the pipe is empty.
    ASSERT_EQ(::pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
    // Fill the pipe, then block on the next byte until the helper drains it.
    char chunk[4096] = {};
    // On Linux, nonblocking writes of up to PIPE_BUF (4096) bytes are all or nothing. The
    // 4096-byte writes therefore stop once fewer than 4096 bytes are free, and the 1-byte writes
    // fill the rest.
    while (::write(p[1], chunk, sizeof chunk) > 0) {
    }
    while (::write(p[1], chunk, 1) > 0) {
    }
    // Clearing O_NONBLOCK makes the next write block on the full pipe until the interrupt and the
    // drain.
    ASSERT_EQ(::fcntl(p[1], F_SETFL, 0), 0);
    errno = 4321;
    {
        Interrupter intr([fd = p[0]] {
            char sink[4096];
            while (::read(fd, sink, sizeof sink) > 0) {
            }
        });
        // The write blocks, is interrupted by SIGUSR1, and is retried once the helper drains the
        // pipe, returning the one byte written.
        EXPECT_EQ(VLIBCProcWrite(p[1], "x", 1), 1);
    }
    EXPECT_EQ(errno, 4321);
    ::close(p[0]);
    ::close(p[1]);
}

TEST(ProcWrite, FailuresLeaveErrnoAlone) {
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    ::close(p[1]);
    errno = 4321;
    EXPECT_EQ(VLIBCProcWrite(p[0], "x", 1), -1);  // the read end: EBADF
    EXPECT_EQ(errno, 4321);
    ::close(p[0]);

    struct Case {
        const char* name;
        int fd;
        const void* data;
    };
    // A negative descriptor and null data are refused as bad parameters under proc_write.
    const Case kCases[] = {{"negative descriptor", -1, "x"}, {"null data", 1, nullptr}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        VLIBCErrorSet(VERR_NONE, nullptr, 0);
        EXPECT_EQ(VLIBCProcWrite(c.fd, c.data, 1), -1);
        EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_BAD_PARAM));
        EXPECT_STREQ(VLIBCErrorFileGet(), "proc_write");
    }
}

}  // namespace
