// The atomic file replacement: what the new file looks like, and what a
// failure at each step leaves behind. Faults are injected in a forked child.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fault_inject.h"
#include "file_test_util.h"
#include "vlibc.h"

namespace {

// Exit codes the forked child uses for outcomes that are not a failure step: kExitSkip when faults
// could not be installed, kExitReplaced when the replacement succeeded although a failure was
// expected.
constexpr int kExitSkip = 250;
constexpr int kExitReplaced = 200;
// Owner and group id for the ownership case, which runs only as root.
constexpr uid_t kNobody = 65534;

// Writer callback: ctx is the std::string to write. It returns VLIBCFileWriteAll's result, so a
// short or failed write ends the replacement at the write step.
bool WriteText(int fd, void* ctx) {
    const auto* text = static_cast<const std::string*>(ctx);
    return VLIBCFileWriteAll(fd, text->data(), text->size());
}

// A writer that fails on its own sets errno but records nothing in the error slot, which is why
// its case expects VERR_NONE and checks no errno.
bool RefuseToWrite(int, void*) {
    errno = EIO;
    return false;
}

// Runs fn in a forked child: its exit code, -1 when it did not exit.
int InChild(const std::function<int()>& fn) {
    // Faults are installed only in the child, so the parent test process keeps working system
    // calls.
    const pid_t pid = ::fork();
    // _exit skips atexit handlers and stdio flushing, so the child does not run the parent's test
    // teardown.
    if (pid == 0) ::_exit(fn());
    int status = 0;
    // A fork failure, a wait error or death by a signal all read as -1.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    // lstat reports a link at the path as a link, not as its target. A missing path gives 0, which
    // never equals a regular-file mode.
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Each case sets a umask around the call. With no mode given, the file keeps the temporary's 0600.
// An explicit mode is applied exactly even under umask 077, and createMode is used at creation and
// then left alone.
TEST(FileReplaceAtomic, NewFileHasTheContentOwnerAndMode) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "target";
    const std::string text = "new content\n";
    struct Case {
        const char* name;
        VFileReplaceOptions opts;
        mode_t umask;
        mode_t wantMode;
        uid_t wantUid;
    };
    VFileReplaceOptions exact;
    exact.mode = 0644;
    VFileReplaceOptions created;
    created.createMode = 0400;
    // chown clears set-id bits: the mode must come after it.
    VFileReplaceOptions owned;
    owned.mode = 04755;
    owned.uid = kNobody;
    owned.gid = kNobody;
    const Case kCases[] = {
        {"temporary file's mode", VFileReplaceOptions{}, 022, 0600, 0},
        {"exact mode whatever the umask", exact, 077, 0644, 0},
        {"mode given at creation, never changed", created, 022, 0400, 0},
        {"owner, group and a set-id mode", owned, 022, 04755, kNobody},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Giving the file to another id needs root, so other users skip that case.
        if (c.wantUid != 0 && ::geteuid() != 0) continue;
        WriteFile(path, "old\n");
        // The umask is process-wide, so it is restored right after the call for the later cases.
        const mode_t oldMask = ::umask(c.umask);
        const int rc = VLIBCFileReplaceAtomic(path.c_str(), c.opts, WriteText,
                                              const_cast<std::string*>(&text), nullptr);
        ::umask(oldMask);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(ReadFile(path), text);
        EXPECT_EQ(ModeOf(path), S_IFREG | c.wantMode);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.wantUid);
        EXPECT_EQ(st.st_gid, c.wantUid);
        // Only the target is left, so the temporary was renamed and not copied.
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"target"});
    }
}

// The link itself is replaced by a regular file, and its target keeps the old content. A path that
// does not exist yet is simply created.
TEST(FileReplaceAtomic, ReplacesALinkAtTheTargetAndMakesAMissingFile) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string other = dir / "other";
    const std::string link = dir / "link";
    WriteFile(other, "untouched\n");
    ASSERT_EQ(::symlink(other.c_str(), link.c_str()), 0);
    std::string text = "new\n";
    ASSERT_EQ(
        VLIBCFileReplaceAtomic(link.c_str(), VFileReplaceOptions{}, WriteText, &text, nullptr), 0);
    EXPECT_TRUE(S_ISREG(ModeOf(link)));
    EXPECT_EQ(ReadFile(link), text);
    EXPECT_EQ(ReadFile(other), "untouched\n");

    ASSERT_EQ(VLIBCFileReplaceAtomic((dir / "fresh").c_str(), VFileReplaceOptions{}, WriteText,
                                     &text, nullptr),
              0);
    EXPECT_EQ(ReadFile(dir / "fresh"), text);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"fresh", "link", "other"}));
}

