// Pipe streams: modes, refusals, close results and descriptor hygiene.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "vlibc.h"

namespace {

// fread returning 0 covers both end of file and error, so the loop ends when the child's side of
// the pipe is closed or when reading fails.
std::string ReadAll(FILE* fp) {
    std::string out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, n);
    return out;
}

// In read mode the letters choose which of the child's output streams reach the caller: r for
// standard output, rB for standard output and error together, rE for error alone. Whatever is not
// chosen goes to /dev/null.
TEST(ProcPopen, ReadModesRouteTheStreams) {
    struct Case {
        const char* name;
        const char* mode;
        const char* script;
        const char* want;
    };
    // Under "r", "err" is lost to /dev/null, and readlink prints the targets of descriptors 0 and
    // 2, both /dev/null.
    const Case kCases[] = {
        {"r: output only, input and error on /dev/null", "r",
         "echo out; echo err >&2; readlink /proc/$$/fd/0 /proc/$$/fd/2",
         "out\n/dev/null\n/dev/null\n"},
        {"rB: output and error", "rB", "echo out; echo err >&2; readlink /proc/$$/fd/0",
         "out\nerr\n/dev/null\n"},
        {"rE: error only, output on /dev/null", "rE",
         // Looked up in a command substitution: the shell applies a command's
         // redirections to its own descriptors while the command runs.
         "echo out; echo err >&2; a=$(readlink /proc/$$/fd/0 /proc/$$/fd/1); echo \"$a\" >&2",
         "err\n/dev/null\n/dev/null\n"},
        {"re: as r", "re", "echo out; echo err >&2", "out\n"},
        {"letters in any order", "Br", "echo out; echo err >&2", "out\nerr\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // With no argument after the script, $0 is left to the shell's default.
        FILE* fp = VLIBCProcPopen("/bin/sh", c.mode, "-c", c.script, nullptr);
        ASSERT_NE(fp, nullptr);
        EXPECT_EQ(ReadAll(fp), c.want);
        // 0 is the raw wait status of a normal exit 0.
        EXPECT_EQ(VLIBCProcPclose(fp), 0);
    }
}

// In "w" mode the caller's writes become the child's standard input, and the child's output and
// error are expected on /dev/null.
TEST(ProcPopen, WriteModeFeedsStandardInput) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string out = dir / "out";
    // The targets are read before cat runs and appended after it, so the file holds the input line
    // followed by the two targets.
    FILE* fp = VLIBCProcPopen(
        "/bin/sh", "w", "-c",
        "a=$(readlink /proc/$$/fd/1 /proc/$$/fd/2); cat > \"$1\"; echo \"$a\" >> \"$1\"", "sh",
        out.c_str(), nullptr);
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(std::fputs("hello\n", fp), 1);
    // The buffered line reaches cat only when the stream is flushed and the pipe closed. The
    // expected file shows the close does both before collecting the status.
    EXPECT_EQ(VLIBCProcPclose(fp), 0);
    EXPECT_EQ(ReadFile(out), "hello\n/dev/null\n/dev/null\n");
}

TEST(ProcPopen, PopenvTakesTheWholeVector) {
    // argv[0] is free to differ from the program path.
    const char* const argv[] = {"name-of-choice", "/proc/self/cmdline", nullptr};
    FILE* fp = VLIBCProcPopenv("/bin/cat", "r", argv);
    ASSERT_NE(fp, nullptr);
    // cat prints its own argument list, each entry ended by a NUL: 14 + 1 + 18 + 1 = 34 bytes. The
    // length argument keeps all of them, inner NULs included.
    EXPECT_EQ(ReadAll(fp), std::string("name-of-choice\0/proc/self/cmdline\0", 34));
    EXPECT_EQ(VLIBCProcPclose(fp), 0);
}

// The e letter alone decides close-on-exec on the caller's end, in either direction.
TEST(ProcPopen, CallersEndKeepsCloseOnExecOnlyWithE) {
    struct Case {
        const char* mode;
        const char* program;
        bool cloexec;
    };
    // /bin/true suffices for reading. cat is used for writing because it reads until the pipe
    // closes.
    const Case kCases[] = {
        {"r", "/bin/true", false},
        {"re", "/bin/true", true},
        {"w", "/bin/cat", false},
        {"we", "/bin/cat", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.mode);
        FILE* fp = VLIBCProcPopen(c.program, c.mode, nullptr);
        ASSERT_NE(fp, nullptr);
        const int fl = ::fcntl(::fileno(fp), F_GETFD);
        ASSERT_GE(fl, 0);
        EXPECT_EQ((fl & FD_CLOEXEC) != 0, c.cloexec);
        EXPECT_EQ(VLIBCProcPclose(fp), 0);
    }
}

