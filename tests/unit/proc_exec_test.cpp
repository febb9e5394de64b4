// Run and fork operations: exit codes, run flags, detached children, the
// child-exit action and the credential drop.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "vlibc.h"

extern char** environ;

namespace {

constexpr uid_t kNobody = 65534;

// Exit code of fn run in a forked copy of the test; -1 when it was killed.
int RunInChild(const std::function<int()>& fn) {
    // The forked copy hands fn's result back through _exit, so whatever fn changes in that copy
    // (descriptors, environment, cwd, nice value) never reaches the test process. _exit also skips
    // atexit handlers and stdio flushing, so buffers copied from the parent are not written twice.
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(fn());
    int status = 0;
    // -2 marks a failed fork or wait and -1 a death by signal, so neither can be mistaken for an
    // exit code in 0..255 that a case expects.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Decodes the status the same way as RunInChild, for a child made by other means such as
// VLIBCProcFork: the exit code, -1 when killed, -2 when waitpid fails.
int WaitExit(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// readlink writes no terminator, so the returned length n builds the string. An unreadable link
// gives an empty string, which never equals an expected target.
std::string LinkOf(const char* path) {
    char buf[256];
    const ssize_t n = ::readlink(path, buf, sizeof buf - 1);
    return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
}

// Descriptors above 2 open in this process, not counting the one that lists them.
int OpenFdsAbove2() {
    // The stream's own descriptor shows up in the listing and is skipped through dirfd. "." and
    // ".." are skipped by their first character, and atoi would have read them as 0 anyway.
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return -1;
    int count = 0;
    while (const dirent* e = ::readdir(d)) {
        const int fd = std::atoi(e->d_name);
        if (e->d_name[0] != '.' && fd > 2 && fd != ::dirfd(d)) ++count;
    }
    ::closedir(d);
    return count;
}

// Effective uid 0 is what the privileged cases need: lowering a raised nice value, and giving
// copied programs another owner with chown.
bool IsRoot() { return ::geteuid() == 0; }

// ---------------------------------------------------------------------------
// Exit codes

TEST(ProcExec, ExitCodes) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    // Written by ofstream, the script gets no execute permission, so exec of it fails even though
    // it starts with a valid interpreter line.
    const std::string plain = dir / "not-executable";
    std::ofstream(plain) << "#!/bin/sh\nexit 0\n";

    // Up to four arguments, passed positionally to VLIBCProcExec; slots left out of an initializer
    // are null.
    struct Case {
        const char* name;
        const char* path;
        const char* args[4];
        int want;
    };
    // Every exec failure here is expected as 255: a missing file, no execute permission, and a
    // bare name not searched along PATH. That is the same value as a program that exits 255. In
    // "four arguments in order", sh -c takes x as $0 and y as $1, so the script compares "x:y"
    // with x:y and exits 0.
    const Case kCases[] = {
        {"success", "/bin/true", {}, 0},
        {"exit 3", "/bin/sh", {"-c", "exit 3"}, 3},
        {"exit 255", "/bin/sh", {"-c", "exit 255"}, 255},
        {"four arguments in order", "/bin/sh", {"-c", "test \"$0:$1\" = x:y", "x", "y"}, 0},
        {"first null ends the list", "/bin/sh", {"-c", "exit $#", nullptr, "z"}, 0},
        {"missing program", "/nonexistent/program", {}, 255},
        {"not executable", plain.c_str(), {}, 255},
        {"no search along PATH", "true", {}, 255},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // All four slots are passed even when null; the cases expect the list to end at the first
        // null.
        EXPECT_EQ(VLIBCProcExec(c.path, c.args[0], c.args[1], c.args[2], c.args[3]), c.want);
    }
}

TEST(ProcExec, ArgumentZeroIsThePathAndExeclTakesManyArguments) {
    // The 0 after the path is the flags argument, so this call runs with no run flags. $0 is
    // expected to equal the path passed.
    EXPECT_EQ(VLIBCProcExecl("/bin/sh", 0, "-c", "test \"$0\" = /bin/sh", nullptr), 0);
    // With "sh" taken as $0, the six arguments after it make $# equal 6, which the shell returns
    // as its exit code.
    EXPECT_EQ(
        VLIBCProcExecl("/bin/sh", 0, "-c", "exit $#", "sh", "1", "2", "3", "4", "5", "6", nullptr),
        6);
}

TEST(ProcExec, SignalDeathIsAChildError) {
    // The error state is cleared first, so the code and file name read after the call can only
    // come from it.
    VLIBCErrorSet(VERR_NONE, nullptr, 0);
    // In sh -c, $$ is the shell itself, so the shell dies by SIGKILL. The call returns -1 instead
    // of an exit code and reports VERR_CHILD, under the name proc_execl although the call made is
    // VLIBCProcExec.
    EXPECT_EQ(VLIBCProcExec("/bin/sh", "-c", "kill -9 $$"), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_CHILD));
    EXPECT_STREQ(VLIBCErrorFileGet(), "proc_execl");
}

TEST(ProcExec, NullPathIsRefused) {
    VLIBCErrorSet(VERR_NONE, nullptr, 0);
    // Flags 0 and an argument list that ends at once; only the null path makes the call invalid.
    EXPECT_EQ(VLIBCProcExecl(nullptr, 0, nullptr), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_BAD_PARAM));
}