TEST(FileReplaceAtomic, FailureAtEachStepLeavesTheOldFileAndNoTemporary) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "target";
    const std::string old = "old content\n";
    struct Case {
        const char* name;
        std::vector<Fault> faults;
        int err;
        VFileWriter writer;
        int step;
        uint32_t code;
    };
    // Each case makes one step fail. It lists both the plain and the at-variant system calls for
    // that step, so the fault hits whichever one the call uses. The create faults are keyed on
    // O_CREAT so that other opens still work.
    const Case kCases[] = {
        {"temporary file not created",
         {{SYS_openat, O_CREAT}, {SYS_open, O_CREAT}},
         ENOSPC,
         WriteText,
         VFILE_REPLACE_CREATE,
         VERR_OPEN},
        {"writer fails", {}, 0, RefuseToWrite, VFILE_REPLACE_WRITE, VERR_NONE},
        {"disk full",
         {{SYS_write, 0}, {SYS_writev, 0}},
         ENOSPC,
         WriteText,
         VFILE_REPLACE_WRITE,
         VERR_WRITE},
        {"owner refused",
         {{SYS_fchown, 0}, {SYS_fchownat, 0}},
         EPERM,
         WriteText,
         VFILE_REPLACE_OWNER,
         VERR_WRITE},
        {"mode refused",
         {{SYS_fchmod, 0}, {SYS_fchmodat, 0}},
         EPERM,
         WriteText,
         VFILE_REPLACE_MODE,
         VERR_WRITE},
        {"sync fails",
         {{SYS_fsync, 0}, {SYS_fdatasync, 0}},
         EIO,
         WriteText,
         VFILE_REPLACE_SYNC,
         VERR_WRITE},
        {"close fails", {{SYS_close, 0}}, EIO, WriteText, VFILE_REPLACE_CLOSE, VERR_WRITE},
        {"rename refused",
         {{SYS_rename, 0}, {SYS_renameat, 0}, {SYS_renameat2, 0}},
         EBUSY,
         WriteText,
         VFILE_REPLACE_RENAME,
         VERR_RENAME},
    };
    std::string text = "new content\n";
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Removes whatever a previous case left, so the name check after the call sees only this
        // case's files.
        for (const auto& name : dir.Names()) ::unlink((dir / name).c_str());
        WriteFile(path, old);
        const int status = InChild([&] {
            if (!InstallFaults(c.faults, c.err)) return kExitSkip;
            VFileReplaceOptions opts;
            opts.mode = 0640;
            // Owner and group are the test's own, so the chown step runs without root and only the
            // injected fault makes it fail.
            opts.uid = ::geteuid();
            opts.gid = ::getegid();
            // Reset inside the child, so a code from an earlier call cannot satisfy the check.
            VLIBCErrorSet(VERR_NONE, nullptr, 0);
            int step = -1;
            if (VLIBCFileReplaceAtomic(path.c_str(), opts, c.writer, &text, &step) == 0)
                return kExitReplaced;
            // The step, the code and errno must all tell the same failure.
            const bool coded = VLIBCErrorCodeGet() == c.code && (c.err == 0 || errno == c.err);
            // A failure whose code or errno disagrees still reports its step, offset by 100. The
            // parent's compare then fails and shows which step was reached.
            return coded ? step : 100 + step;
        });
        if (status == kExitSkip) GTEST_SKIP() << "seccomp filters are not available";
        EXPECT_EQ(status, c.step);
        // After every failing step the target still holds the old bytes and no temporary remains.
        EXPECT_EQ(ReadFile(path), old);
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"target"});
    }
}

// The directory sync comes after the rename: the new file is in place and
// the caller learns that its entry may not survive a power cut.
TEST(FileReplaceAtomic, FailedDirectorySyncIsReportedAfterTheRename) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "target";
    WriteFile(path, "old\n");
    std::string text = "new\n";
    const int status = InChild([&] {
        // Only opens that carry O_DIRECTORY fail, so creating, writing and renaming the temporary
        // go through and just the directory open for the sync fails.
        if (!InstallFaults({{SYS_openat, O_DIRECTORY}, {SYS_open, O_DIRECTORY}}, EIO))
            return kExitSkip;
        int step = -1;
        if (VLIBCFileReplaceAtomic(path.c_str(), VFileReplaceOptions{}, WriteText, &text, &step) ==
            0)
            return kExitReplaced;
        return step;
    });
    if (status == kExitSkip) GTEST_SKIP() << "seccomp filters are not available";
    EXPECT_EQ(status, VFILE_REPLACE_DIR_SYNC);
    // The new content is already in place even though the call reported a failure.
    EXPECT_EQ(ReadFile(path), text);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"target"});
}