TEST(ProcPopen, BadArgumentsAreRefused) {
    const char* const argv[] = {"/bin/true", nullptr};
    struct Case {
        const char* name;
        const char* path;
        const char* mode;
        bool vector;  // through VLIBCProcPopenv
    };
    // A valid mode has exactly one of r and w, plus only known letters. The fopen-style "r+", an
    // empty mode and a null mode are refused just like null paths, with VERR_BAD_PARAM under
    // proc_popen.
    const Case kCases[] = {
        {"both directions", "/bin/true", "rw", false},
        {"both directions, w first", "/bin/true", "wr", false},
        {"empty mode", "/bin/true", "", false},
        {"no direction", "/bin/true", "B", false},
        {"unknown letter", "/bin/true", "rx", false},
        {"mode of stdio's fopen", "/bin/true", "r+", false},
        {"null path", nullptr, "r", false},
        {"null mode", "/bin/true", nullptr, false},
        {"popenv rw", "/bin/true", "rw", true},
        {"popenv null path", nullptr, "r", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        VLIBCErrorSet(VERR_NONE, nullptr, 0);
        FILE* fp = c.vector ? VLIBCProcPopenv(c.path, c.mode, argv)
                            : VLIBCProcPopen(c.path, c.mode, nullptr);
        EXPECT_EQ(fp, nullptr);
        EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_BAD_PARAM));
        EXPECT_STREQ(VLIBCErrorFileGet(), "proc_popen");
    }
    VLIBCErrorSet(VERR_NONE, nullptr, 0);
    // A null argument vector is refused as well.
    EXPECT_EQ(VLIBCProcPopenv("/bin/true", "r", nullptr), nullptr);
    EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_BAD_PARAM));
}

// Statuses are returned raw, as wait encodes them. Exit n gives n * 256, so exit 3 is 768, and a
// death by SIGKILL gives the signal number itself.
TEST(ProcPclose, ReturnsTheRawWaitStatus) {
    struct Case {
        const char* name;
        const char* path;
        const char* script;
        int want;
    };
    // A program that cannot be run still yields a stream. Its child exits 127, giving 127 * 256 =
    // 32512.
    const Case kCases[] = {
        {"exit 0", "/bin/sh", "exit 0", 0},
        {"exit 1", "/bin/sh", "exit 1", 256},
        {"exit 3", "/bin/sh", "exit 3", 768},
        {"killed", "/bin/sh", "kill -9 $$", SIGKILL},
        {"missing program exits 127", "/nonexistent/program", nullptr, 127 * 256},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // For the missing program, "-c" is the only argument passed, and the program never runs.
        FILE* fp = VLIBCProcPopen(c.path, "r", "-c", c.script, nullptr);
        ASSERT_NE(fp, nullptr);
        (void)ReadAll(fp);
        // The output is drained before closing, so the child is not left blocked on a full pipe.
        EXPECT_EQ(VLIBCProcPclose(fp), c.want);
    }
}

// Once closed, the stream is no longer known, so a second close fails with VERR_NOT_CHILD_STREAM.
TEST(ProcPclose, SecondCloseAndForeignStreamsFail) {
    FILE* fp = VLIBCProcPopen("/bin/true", "r", nullptr);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(VLIBCProcPclose(fp), 0);
    VLIBCErrorSet(VERR_NONE, nullptr, 0);
    EXPECT_EQ(VLIBCProcPclose(fp), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_NOT_CHILD_STREAM));
    EXPECT_STREQ(VLIBCErrorFileGet(), "proc_popen");

    // A stream of our own is refused and left open.
    ScratchDir dir;
    // A stream opened with fopen was never made by VLIBCProcPopen.
    FILE* own = std::fopen((dir / "own").c_str(), "w");
    ASSERT_NE(own, nullptr);
    VLIBCErrorSet(VERR_NONE, nullptr, 0);
    EXPECT_EQ(VLIBCProcPclose(own), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_NOT_CHILD_STREAM));
    // fcntl succeeding shows the descriptor is still open: the refused close did not close it.
    EXPECT_GE(::fcntl(::fileno(own), F_GETFD), 0);
    EXPECT_EQ(std::fclose(own), 0);

    VLIBCErrorSet(VERR_NONE, nullptr, 0);
    // A null stream is a bad parameter, not an unknown stream.
    EXPECT_EQ(VLIBCProcPclose(nullptr), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_BAD_PARAM));
}