// VLIBCProcExec takes no flags argument. The check expects its child to start in /, without the
// test's extra variable, with PATH unchanged, with stdin and stderr on /dev/null, and in a session
// of its own.
TEST(ProcExec, DefaultFlagsGiveAQuietRootedChild) {
    // Set in the test process so that any child keeping the full environment would see it.
    ASSERT_EQ(::setenv("VPROC_TEST_SECRET", "1", 1), 0);
    // The read splits /proc/$$/stat into fields, making sid the sixth, the session id; it equals
    // $$ only when the shell leads its own session. Standard output is not checked.
    const std::string check =
        std::string("test \"$(pwd)\" = / && test -z \"$VPROC_TEST_SECRET\" && ") +
        "test \"$PATH\" = '" + std::getenv("PATH") + "' && " +
        "test \"$(readlink /proc/$$/fd/0)\" = /dev/null && " +
        "test \"$(readlink /proc/$$/fd/2)\" = /dev/null && " +
        "read -r pid comm state ppid pgrp sid rest < /proc/$$/stat && test \"$sid\" = $$";
    EXPECT_EQ(VLIBCProcExec("/bin/sh", "-c", check.c_str()), 0);
    // The same check with no flags fails: it can tell the difference.
    EXPECT_NE(VLIBCProcExecl("/bin/sh", 0, "-c", check.c_str(), nullptr), 0);
    ::unsetenv("VPROC_TEST_SECRET");
}

// ---------------------------------------------------------------------------
// Child-exit action

class ProcExecSigchld : public ::testing::Test {
protected:
    // Every test of this fixture ends with the default action installed, whatever action was in
    // place before it, so an ignored or handled SIGCHLD from a case does not leak into later
    // tests.
    void TearDown() override {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(SIGCHLD, &dfl, nullptr);
    }
};

// The body is empty; only the handler's address matters, to check that the exact handler is put
// back.
void OnChild(int) {}

