/*
 * Tests VESKFSMkdirP, which creates each missing directory of a path and reports through an
 * out-pointer where in the caller's string it stopped. The fixture resets the recorded error and
 * the captured log before each test, so each check sees only its own call's effects. The cases
 * cover stray slashes, mode -1 versus an exact mode, ownership by the caller's own ids, a file
 * blocking the path with and without replacement, bad arguments, and a component no filesystem
 * accepts.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "scratch_dir.h"
#include "vlibc.h"

namespace {

// Returns permission and special bits, or 0 when stat fails, so a missing path never matches an
// expected mode.
mode_t ModeOf(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool IsDir(const std::string& p) { return std::filesystem::is_directory(p); }

class MkdirP : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        VLIBCErrorSet(VERR_NONE, nullptr, 0);
        LogCaptureClear();
    }
    ScratchDir dir_;
};

TEST_F(MkdirP, CreatesEveryMissingComponent) {
    // Doubled and trailing slashes must be accepted.
    const std::string path = dir_ / "a/b//c/";
    const char* fail = nullptr;
    ASSERT_EQ(VESKFSMkdirP(path.c_str(), &fail, 0, static_cast<uid_t>(-1), static_cast<gid_t>(-1),
                           static_cast<mode_t>(-1)),
              0);
    EXPECT_TRUE(IsDir(dir_ / "a/b/c"));
    // On success the out-pointer rests on the last character, the trailing '/' here.
    EXPECT_EQ(fail, path.c_str() + path.size() - 1);  // the last character
    // Existing directories are fine.
    EXPECT_EQ(VESKFSMkdirP(path.c_str(), nullptr, 0, -1, -1, -1), 0);
}

TEST_F(MkdirP, ModeMinusOneKeepsTheUmaskOtherModesAreExact) {
    // With umask 022, mode -1 yields 0777 & ~022 = 0755.
    const mode_t old = ::umask(022);
    EXPECT_EQ(VESKFSMkdirP((dir_ / "u/v").c_str(), nullptr, 0, -1, -1, -1), 0);
    EXPECT_EQ(ModeOf(dir_ / "u"), 0755u);
    EXPECT_EQ(ModeOf(dir_ / "u/v"), 0755u);
    // An explicit 0777 must come out exact despite the umask, for the intermediate directory as
    // well as the last.
    EXPECT_EQ(VESKFSMkdirP((dir_ / "x/y").c_str(), nullptr, 0, -1, -1, 0777), 0);
    EXPECT_EQ(ModeOf(dir_ / "x"), 0777u);
    EXPECT_EQ(ModeOf(dir_ / "x/y"), 0777u);
    // The caller's mask is back.
    EXPECT_EQ(::umask(old), 022u);
}

TEST_F(MkdirP, OwnershipOfOwnIdsIsAccepted) {
    // Only root may give a directory away; asking for our own ids exercises
    // the chown path everywhere, and one -1 becomes the effective id.
    ASSERT_EQ(
        VESKFSMkdirP((dir_ / "o/p").c_str(), nullptr, 0, ::geteuid(), static_cast<gid_t>(-1), 0700),
        0);
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "o/p").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    // The group left as -1 must come out as the effective gid.
    EXPECT_EQ(st.st_gid, ::getegid());
}

TEST_F(MkdirP, FileInTheWay) {
    std::filesystem::create_directories(dir_ / "a");
    WriteFile(dir_ / "a/b", "x");
    struct Case {
        const char* name;
        std::string path;
        int replace;
        int want;
        uint32_t code;
        int err;
        size_t failAt;  // offset from the end of the path, or npos for "no failure"
    };
    const std::string deep = dir_ / "a/b/c";
    const std::string last = dir_ / "a/b";
    // With "…/a/b/c" the file blocks an intermediate component, giving ENOTDIR with fail two
    // characters from the end, at "/c". With "…/a/b" the last component exists as a file, giving
    // EEXIST with fail at the end.
    const Case kCases[] = {
        {"intermediate, no replace", deep, 0, -1, VERR_NOT_DIR, ENOTDIR, 2},
        {"last, no replace", last, 0, -1, VERR_EXISTS, EEXIST, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        VLIBCErrorSet(VERR_NONE, nullptr, 0);
        errno = 0;
        const char* fail = nullptr;
        ASSERT_EQ(VESKFSMkdirP(c.path.c_str(), &fail, c.replace, -1, -1, -1), c.want);
        EXPECT_EQ(VLIBCErrorCodeGet(), c.code);
        EXPECT_STREQ(VLIBCErrorFileGet(), "fs_mkdir_p");
        EXPECT_EQ(errno, c.err);
        // Just after the failing component: "…/a/b" of "…/a/b/c".
        EXPECT_EQ(fail, c.path.c_str() + c.path.size() - c.failAt);
        EXPECT_EQ(ReadFile(dir_ / "a/b"), "x");
    }
    // With replace set to 1, the blocking file a/b gives way to a directory, and c is then
    // created.
    ASSERT_EQ(VESKFSMkdirP(deep.c_str(), nullptr, 1, -1, -1, -1), 0);
    EXPECT_TRUE(IsDir(deep));
}

TEST_F(MkdirP, BadArguments) {
    EXPECT_EQ(VESKFSMkdirP(nullptr, nullptr, 0, -1, -1, -1), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), VERR_BAD_PARAM);
    EXPECT_EQ(VESKFSMkdirP("", nullptr, 0, -1, -1, -1), -1);
    // Each bad path logs exactly one line naming the failed check, in call order.
    ASSERT_EQ(LogCaptureLines().size(), 2u);
    EXPECT_NE(LogCaptureLines()[0].text.find(" Invaild Argument (((void *)0) != szPath)=[0]\n"),
              std::string::npos);
    EXPECT_NE(LogCaptureLines()[1].text.find(" Invaild Argument (0 != *szPath)=[0]\n"),
              std::string::npos);
}

TEST_F(MkdirP, UncreatableDirectory) {
    // A name longer than any filesystem takes fails for root too.
    const std::string path = dir_ / "ok/" + std::string(300, 'n') + "/deeper";
    const char* fail = nullptr;
    EXPECT_EQ(VESKFSMkdirP(path.c_str(), &fail, 0, -1, -1, -1), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), VERR_MKDIR_FAILED);
    EXPECT_EQ(errno, ENAMETOOLONG);
    // The out-pointer stops at "/deeper", just after the over-long component, while the "ok"
    // directory made before it remains.
    EXPECT_EQ(fail, path.c_str() + path.size() - std::string("/deeper").size());
    EXPECT_TRUE(IsDir(dir_ / "ok"));
}

}  // namespace