// Each stream returns its own child's status whatever the order of closing: b gives 512, c 768 and
// a 256.
TEST(ProcPclose, ClosesStreamsInAnyOrder) {
    FILE* a = VLIBCProcPopen("/bin/sh", "r", "-c", "exit 1", nullptr);
    FILE* b = VLIBCProcPopen("/bin/sh", "r", "-c", "exit 2", nullptr);
    FILE* c = VLIBCProcPopen("/bin/sh", "r", "-c", "exit 3", nullptr);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(VLIBCProcPclose(b), 2 * 256);
    EXPECT_EQ(VLIBCProcPclose(c), 3 * 256);
    EXPECT_EQ(VLIBCProcPclose(a), 1 * 256);
}

// Empty handler; only its address is compared.
void OnPipeChild(int) {}

// An ignored SIGCHLD (or SA_NOCLDWAIT) inherited from the caller must not let
// the kernel reap a pipe child before the close asks for its status; the
// caller's action is back once the last pipe is closed.
TEST(ProcPclose, ExitStatusKeptWhenChildExitsAreIgnored) {
    struct Case {
        const char* name;
        void (*handler)(int);
        int flags;
    };
    const Case kCases[] = {
        {"ignored", SIG_IGN, 0},
        {"no-wait flag", SIG_DFL, SA_NOCLDWAIT},
        {"handler with no-wait flag", OnPipeChild, SA_NOCLDWAIT | SA_RESTART},
    };
    // There is no fixture here, so the caller's action is saved and put back after the loop.
    struct sigaction old {};
    ASSERT_EQ(::sigaction(SIGCHLD, nullptr, &old), 0);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        struct sigaction set {};
        set.sa_handler = c.handler;
        set.sa_flags = c.flags;
        ASSERT_EQ(::sigaction(SIGCHLD, &set, nullptr), 0);
        FILE* a = VLIBCProcPopen("/bin/sh", "r", "-c", "exit 5", nullptr);
        FILE* b = VLIBCProcPopen("/bin/sh", "r", "-c", "exit 1", nullptr);
        ASSERT_TRUE(a && b);
        (void)ReadAll(a);
        (void)ReadAll(b);
        ::usleep(50 * 1000);  // both have exited: an ignored action would have reaped them
        // Status 5 * 256 proves child a was not reaped automatically during the sleep.
        EXPECT_EQ(VLIBCProcPclose(a), 5 * 256);
        struct sigaction now {};
        ASSERT_EQ(::sigaction(SIGCHLD, nullptr, &now), 0);
        // While b is still open, the handler must be SIG_DFL when the case installed SIG_IGN or
        // SIG_DFL, and the case's own handler otherwise. Only the handler is compared at this
        // point.
        EXPECT_EQ(now.sa_handler,
                  SIG_DFL == c.handler || c.handler == SIG_IGN ? SIG_DFL : c.handler)
            << "kept while a pipe is open";
        // Closing the last pipe still gets b's status, 256.
        EXPECT_EQ(VLIBCProcPclose(b), 1 * 256);
        ASSERT_EQ(::sigaction(SIGCHLD, nullptr, &now), 0);
        // After the last close, the handler and both flags must be back to exactly what the case
        // set.
        EXPECT_EQ(now.sa_handler, c.handler);
        EXPECT_EQ(now.sa_flags & (SA_NOCLDWAIT | SA_RESTART), c.flags);
    }
    ::sigaction(SIGCHLD, &old, nullptr);
}

// waitpid(-1) reaps any child, here the pipe's, before the close asks for its status. The close is
// expected to return 0 rather than fail.
TEST(ProcPclose, ChildReapedElsewhereGivesZero) {
    FILE* fp = VLIBCProcPopen("/bin/sh", "r", "-c", "exit 5", nullptr);
    ASSERT_NE(fp, nullptr);
    (void)ReadAll(fp);
    int status = 0;
    ASSERT_GT(::waitpid(-1, &status, 0), 0);
    EXPECT_EQ(VLIBCProcPclose(fp), 0);
}