TEST_F(ProcExecSigchld, ExitStatusIsKeptAndTheActionRestored) {
    struct Case {
        const char* name;
        void (*handler)(int);
        int flags;
    };
    // SIG_IGN and SA_NOCLDWAIT each let the kernel reap exited children on its own, after which
    // waitpid finds no status. The plain handler is the case where reaping is left to the waiter.
    const Case kCases[] = {
        {"ignored", SIG_IGN, 0},
        {"no-wait flag", SIG_DFL, SA_NOCLDWAIT},
        {"handler with no-wait flag", OnChild, SA_NOCLDWAIT | SA_RESTART},
        {"plain handler", OnChild, SA_RESTART},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        struct sigaction set {};
        set.sa_handler = c.handler;
        set.sa_flags = c.flags;
        ASSERT_EQ(::sigaction(SIGCHLD, &set, nullptr), 0);
        // Exit 3 can only come back if the child was waited for before an automatic reap could
        // discard its status.
        EXPECT_EQ(VLIBCProcExec("/bin/sh", "-c", "exit 3"), 3);
        // The shell runner keeps the status the same way.
        EXPECT_EQ(VLIBCProcSystem("exit 7"), 7);
        // Read back after both runners: the handler and the two flags must equal what the case
        // set, showing each call restored the action it changed.
        struct sigaction now {};
        ASSERT_EQ(::sigaction(SIGCHLD, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, c.handler);
        // Only the two flags the cases set are compared, since the system may report other bits in
        // sa_flags.
        EXPECT_EQ(now.sa_flags & (SA_NOCLDWAIT | SA_RESTART), c.flags);
    }
}

// ---------------------------------------------------------------------------
// Run flags, observed from inside the child of VLIBCProcFork

struct FlagCase {
    const char* name;
    // One VPROC_* run flag, passed alone to VLIBCProcFork.
    int flag;
    // Such a case is skipped unless the effective uid is 0.
    bool needsRoot;
    std::function<bool()> effectSeen;  // runs in the child
};

// The test's own process may already look like a flag's effect (stdin on
// /dev/null, cwd /...), so a forked copy first makes every effect absent and
// only then calls VLIBCProcFork.
int ForkAndCheck(int flags, const std::string& dir, const std::function<bool()>& effectSeen) {
    return RunInChild([&] {
        ::close_range(3, ~0U, 0);
        int p[2];
        // close_range has freed every descriptor from 3 up, so the pipe gets the lowest ones.
        // After both ends are duplicated onto 0, 1 and 2 and then closed, only 0..2 are open, and
        // dup(0) must return 3.
        if (::pipe(p) != 0) return 90;
        ::dup2(p[0], 0);
        ::dup2(p[1], 1);
        ::dup2(p[1], 2);
        ::close(p[0]);
        ::close(p[1]);
        if (::dup(0) != 3) return 91;  // the one descriptor above 2, without close-on-exec
        if (::setenv("VPROC_TEST_SECRET", "1", 1) != 0) return 92;
        if (::chdir(dir.c_str()) != 0) return 93;
        // Raising nice to 5 is allowed without privilege, but lowering it back to 0 in the child
        // needs privilege, which is why that case requires root.
        if (::setpriority(PRIO_PROCESS, 0, 5) != 0) return 94;
        const pid_t pid = VLIBCProcFork(flags);
        // The grandchild exits 0 when the effect is present and 1 when not. Codes 90..95 are kept
        // for setup steps that fail, so no setup failure can pass as either answer.
        if (pid == 0) ::_exit(effectSeen() ? 0 : 1);
        if (pid < 0) return 95;
        // The grandchild's exit code becomes the forked copy's, and RunInChild hands it to the
        // test.
        return WaitExit(pid);
    });
}

TEST(ProcFork, EachRunFlagHasItsEffect) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    // getenv may return null, and a std::string cannot be built from null, so an unset PATH
    // becomes the empty string.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Each case runs twice: with its flag it must exit 0, and with flags 0 it must exit 1. This
    // proves the check tells the flag's effect apart from the state ForkAndCheck prepared.
    const FlagCase kCases[] = {
        {"stdio on /dev/null", VPROC_STDIO_NULL, false,
         [] {
             // Before the call stdio was a pipe, so each /dev/null seen here comes from the flag.
             return LinkOf("/proc/self/fd/0") == "/dev/null" &&
                    LinkOf("/proc/self/fd/1") == "/dev/null" &&
                    LinkOf("/proc/self/fd/2") == "/dev/null" &&
                    OpenFdsAbove2() == 1;  // the spare one only: /dev/null's own is closed
         }},
        {"descriptors above 2 closed", VPROC_CLOSE_FDS, false, [] { return OpenFdsAbove2() == 0; }},
        {"only PATH left", VPROC_PATH_ONLY_ENV, false,
         [path] {
             // environ must hold exactly one entry, "PATH=" followed by the test process's PATH,
             // and the variable ForkAndCheck set must be gone.
             return environ && environ[0] && environ[1] == nullptr &&
                    std::string(environ[0]) == "PATH=" + path &&
                    ::getenv("VPROC_TEST_SECRET") == nullptr;
         }},
        {"cwd is /", VPROC_CHDIR_ROOT, false,
         [] {
             char buf[256];
             // ForkAndCheck moved into the scratch directory, so a cwd of / can only come from the
             // flag.
             return ::getcwd(buf, sizeof buf) && std::string(buf) == "/";
         }},
        {"own session", VPROC_SETSID, false, [] { return ::getsid(0) == ::getpid(); }},
        {"nice back to 0", VPROC_RESET_PRIORITY, true,
         [] {
             // getpriority may return -1 as a valid value, so errno is cleared before and checked
             // after to tell a failure from a result. The copy raised nice to 5, so 0 shows the
             // reset.
             errno = 0;
             return ::getpriority(PRIO_PROCESS, 0) == 0 && errno == 0;
         }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Skipped cases pass silently rather than report a skip.
        if (c.needsRoot && !IsRoot()) continue;
        EXPECT_EQ(ForkAndCheck(c.flag, dir.path(), c.effectSeen), 0) << "with the flag";
        EXPECT_EQ(ForkAndCheck(0, dir.path(), c.effectSeen), 1) << "without the flag";
    }
}

// stdio is pointed at a pipe first, so /dev/null seen in the child can only come from
// VLIBCProcForkCloseIO.
TEST(ProcFork, ChildOfForkCloseIOHasNullStdio) {
    const int got = RunInChild([] {
        int p[2];
        if (::pipe(p) != 0) return 90;
        ::dup2(p[0], 0);
        ::dup2(p[1], 1);
        ::dup2(p[1], 2);
        const pid_t pid = VLIBCProcForkCloseIO();
        if (pid == 0) {
            ::_exit(LinkOf("/proc/self/fd/0") == "/dev/null" &&
                            LinkOf("/proc/self/fd/1") == "/dev/null" &&
                            LinkOf("/proc/self/fd/2") == "/dev/null"
                        ? 0
                        : 1);
        }
        // 95 marks a failed fork, apart from the child's 0 or 1.
        return pid < 0 ? 95 : WaitExit(pid);
    });
    EXPECT_EQ(got, 0);
}

// Reads exactly len bytes, waiting up to timeoutMs before each read. A timeout, poll error, read
// error or end of input returns false, so a silent child fails the test instead of hanging it.
// Each wait is timed separately, so the total can exceed timeoutMs.
bool ReadFull(int fd, void* buf, size_t len, int timeoutMs) {
    auto* p = static_cast<char*>(buf);
    while (len > 0) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, timeoutMs) != 1) return false;
        const ssize_t n = ::read(fd, p, len);
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

