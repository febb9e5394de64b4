/*
 * Checks how service definitions are listed and sorted out. CfgEnumWith appends the full path of
 * each valid ".cfg" file in the definition directory to the caller's list and moves each invalid
 * one into an "error" folder beside it. ServiceEnumWith gives the names of the definitions left,
 * without the ending. Each test fills scratch directories, runs a listing through D() and compares
 * the list, the directory and the captured error lines.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "log_capture.h"
#include "service/service_internal.h"
#include "servicecfg_test_util.h"
#include "vlibc.h"

namespace {

using namespace svctest;

// D() hands the scratch directories to the calls that take them explicitly.
class ServiceCfgEnum : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dirs_.ok());
        // The listings append to a list the caller already holds, so the owner must hold one
        // before a test starts.
        ASSERT_NE(list_.p, nullptr);
        // Reset so that a later VLIBCErrorCodeGet reports only codes set by this test's calls.
        VLIBCErrorSet(VERR_NONE, nullptr, 0);
        LogCaptureClear();
    }
    const servicecfg::Dirs& D() const { return dirs_.dirs(); }
    // The order the directory is read in is not relied on, so both sides are compared sorted.
    std::vector<std::string> Sorted(const SzList* list) const {
        std::vector<std::string> v = Items(list);
        std::sort(v.begin(), v.end());
        return v;
    }
    ServiceDirs dirs_;
    ListOwner list_;
};

// Two files pass: the minimal definition, and one with auto_start and a non-empty upstart list.
// Four fail: no auto_start, an empty upstart list, text that is not JSON, and an array root. Only
// regular files with something before a ".cfg" ending are looked at.
TEST_F(ServiceCfgEnum, ValidListedInvalidMovedAside) {
    dirs_.Put(0, "ldap-server", kMinimalDefinition);
    dirs_.Put(0, "pkg-Office",
              R"({"auto_start": "no", "is_package": "yes", "init_job_map": {"upstart": ["o"]}})");
    dirs_.Put(0, "no-auto-start", R"({"init_job_map": {"upstart": ["u"]}})");
    dirs_.Put(0, "empty-upstart", R"({"auto_start": "yes", "init_job_map": {"upstart": []}})");
    dirs_.Put(0, "not-json", "auto_start=yes\n");
    dirs_.Put(0, "array", R"([{"auto_start": "yes", "init_job_map": {"upstart": ["u"]}}])");
    // Not definitions: other endings, short names, directories.
    WriteFile(dirs_.def() + "/README", "not json");
    WriteFile(dirs_.def() + "/x.cfg.bak", "not json");
    WriteFile(dirs_.def() + "/cfg", "not json");
    std::filesystem::create_directory(dirs_.def() + "/dir.cfg");

    ASSERT_EQ(servicecfg::CfgEnumWith(D(), &list_.p), 0);
    EXPECT_EQ(Sorted(list_.p), (std::vector<std::string>{dirs_.def() + "/ldap-server.cfg",
                                                         dirs_.def() + "/pkg-Office.cfg"}));
    // "error" was made by the listing; the names without the ending and the "dir.cfg" directory
    // are left where they were.
    EXPECT_EQ(DirNames(dirs_.def()),
              (std::vector<std::string>{"README", "cfg", "dir.cfg", "error", "ldap-server.cfg",
                                        "pkg-Office.cfg", "x.cfg.bak"}));
    EXPECT_EQ(DirNames(dirs_.def() + "/error"),
              (std::vector<std::string>{"array.cfg", "empty-upstart.cfg", "no-auto-start.cfg",
                                        "not-json.cfg"}));
    // Moved files keep their content.
    EXPECT_EQ(ReadFile(dirs_.def() + "/error/not-json.cfg"), "auto_start=yes\n");
    struct stat st {};
    ASSERT_EQ(::stat((dirs_.def() + "/error").c_str(), &st), 0);
    // The folder gets 0755 less the process umask, e.g. 0755 under umask 022.
    EXPECT_EQ(st.st_mode & 0777, 0755u & ~Umask());

    // The folder is made for every move: after the first, each attempt logs.
    const std::vector<std::string> logs = LoggedErrors();
    // Four files are moved: the first mkdir makes the folder and the next three fail with errno
    // 17, so the line appears three times.
    const std::string mkdirLine =
        "servicecfg_enum Failed to mkdir [" + dirs_.def() + "/error] errno=17/File exists";
    EXPECT_EQ(std::count(logs.begin(), logs.end(), mkdirLine), 3);
    // The three are no-auto-start, empty-upstart and array, whose content is JSON.
    EXPECT_EQ(
        std::count_if(logs.begin(), logs.end(),
                      [](const std::string& l) { return l.find("CheckFromat failed") != l.npos; }),
        3);  // the file that is not JSON has its own line

    // Once moved, they are out of every later listing.
    LogCaptureClear();
    // A second pass logs nothing and finds only the two valid names, since the invalid files now
    // sit in "error".
    ListOwner again;
    ASSERT_EQ(servicecfg::ServiceEnumWith(D(), &again.p), 0);
    std::vector<std::string> names = Items(again.p);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ldap-server", "pkg-Office"}));
    EXPECT_TRUE(LoggedErrors().empty());
}

// The list is appended to, not replaced, so "already" stays first.
TEST_F(ServiceCfgEnum, MoveLogsAndAppendsToTheCallersList) {
    dirs_.Put(0, "good", kMinimalDefinition);
    dirs_.Put(0, "bad", "{}");
    ASSERT_EQ(VLIBCSzListAppend(&list_.p, "already"), 0);
    ASSERT_EQ(servicecfg::CfgEnumWith(D(), &list_.p), 0);
    EXPECT_EQ(Items(list_.p), (std::vector<std::string>{"already", dirs_.def() + "/good.cfg"}));
    const std::string path = dirs_.def() + "/bad.cfg";
    EXPECT_EQ(LoggedErrors(),
              (std::vector<std::string>{"servicecfg_validate required key [auto_start] not exist",
                                        "servicecfg_validate [" + path + "] CheckFromat failed"}));
}

TEST_F(ServiceCfgEnum, MoveThatFailsIsLoggedAndTheFileStays) {
    dirs_.Put(0, "bad", "{}");
    // A file named "error" keeps the folder from being made.
    WriteFile(dirs_.def() + "/error", "");
    // The listing still returns 0 when a move fails; the bad file is neither listed nor moved.
    ASSERT_EQ(servicecfg::CfgEnumWith(D(), &list_.p), 0);
    EXPECT_EQ(list_.p->nCount, 0);
    const std::string path = dirs_.def() + "/bad.cfg";
    const std::string err = dirs_.def() + "/error";
    // The mkdir meets the existing file (errno 17), then the rename into it fails because that
    // path component is not a directory (errno 20).
    EXPECT_EQ(LoggedErrors(),
              (std::vector<std::string>{
                  "servicecfg_validate required key [auto_start] not exist",
                  "servicecfg_validate [" + path + "] CheckFromat failed",
                  "servicecfg_enum Failed to mkdir [" + err + "] errno=17/File exists",
                  "servicecfg_enum Failed to move file [" + path + "] to [" + err +
                      "/bad.cfg] errno=20/Not a directory"}));
    EXPECT_TRUE(PathExists(path));
}

// An empty directory gives 0 and an empty list from both listings; a missing one gives -1, with
// VERR_OPEN from CfgEnumWith.
TEST_F(ServiceCfgEnum, EmptyMissingAndBadArguments) {
    ASSERT_EQ(servicecfg::CfgEnumWith(D(), &list_.p), 0);
    EXPECT_EQ(list_.p->nCount, 0);
    ASSERT_EQ(servicecfg::ServiceEnumWith(D(), &list_.p), 0);
    EXPECT_EQ(list_.p->nCount, 0);

    // filesystem::remove removes only an empty directory, which this is, since nothing was put.
    std::filesystem::remove(dirs_.def());
    EXPECT_EQ(servicecfg::CfgEnumWith(D(), &list_.p), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), VERR_OPEN);
    EXPECT_EQ(servicecfg::ServiceEnumWith(D(), &list_.p), -1);

    VLIBCErrorSet(VERR_NONE, nullptr, 0);
    // The public entry points refuse a null list pointer with VERR_BAD_PARAM, and VESKServiceEnum
    // refuses a pointer to a null list as well.
    EXPECT_EQ(VESKServiceCfgEnum(nullptr), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), VERR_BAD_PARAM);
    VLIBCErrorSet(VERR_NONE, nullptr, 0);
    EXPECT_EQ(VESKServiceEnum(nullptr), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), VERR_BAD_PARAM);
    SzList* none = nullptr;
    EXPECT_EQ(VESKServiceEnum(&none), -1);
}

// Only the ".cfg" that Put adds is cut: "x.cfg" is stored as "x.cfg.cfg" and comes back as
// "x.cfg", and dots inside a name stay.
TEST_F(ServiceCfgEnum, ServiceNamesDropOnlyTheEnding) {
    const std::vector<std::string> names = {"a", "pkg-Spreadsheet", "name.with.dots", "x.cfg"};
    for (const std::string& n : names) dirs_.Put(0, n, kMinimalDefinition);
    ASSERT_EQ(servicecfg::ServiceEnumWith(D(), &list_.p), 0);
    std::vector<std::string> want = names;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Sorted(list_.p), want);
}

}  // namespace
