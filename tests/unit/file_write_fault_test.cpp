// Rewrites that fail at each step must leave the old file byte-identical and
// no temporary file behind. The failures are injected in a forked child with
// a seccomp filter that makes one system call fail with a chosen errno, or
// with a file-size limit that stops the rewrite half-way like a full disk.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_inject.h"
#include "file_test_util.h"
#include "vlibc.h"

namespace {

constexpr int kExitSkip = 250;
constexpr int kExitSuccess = 200;
constexpr int kExitOther = 201;

// Runs op in a child after prepare; the exit status carries the result and
// the error code.
int RunInChild(const std::function<bool()>& prepare, const std::function<int()>& op) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!prepare()) ::_exit(kExitSkip);
        const int r = op();
        if (r == 1) ::_exit(kExitSuccess);
        if (r == -1) ::_exit(100 + static_cast<int>(VLIBCErrorCodeGet() >> 8));
        ::_exit(kExitOther);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

int ExitFor(uint32_t code) { return 100 + static_cast<int>(code >> 8); }

std::string BigConfig() {
    std::string s;
    for (int i = 0; i < 20000; ++i)
        s += "key" + std::to_string(i) + "=\"value " + std::to_string(i) + "\"\n";
    return s + "k=old\n";
}

struct FaultCase {
    const char* name;
    std::vector<Fault> faults;
    int err;
    uint32_t code;
};

const std::vector<FaultCase>& RewriteFaults() {
    static const std::vector<FaultCase> kCases = {
        {"temporary file not created",
         {{SYS_openat, O_CREAT}, {SYS_open, O_CREAT}},
         ENOSPC,
         VERR_OPEN},
        {"reading the old file fails", {{SYS_read, 0}}, EIO, VERR_WRITE},
        {"status of the old file fails", {{SYS_fstat, 0}, {SYS_newfstatat, 0}}, EIO, VERR_STAT},
        {"disk full on write", {{SYS_write, 0}, {SYS_writev, 0}}, ENOSPC, VERR_WRITE},
        {"sync fails", {{SYS_fsync, 0}, {SYS_fdatasync, 0}}, EIO, VERR_WRITE},
        {"owner refused", {{SYS_fchown, 0}, {SYS_fchownat, 0}}, EPERM, VERR_WRITE},
        {"mode refused", {{SYS_fchmod, 0}, {SYS_fchmodat, 0}}, EPERM, VERR_WRITE},
        {"close fails", {{SYS_close, 0}}, EIO, VERR_WRITE},
        {"rename refused",
         {{SYS_rename, 0}, {SYS_renameat, 0}, {SYS_renameat2, 0}},
         EBUSY,
         VERR_RENAME},
    };
    return kCases;
}

TEST(FileSetKeyValueFaults, EveryStepLeavesTheOldFile) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "veskinfo.conf";
    const std::string old = BigConfig();
    for (const auto& c : RewriteFaults()) {
        SCOPED_TRACE(c.name);
        // A row's leftovers must not be blamed on the next one.
        for (const auto& name : dir.Names()) ::unlink((dir / name).c_str());
        WriteFile(path, old);
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        const int status =
            RunInChild([&] { return InstallFaults(c.faults, c.err); },
                       [&] { return VLIBCFileSetKeyValue(path.c_str(), "k", "new", nullptr); });
        if (status == kExitSkip) GTEST_SKIP() << "seccomp filters are not available";
        EXPECT_EQ(status, ExitFor(c.code));
        EXPECT_TRUE(ReadFile(path) == old);
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"veskinfo.conf"});
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
    // Without a fault the same child path succeeds.
    WriteFile(path, old);
    EXPECT_EQ(RunInChild([] { return InstallFaults({}, 0); },
                         [&] { return VLIBCFileSetKeyValue(path.c_str(), "k", "new", nullptr); }),
              kExitSuccess);
    EXPECT_EQ(ReadFile(path), old.substr(0, old.size() - 6) + "k=new\n");
}

TEST(FileSetKeyValueFaults, FailedCreationLeavesNothing) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "customized_reason";
    const FaultCase kCases[] = {
        {"file not created", {{SYS_openat, O_CREAT}, {SYS_open, O_CREAT}}, ENOSPC, VERR_OPEN},
        {"disk full on write", {{SYS_write, 0}, {SYS_writev, 0}}, ENOSPC, VERR_WRITE},
        {"sync fails", {{SYS_fsync, 0}, {SYS_fdatasync, 0}}, EIO, VERR_WRITE},
        {"close fails", {{SYS_close, 0}}, EIO, VERR_WRITE},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        for (const auto& name : dir.Names()) ::unlink((dir / name).c_str());
        const int status =
            RunInChild([&] { return InstallFaults(c.faults, c.err); },
                       [&] { return VLIBCFileSetKeyValue(path.c_str(), "k", "v", nullptr); });
        if (status == kExitSkip) GTEST_SKIP() << "seccomp filters are not available";
        EXPECT_EQ(status, ExitFor(c.code));
        EXPECT_EQ(dir.Names(), std::vector<std::string>{});
    }
}

// A file-size limit stops the copy after some of it reached the temporary
// file, as a filesystem that fills up half-way would.
TEST(FileSetKeyValueFaults, FileSizeLimitHalfWay) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "VERSION";
    const std::string old = BigConfig();
    ASSERT_GT(old.size(), 4u * 65536);
    WriteFile(path, old);
    const int status = RunInChild(
        [] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit lim{65536, 65536};
            return ::setrlimit(RLIMIT_FSIZE, &lim) == 0;
        },
        [&] { return VLIBCFileSetKeyValue(path.c_str(), "k", "new", nullptr); });
    EXPECT_EQ(status, ExitFor(VERR_WRITE));
    EXPECT_TRUE(ReadFile(path) == old);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"VERSION"});
}

}  // namespace
