// The driver base's shared facts: the three path tests and the VM-cluster
// exit statuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "ccc/ccc.h"
#include "scratch_dir.h"
#include "updater_path_test.h"
#include "updater_settings.h"

namespace {

// Each test differs from the others on exactly the paths where its callers
// need it to: a dangling link, and a path that cannot be examined at all.
TEST(UpdtPathTest, ThreeMeaningsApart) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    WriteFile(dir / "file", "x");
    ASSERT_EQ(::symlink((dir / "missing").c_str(), (dir / "dangling").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);

    struct Case {
        const char* name;
        std::string path;
        bool exists;        // stat
        bool present;       // lstat
        bool maybePresent;  // lstat, or anything but ENOENT
    };
    const Case kCases[] = {
        {"regular file", dir / "file", true, true, true},
        {"link to a file", dir / "link", true, true, true},
        {"dangling link", dir / "dangling", false, true, true},
        {"nothing", dir / "missing", false, false, false},
        // ENOTDIR: not known to be absent.
        {"below a file", dir / "file/below", false, false, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UPDTPathExists(c.path.c_str()), c.exists);
        EXPECT_EQ(UPDTPathNamePresent(c.path.c_str()), c.present);
        EXPECT_EQ(UPDTPathNameMaybePresent(c.path.c_str()), c.maybePresent);
    }
}

// The run and the VM analysis pre-hook end with these statuses; the
// run's own names for them must be the same numbers.
TEST(CccPrepareExitStatus, MapsEveryAnswer) {
    struct Case {
        int prepare;
        int want;
    };
    const Case kCases[] = {{0, 0}, {1, 0}, {2, 56}, {3, 58}, {4, 57}, {-1, 57}, {255, 57}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.prepare);
        EXPECT_EQ(CCCPrepareExitStatus(c.prepare), c.want);
    }
    static_assert(UPDT_ERR_CCC_HARD == 56 && UPDT_ERR_CCC_OTHER == 57 &&
                  UPDT_ERR_CCC_INCOMPATIBLE == 58);
}

}  // namespace