// Descriptors of this process that a child would inherit.
std::set<int> InheritableFds() {
    // Collected from /proc/self/fd, skipping "." and "..", the listing's own descriptor, and any
    // descriptor with FD_CLOEXEC set.
    std::set<int> fds;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return fds;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const int fd = std::atoi(e->d_name);
        if (fd == ::dirfd(d)) continue;
        const int fl = ::fcntl(fd, F_GETFD);
        if (fl >= 0 && !(fl & FD_CLOEXEC)) fds.insert(fd);
    }
    ::closedir(d);
    return fds;
}

TEST(ProcPopen, NoDescriptorLeaksIntoChildren) {
    // Two open pipes whose caller ends are inheritable by design.
    FILE* w = VLIBCProcPopen("/bin/cat", "w", nullptr);
    FILE* r = VLIBCProcPopen("/bin/cat", "r", nullptr);  // stdin is /dev/null: ends at once
    ASSERT_TRUE(w && r);
    // The caller ends of w and r were opened without e, so they must be inheritable in this
    // process.
    std::set<int> inherited = InheritableFds();
    ASSERT_EQ(inherited.count(::fileno(w)), 1u);
    ASSERT_EQ(inherited.count(::fileno(r)), 1u);
    // Removing them means the expectation below requires that ls does not get them.
    inherited.erase(::fileno(w));
    inherited.erase(::fileno(r));
    // Descriptors 0..2 are counted as handed down whether or not this process has them open, since
    // the child gets its own stdio there.
    for (int fd = 0; fd <= 2; ++fd) inherited.insert(fd);

    // ls lists its own /proc/self/fd.
    FILE* ls = VLIBCProcPopen("/bin/ls", "r", "/proc/self/fd", nullptr);
    ASSERT_NE(ls, nullptr);
    std::string listing = ReadAll(ls);
    EXPECT_EQ(VLIBCProcPclose(ls), 0);
    std::set<int> seen;
    std::istringstream lines(listing);
    // ls writes one name per line when its output is not a terminal, and atoi turns each into a
    // descriptor number.
    for (std::string line; std::getline(lines, line);) seen.insert(std::atoi(line.c_str()));
    // Besides what this process hands down anyway: ls's own directory only.
    EXPECT_EQ(seen.size(), inherited.size() + 1) << listing;
    // Every expected descriptor must appear, and the size check above leaves room for exactly one
    // more.
    for (int fd : inherited) EXPECT_EQ(seen.count(fd), 1u) << fd;

    // cat on r saw end of input at once and exited, so the close collects status 0.
    EXPECT_EQ(VLIBCProcPclose(r), 0);
    EXPECT_EQ(VLIBCProcPclose(w), 0);
}

TEST(ProcPopen, WriterSeesEndOfInputWhileAnotherPipeIsOpen) {
    // If the second child kept the first pipe's write end, cat would never
    // see the end of its input and the close would hang.
    ScratchDir dir;
    const std::string out = dir / "out";
    // $1 names the out file; cat copies standard input to it until end of input.
    FILE* w = VLIBCProcPopen("/bin/sh", "w", "-c", "cat > \"$1\"", "sh", out.c_str(), nullptr);
    ASSERT_NE(w, nullptr);
    // A second writer is kept open while w is closed, and its child must not hold w's write end.
    FILE* hold = VLIBCProcPopen("/bin/cat", "w", nullptr);
    ASSERT_NE(hold, nullptr);
    ASSERT_EQ(std::fputs("data\n", w), 1);
    // The close waits for the child, which ends only when cat sees end of input.
    EXPECT_EQ(VLIBCProcPclose(w), 0);
    EXPECT_EQ(ReadFile(out), "data\n");
    EXPECT_EQ(VLIBCProcPclose(hold), 0);
}

