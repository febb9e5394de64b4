// The fixed-file operations against what another user can plant at a name in
// a shared (sticky, world-writable) directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "file_test_util.h"
#include "log_capture.h"
#include "vlibc.h"

namespace {

// The uid every planted entry is handed to. The tests run as root, so this owner marks an entry as
// another user's, and the expected refusal text " is owned by uid 1000" depends on this value.
constexpr uid_t kUser = 1000;

// Kinds of entry put at the tested name before the operations run. kNone leaves the name absent.
// kWritable and kOurs stay root's; every other kind is handed to kUser.
enum class Plant {
    kNone,
    kDangling,
    kLinkToVictim,
    kFifo,
    kEmptyDir,
    kFullDir,
    kUserFile,
    kWritable,
    kOurs
};

// A fresh scratch directory per case, made sticky and world-writable, holding one root-owned file
// "victim" that a link plant may point at. Building one per case keeps a row's leftovers out of
// the next.
struct Shared {
    ScratchDir dir;
    std::string victim;
    Shared() {
        // The shared directory: root's, sticky, everyone may create names.
        (void)::chmod(dir.path().c_str(), 01777);
        victim = dir / "victim";
        WriteFile(victim, "victim");
    }
    // Creates the chosen entry and returns its full path. Setup call results are ignored, so a
    // plant that could not be made shows up later as a failed expectation. lchown changes the link
    // itself rather than its target, so the victim stays root's.
    std::string Put(Plant p, const char* name) {
        const std::string path = dir / name;
        switch (p) {
            case Plant::kNone:
                break;
            case Plant::kDangling:
                (void)::symlink((dir / "nowhere").c_str(), path.c_str());
                break;
            case Plant::kLinkToVictim:
                (void)::symlink(victim.c_str(), path.c_str());
                break;
            case Plant::kFifo:
                (void)::mkfifo(path.c_str(), 0666);
                break;
            case Plant::kEmptyDir:
                (void)::mkdir(path.c_str(), 0777);
                break;
            case Plant::kFullDir:
                (void)::mkdir(path.c_str(), 0777);
                WriteFile(path + "/inside", "x");
                break;
            case Plant::kUserFile:
                WriteFile(path, "planted");
                (void)::chown(path.c_str(), kUser, kUser);
                break;
            case Plant::kWritable:
                WriteFile(path, "planted");
                (void)::chmod(path.c_str(), 0666);
                break;
            case Plant::kOurs:
                WriteFile(path, "ours");
                (void)::chmod(path.c_str(), 0644);
                break;
        }
        // Planted by the other user (the tests run as root).
        if (p != Plant::kNone && p != Plant::kWritable && p != Plant::kOurs)
            (void)::lchown(path.c_str(), kUser, kUser);
        return path;
    }
};

// One row of expectations for a plant across all four operations.
struct Case {
    const char* name;
    Plant plant;
    int openErrno;        // VLIBCFixedFileOpen: 0 opens
    bool createWorks;     // VLIBCFixedFileCreate / Ensure leave a file of ours
    int flag;             // VLIBCFixedFlagExists
    const char* refusal;  // the logged text after the path, or null
};

// Only a root-owned file that others cannot write opens. The flag is set for both root-owned
// files, even the writable one that open refuses. Create fails only for the directory that has
// contents.
const Case kCases[] = {
    {"missing", Plant::kNone, ENOENT, true, 0, nullptr},
    {"dangling link", Plant::kDangling, ELOOP, true, 0, " is a symbolic link"},
    {"link to root's file", Plant::kLinkToVictim, ELOOP, true, 0, " is a symbolic link"},
    {"fifo", Plant::kFifo, EINVAL, true, 0, " is a FIFO"},
    {"empty directory", Plant::kEmptyDir, EISDIR, true, 0, " is a directory"},
    {"directory with files", Plant::kFullDir, EISDIR, false, 0, " is a directory"},
    {"another user's file", Plant::kUserFile, EPERM, true, 0, " is owned by uid 1000"},
    {"root's file others may write", Plant::kWritable, EPERM, true, 1,
     " is writable by other users"},
    {"root's own file", Plant::kOurs, 0, true, 1, nullptr},
};

bool Logged(const std::string& text) {
    for (const auto& l : LogCaptureLines())
        if (l.text.find(text) != std::string::npos) return true;
    return false;
}

// Per plant: Open refuses with the listed errno and logs why, or succeeds. Then FlagExists reports
// the listed flag. Create must leave a regular root-owned file, and Ensure must keep its content.
TEST(FixedFile, EveryPlantAgainstEveryOperation) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Shared s;
        LogCaptureClear();
        const std::string path = s.Put(c.plant, "f");
        const int fd = VLIBCFixedFileOpen(path.c_str(), O_RDONLY);
        if (c.openErrno == 0) {
            EXPECT_GE(fd, 0);
            // The returned descriptor is in blocking mode.
            EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
            (void)::close(fd);
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.openErrno);
        }
        if (c.refusal) {
            EXPECT_TRUE(Logged(path + c.refusal)) << path + c.refusal;
        }
        EXPECT_EQ(VLIBCFixedFlagExists(path.c_str()), c.flag);

        const int cfd = VLIBCFixedFileCreate(path.c_str(), 0666);
        struct stat st {};
        if (c.createWorks) {
            ASSERT_GE(cfd, 0);
            ASSERT_EQ(::write(cfd, "new", 3), 3);
            (void)::close(cfd);
            ASSERT_EQ(::lstat(path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_uid, 0u);
            // The mode is 0644 even though Create was asked for 0666.
            EXPECT_EQ(st.st_mode & 0777, 0644u);
            EXPECT_EQ(ReadFile(path), "new");
            EXPECT_EQ(VLIBCFixedFileEnsure(path.c_str(), 0644), 0);
            EXPECT_EQ(ReadFile(path), "new") << "a trusted file is kept";
        } else {
            EXPECT_EQ(cfd, -1);
            EXPECT_EQ(errno, EISDIR);
            EXPECT_EQ(VLIBCFixedFileEnsure(path.c_str(), 0644), -1);
            EXPECT_TRUE(Exists(path + "/inside"));
        }
        // Nothing was ever written through a link or left beside the path.
        EXPECT_EQ(ReadFile(s.victim), "victim");
        EXPECT_FALSE(Exists(s.dir / "nowhere"));
        // Exactly "victim" and "f"; any temporary or extra name left in the directory raises the
        // count.
        EXPECT_EQ(s.dir.Names().size(), 2u);
    }
}

// A directory that all may write and that is not sticky lets anyone replace f. So all three
// operations refuse even a root-owned file, and the log names the directory.
TEST(FixedFile, RefusesADirectoryOthersCanReplace) {
    ScratchDir dir;
    const std::string sub = dir / "open";
    ASSERT_EQ(::mkdir(sub.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(sub.c_str(), 0777), 0);  // writable by all, not sticky
    const std::string path = sub + "/f";
    WriteFile(path, "x");
    LogCaptureClear();
    EXPECT_EQ(VLIBCFixedFileOpen(path.c_str(), O_RDONLY), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(VLIBCFixedFileCreate(path.c_str(), 0644), -1);
    EXPECT_EQ(VLIBCFixedFlagExists(path.c_str()), 0);
    EXPECT_TRUE(Logged(path + " is not safe: directory " + sub));
}

}  // namespace