TEST(ProcFork, DetachReturnsOneWhileTheReparentedChildRuns) {
    int go[2], report[2];
    // Close-on-exec matters only at exec. The detached child never execs, so it still holds both
    // pipes through fork.
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    // The caller is expected to get 1 here, while the process that goes on to run the block below
    // gets 0.
    const pid_t pid = VLIBCProcFork(VPROC_DETACH);
    if (pid == 0) {
        // The real child: wait until the caller has its answer, then report.
        char c;
        // Blocking here until the caller writes ensures the ids are sent only after the caller has
        // its return value.
        if (::read(go[0], &c, 1) != 1) ::_exit(1);
        // Both ids go out in one write of 2 * sizeof(pid_t) bytes, which ReadFull collects below.
        const pid_t ids[2] = {::getpid(), ::getppid()};
        (void)!::write(report[1], ids, sizeof ids);
        ::_exit(0);
    }
    ::close(go[0]);
    ::close(report[1]);
    EXPECT_EQ(pid, 1);
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    pid_t ids[2] = {0, 0};
    ASSERT_TRUE(ReadFull(report[0], ids, sizeof ids, 5000));
    // The reporting process's parent is not the test process, so it was reparented.
    EXPECT_NE(ids[1], ::getpid());
    // errno is cleared first, so ECHILD must come from this call. WNOHANG keeps the call from
    // blocking, and ECHILD shows the pid is no child of this process to be waited for.
    errno = 0;
    EXPECT_EQ(::waitpid(ids[0], nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    ::close(go[1]);
    ::close(report[0]);
}

TEST(ProcExec, DetachedProgramOutlivesTheCall) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    // A read from the fifo blocks until a writer opens it and writes, so the shell keeps running
    // after the call returns.
    const std::string fifo = dir / "fifo", out = dir / "out";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The program blocks on the fifo, so a call that waited for it would hang.
    ASSERT_EQ(
        VLIBCProcExecl("/bin/sh", VPROC_DETACH | VPROC_STDIO_NULL, "-c",
                       "read x < \"$1\"; echo \"$x $PPID\" > \"$2.tmp\"; mv \"$2.tmp\" \"$2\"",
                       "sh", fifo.c_str(), out.c_str(), nullptr),
        0);
    // One deadline, 5 seconds from here, covers both waits below.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int fd = -1;
    while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
        // A nonblocking write-only open of a fifo fails while nobody has it open for reading. This
        // loop therefore retries every 5 ms until the shell's redirection has opened it.
        fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(fd, 0) << "the detached program never opened the fifo";
    // "go\n" gives read a whole line, so the shell goes on to write the out file.
    ASSERT_EQ(::write(fd, "go\n", 3), 3);
    ::close(fd);
    std::string got;
    while (got.empty() && std::chrono::steady_clock::now() < deadline) {
        // The shell writes to a .tmp name and then renames it, so the out file appears with its
        // whole content and a partial read cannot end the loop early.
        got = ReadFile(out);
        if (got.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // rfind at position 0 tests for the "go " prefix; the number after it is the shell's $PPID.
    ASSERT_EQ(got.rfind("go ", 0), 0u) << got;
    // The shell's parent was not the test process.
    EXPECT_NE(std::atoi(got.c_str() + 3), ::getpid());
}

// ---------------------------------------------------------------------------
// Credential drop

// A copy of a program owned by owner, in a directory anyone may enter.
std::string CopyOwnedBy(const ScratchDir& dir, const char* program, uid_t owner, gid_t group) {
    // The copy keeps the program's file name. program must contain a '/', since strrchr's result
    // is used without a check.
    const std::string copy = dir / (std::string(std::strrchr(program, '/') + 1));
    // ShellArg quotes each path for the shell. Any failing step returns the empty string, which
    // the callers assert against.
    if (std::system(("cp " + ShellArg(program) + " " + ShellArg(copy)).c_str()) != 0) return "";
    // The directory gets 0755 so another uid can reach the copy. chown needs privilege, so both
    // callers skip unless root.
    if (::chmod(dir.path().c_str(), 0755) != 0 || ::chown(copy.c_str(), owner, group) != 0 ||
        ::chmod(copy.c_str(), 0755) != 0)
        return "";
    return copy;
}

TEST(ProcExec, DropCredentialsRunsAsTheProgramOwner) {
    if (!IsRoot()) GTEST_SKIP() << "needs root";
    // 65534 must have an account, since the expected group is that account's pw_gid.
    const passwd* pw = ::getpwuid(kNobody);
    if (!pw) GTEST_SKIP() << "no nobody account";
    const gid_t group = pw->pw_gid;
    ScratchDir dir;
    const std::string sh = CopyOwnedBy(dir, "/bin/sh", kNobody, group);
    ASSERT_FALSE(sh.empty());
    // The case pattern pads the id -G list with spaces, so ' 0 ' matches group 0 only as a whole
    // entry: " 0 65534 " matches, " 100 " does not.
    const std::string check = "test \"$(id -u):$(id -g)\" = " + std::to_string(kNobody) + ":" +
                              std::to_string(group) +
                              " && case \" $(id -G) \" in *' 0 '*) exit 1;; esac";
    // With the flag, the shell must run as the file's owner, with its account's group and without
    // group 0.
    EXPECT_EQ(VLIBCProcExecl(sh.c_str(), VPROC_DROP_CREDENTIALS, "-c", check.c_str(), nullptr), 0);
    // Without the flag the shell runs as root, so test fails and the && ends the script with
    // test's status, 1.
    EXPECT_EQ(VLIBCProcExecl(sh.c_str(), 0, "-c", check.c_str(), nullptr), 1);
}

// An owner uid with no account gives no group to switch to. The call is expected to return 255
// without running the program.
TEST(ProcExec, DropCredentialsRefusesAnOwnerWithoutAccount) {
    if (!IsRoot()) GTEST_SKIP() << "needs root";
    constexpr uid_t kStranger = 4242;
    if (::getpwuid(kStranger)) GTEST_SKIP() << "uid 4242 has an account here";
    ScratchDir dir;
    const std::string sh = CopyOwnedBy(dir, "/bin/sh", kStranger, kStranger);
    ASSERT_FALSE(sh.empty());
    const std::string marker = dir / "ran";
    EXPECT_EQ(VLIBCProcExecl(sh.c_str(), VPROC_DROP_CREDENTIALS, "-c", "touch \"$1\"", "sh",
                             marker.c_str(), nullptr),
              255);
    // The marker is absent, so the script never ran under any identity.
    EXPECT_NE(::access(marker.c_str(), F_OK), 0);
}

}  // namespace