TEST(FileReplaceAtomic, RefusesWhatItCannotName) {
    std::string text;
    int step = -1;
    EXPECT_EQ(VLIBCFileReplaceAtomic(nullptr, VFileReplaceOptions{}, WriteText, &text, &step), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), VERR_BAD_PARAM);
    EXPECT_EQ(VLIBCFileReplaceAtomic("x", VFileReplaceOptions{}, nullptr, &text, &step), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), VERR_BAD_PARAM);
    // A 5000-byte name passes the parameter checks and fails when the temporary is created,
    // leaving the system's ENAMETOOLONG in errno.
    const std::string tooLong(5000, 'n');
    EXPECT_EQ(
        VLIBCFileReplaceAtomic(tooLong.c_str(), VFileReplaceOptions{}, WriteText, &text, &step),
        -1);
    EXPECT_EQ(step, VFILE_REPLACE_CREATE);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

// The handler does nothing; delivering the signal is enough to interrupt the write.
void OnAlarm(int) {}

// Signals that interrupt a write into a full pipe make it return early (or
// fail with EINTR): every byte must still arrive, in order.
TEST(FileWriteAll, GoesOnAfterInterruptedAndShortWrites) {
    // A write blocked on the full pipe returns a short count or fails with EINTR whenever the
    // timer fires. Exit codes: 1 for setup, 2 when the write reports failure, 3 when the bytes
    // differ.
    const int status = InChild([] {
        int p[2];
        if (::pipe(p) != 0) return 1;
        struct sigaction sa {};
        sa.sa_handler = OnAlarm;  // no SA_RESTART
        if (::sigaction(SIGALRM, &sa, nullptr) != 0) return 1;
        // 4 MiB is far more than a pipe buffer, so the writer blocks many times.
        std::string data(4 << 20, '\0');
        // Bytes vary with position and with each 4096-byte block, so a lost, repeated or reordered
        // stretch changes the result.
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
        std::string got;
        std::thread reader([&] {
            // The alarm goes to the writer only.
            sigset_t block;
            sigemptyset(&block);
            sigaddset(&block, SIGALRM);
            (void)::pthread_sigmask(SIG_BLOCK, &block, nullptr);
            char buf[8192];
            ssize_t n;
            while ((n = ::read(p[0], buf, sizeof buf)) > 0) {
                got.append(buf, static_cast<size_t>(n));
                // Pausing roughly once per 64 KiB keeps the pipe full, so the writer spends time
                // blocked where the alarm can interrupt it.
                if (got.size() % 65536 < sizeof buf) ::usleep(200);
            }
        });
        // The timer fires every 500 microseconds from the start of the write.
        const itimerval every{{0, 500}, {0, 500}};
        (void)::setitimer(ITIMER_REAL, &every, nullptr);
        const bool ok = VLIBCFileWriteAll(p[1], data.data(), data.size());
        const itimerval off{};
        (void)::setitimer(ITIMER_REAL, &off, nullptr);
        ::close(p[1]);
        // The write end is closed before the join, so the reader sees end of file and returns.
        reader.join();
        if (!ok) return 2;
        return got == data ? 0 : 3;
    });
    EXPECT_EQ(status, 0);
}

// A file-size limit cuts the first write short and refuses the next, as a
// filesystem that fills up would.
TEST(FileWriteAll, ReportsAFailureAfterAShortWrite) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "out";
    const int status = InChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // Against a 4096-byte limit, the 10000-byte write stops at 4096 and the next attempt gets
        // EFBIG, which WriteAll must report as VERR_WRITE.
        const rlimit lim{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 1;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return 1;
        const std::string data(10000, 'w');
        if (VLIBCFileWriteAll(fd, data.data(), data.size())) return 2;
        return errno == EFBIG && VLIBCErrorCodeGet() == VERR_WRITE ? 0 : 3;
    });
    EXPECT_EQ(status, 0);
    // The file holds exactly the 4096 bytes that fitted under the limit.
    EXPECT_EQ(ReadFile(path), std::string(4096, 'w'));
    // A negative descriptor is refused as a bad parameter, while a zero-length write with null
    // data succeeds and writes nothing.
    EXPECT_FALSE(VLIBCFileWriteAll(-1, "x", 1));
    EXPECT_EQ(VLIBCErrorCodeGet(), VERR_BAD_PARAM);
    EXPECT_TRUE(VLIBCFileWriteAll(1, nullptr, 0));
}

}  // namespace