// Four threads each open and close 15 streams. Every shell echoes its thread index and exits with
// it, so thread t must read "t\n" and get status t * 256 from its own stream.
TEST(ProcPopen, ThreadsShareTheRegistry) {
    std::vector<std::thread> threads;
    std::vector<int> bad(4, 0);
    for (int t = 0; t < 4; ++t) {
        // bad[t] is written only by thread t, so the counters need no lock; they are read only
        // after every join.
        threads.emplace_back([t, &bad] {
            const std::string id = std::to_string(t);
            for (int i = 0; i < 15; ++i) {
                FILE* fp =
                    VLIBCProcPopen("/bin/sh", "r", "-c", "echo $0; exit $0", id.c_str(), nullptr);
                if (!fp) {
                    ++bad[t];
                    continue;
                }
                const std::string out = ReadAll(fp);
                // A wrong output or status is counted without stopping the loop.
                if (out != id + "\n" || VLIBCProcPclose(fp) != t * 256) ++bad[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
}

TEST(ProcPopen, ForkedChildCanUseTheRegistryWhileAnotherThreadHoldsIt) {
    // A stream is closed under the registry lock. Closing a writer whose
    // program does not read blocks in the final flush, so the closing thread
    // holds the lock while this one forks. Without the fork handler the
    // child would spin for ever on its copy of the lock; the alarm turns
    // that into a failure.
    struct sigaction ign {};
    struct sigaction old {};
    ign.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ign, &old), 0);
    std::atomic<bool> closing{false};
    std::thread holder([&closing] {
        FILE* fp = VLIBCProcPopen("/bin/sh", "w", "-c", "sleep 0.4", nullptr);
        if (!fp) return;
        // The 256 KiB buffer exceeds the 128 KiB written, so fwrite keeps all of it and every byte
        // is written during the close. Being static keeps the buffer alive until then.
        static char buffer[1 << 18];
        std::setvbuf(fp, buffer, _IOFBF, sizeof buffer);
        // 128 KiB is more than a Linux pipe holds by default, so the flush in the close blocks
        // until the reader is gone.
        static const char data[1 << 17] = {};
        (void)std::fwrite(data, 1, sizeof data, fp);  // stays in the buffer
        // Set just before the close, so the main thread forks while the close is in progress.
        closing = true;
        (void)VLIBCProcPclose(fp);
    });
    while (!closing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // 50 ms more lets the holder reach the blocking flush, and so hold the registry lock, before
    // the fork.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(5);
        // The forked child must get through a whole open and close. If it hung on the lock,
        // alarm(5) would end it by SIGALRM under the default action, and the status would show it.
        FILE* fp = VLIBCProcPopen("/bin/true", "r", nullptr);
        ::_exit(fp && VLIBCProcPclose(fp) == 0 ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Joined after the child finishes; the holder's close ends once the flush fails.
    holder.join();
    ::sigaction(SIGPIPE, &old, nullptr);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// The p letter, in either position, runs the program as its file's owner; plain r runs it as root.
TEST(ProcPopen, ModePRunsAsTheProgramOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const passwd* pw = ::getpwuid(65534);
    if (!pw) GTEST_SKIP() << "no nobody account";
    ScratchDir dir;
    const std::string id = dir / "id";
    // A copy of id in the scratch directory, owned by 65534 below. The directory is opened to
    // others so that uid can reach it.
    ASSERT_EQ(std::system(("cp /usr/bin/id " + ShellArg(id)).c_str()), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(id.c_str(), 65534, pw->pw_gid), 0);
    ASSERT_EQ(::chmod(id.c_str(), 0755), 0);

    struct Case {
        const char* mode;
        const char* want;
    };
    // id -u prints the effective uid: 65534 under p, and 0 for root.
    const Case kCases[] = {{"rp", "65534\n"}, {"pr", "65534\n"}, {"r", "0\n"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.mode);
        FILE* fp = VLIBCProcPopen(id.c_str(), c.mode, "-u", nullptr);
        ASSERT_NE(fp, nullptr);
        EXPECT_EQ(ReadAll(fp), c.want);
        EXPECT_EQ(VLIBCProcPclose(fp), 0);
    }

    // An owner without an account: the program never runs.
    if (!::getpwuid(4242)) {
        ASSERT_EQ(::chown(id.c_str(), 4242, 4242), 0);
        // The stream still opens for an owner with no account. Nothing is written to it, and the
        // child exits 127, giving status 32512.
        FILE* fp = VLIBCProcPopen(id.c_str(), "rp", "-u", nullptr);
        ASSERT_NE(fp, nullptr);
        EXPECT_EQ(ReadAll(fp), "");
        EXPECT_EQ(VLIBCProcPclose(fp), 127 * 256);
    }
}

}  // namespace
