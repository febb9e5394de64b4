/*
 * Checks the lowest layer of the service configuration: the path of a file of one kind, one file
 * read as a JSON object, the merged view, and the writer. Kinds 0, 1 and 2 are the definition,
 * override and runtime files. RootObjectGetWith treats them differently. A definition must exist
 * and pass validation, and it stays on disk when it fails. An override or runtime file that is
 * missing, null or not JSON reads as an empty object. An override or runtime holding an array, and
 * a runtime holding a string or number, is deleted and reads as null. RootObjectMergedGetWith
 * starts from the validated definition and lets the override, then the runtime file, replace
 * top-level members.
 */
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "log_capture.h"
#include "servicecfg_test_util.h"
#include "vlibc.h"

namespace {

using namespace svctest;

using servicecfg::JsonPtr;

class ServiceCfgTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dirs_.ok());
        VLIBCErrorSet(VERR_NONE, nullptr, 0);
        LogCaptureClear();
    }
    const servicecfg::Dirs& D() const { return dirs_.dirs(); }
    ServiceDirs dirs_;
};

// The public paths are the device's; nothing is opened.
TEST(ServiceCfgPath, KindsAndCutting) {
    // cb counts the terminator: 11 keeps the first ten characters, "/run/vesks", and 1 leaves only
    // the terminator. Kinds outside 0 to 2, and a name that climbs out of the directory, are
    // refused.
    struct Case {
        const char* name;
        int kind;
        const char* service;
        int cb;
        const char* want;  // null: -1 with VERR_BAD_PARAM
    };
    const Case kCases[] = {
        {"definition", 0, "ldap-server", 256, "/usr/vesk/etc/veskservice.d/ldap-server.cfg"},
        {"override", 1, "ldap-server", 256, "/usr/vesk/etc/veskservice.override/ldap-server.cfg"},
        {"runtime", 2, "pkg-Spreadsheet", 256, "/run/veskservice/service/pkg-Spreadsheet.cfg"},
        {"cut to the size", 2, "abc", 11, "/run/vesks"},
        {"one byte", 0, "abc", 1, ""},
        {"kind 3", 3, "abc", 256, nullptr},
        {"kind -1", -1, "abc", 256, nullptr},
        {"name leading out", 0, "../../../etc/passwd", 256, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        char buf[256] = "untouched";
        VLIBCErrorSet(VERR_NONE, nullptr, 0);
        if (!c.want) {
            EXPECT_EQ(VESKServiceCfgConfigPathGet(c.kind, c.service, buf, c.cb), -1);
            EXPECT_EQ(VLIBCErrorCodeGet(), VERR_BAD_PARAM);
            continue;
        }
        EXPECT_EQ(VESKServiceCfgConfigPathGet(c.kind, c.service, buf, c.cb), 0);
        EXPECT_STREQ(buf, c.want);
    }
}

// Each refusal logs the checked condition as text, so the log shows which argument was wrong.
TEST(ServiceCfgPath, ArgumentFailuresNameTheCondition) {
    char buf[64];
    const struct {
        const char* name;
        const char* service;
        char* buf;
        int cb;
        const char* cond;
    } kCases[] = {
        {"no service", nullptr, buf, 64, "((void *)0) != szService"},
        {"no buffer", "a", nullptr, 64, "((void *)0) != szPath"},
        {"size 0", "a", buf, 0, "0 < cbPath"},
        {"negative size", "a", buf, -1, "0 < cbPath"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        LogCaptureClear();
        VLIBCErrorSet(VERR_NONE, nullptr, 0);
        EXPECT_EQ(VESKServiceCfgConfigPathGet(0, c.service, c.buf, c.cb), -1);
        EXPECT_EQ(VLIBCErrorCodeGet(), VERR_BAD_PARAM);
        // The expected line carries "=[0]" and its own trailing newline.
        EXPECT_EQ(LoggedErrors(), std::vector<std::string>{
                                      std::string("servicecfg_config_path_get Invaild Argument (") +
                                      c.cond + ")=[0]\n"});
    }
}

TEST_F(ServiceCfgTest, ObjectOfEachKind) {
    struct Case {
        const char* name;
        int kind;
        const char* text;  // null: no file
        const char* want;  // compact JSON, or "null"
        bool fileStays;
        std::vector<std::string> logs;  // "<path>" stands for the file's path
    };
    // A definition holding an array logs only the format line, without validation lines; the other
    // bad definitions log the validator's lines first, then the getter's.
    const Case kCases[] = {
        {"definition",
         0,
         R"({"auto_start": "yes", "init_job_map": {"upstart": ["u"]}, "x": [1, "b"]})",
         R"({"auto_start":"yes","init_job_map":{"upstart":["u"]},"x":[1,"b"]})",
         true,
         {}},
        {"missing definition",
         0,
         nullptr,
         "null",
         false,
         {"servicecfg_root_object_get service config for service [svc] is not exist"}},
        {"definition without auto_start",
         0,
         R"({"init_job_map": {"upstart": ["u"]}})",
         "null",
         true,
         {"servicecfg_validate required key [auto_start] not exist",
          "servicecfg_validate [<path>] CheckFromat failed",
          "servicecfg_root_object_get Failed to validate service file [<path>]"}},
        {"definition holding an array",
         0,
         R"([1])",
         "null",
         true,
         {"servicecfg_root_object_get Incorrect object format on service [svc]"}},
        {"definition that is not JSON",
         0,
         "auto_start=yes",
         "null",
         true,
         {"servicecfg_validate [<path>] is not a json format file.",
          "servicecfg_root_object_get Failed to validate service file [<path>]"}},
        {"missing override", 1, nullptr, "{}", false, {}},
        {"override", 1, R"({"auto_start": "no"})", R"({"auto_start":"no"})", true, {}},
        {"override that is not JSON", 1, "{\"auto_start\": ", "{}", true, {}},
        {"override holding null", 1, "null", "{}", true, {}},
        {"override holding an array",
         1,
         R"(["auto_start"])",
         "null",
         false,
         {"servicecfg_root_object_get Incorrect object format on service [svc] type [1] config, "
          "remove file [<path>]"}},
        {"runtime holding an array",
         2,
         R"([{"custom": ["a"]}])",
         "null",
         false,
         {"servicecfg_root_object_get Incorrect object format on service [svc] type [2] config, "
          "remove file [<path>]"}},
        {"runtime holding a string",
         2,
         R"("custom")",
         "null",
         false,
         {"servicecfg_root_object_get Incorrect object format on service [svc] type [2] config, "
          "remove file [<path>]"}},
        {"runtime holding a number",
         2,
         "7\n",
         "null",
         false,
         {"servicecfg_root_object_get Incorrect object format on service [svc] type [2] config, "
          "remove file [<path>]"}},
        {"runtime", 2, R"({"custom": ["vos-upgrade"]})", R"({"custom":["vos-upgrade"]})", true, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = dirs_.File(c.kind, "svc");
        // Each case starts with no file of its kind, so the no-file cases see none.
        std::filesystem::remove(path);
        if (c.text) dirs_.Put(c.kind, "svc", c.text);
        LogCaptureClear();
        JsonPtr obj(servicecfg::RootObjectGetWith(D(), "svc", c.kind));
        EXPECT_EQ(JsonText(obj.get()), c.want);
        // fileStays tells deletion apart: bad definitions and override files that are not JSON
        // remain, while override or runtime files with a bad root are gone.
        EXPECT_EQ(PathExists(path), c.fileStays);
        std::vector<std::string> want;
        for (std::string l : c.logs) {
            // Up to two "<path>" marks per expected line are replaced with the file's path.
            if (const size_t at = l.find("<path>"); at != std::string::npos) l.replace(at, 6, path);
            if (const size_t at = l.find("<path>"); at != std::string::npos) l.replace(at, 6, path);
            want.push_back(l);
        }
        EXPECT_EQ(LoggedErrors(), want);
    }
}

// A bad kind gives null, VERR_BAD_PARAM and one line from the root getter; a null name adds the
// path getter's argument line in front of it.
TEST_F(ServiceCfgTest, ObjectOfABadKindOrName) {
    EXPECT_EQ(servicecfg::RootObjectGetWith(D(), "svc", 3), nullptr);
    EXPECT_EQ(VLIBCErrorCodeGet(), VERR_BAD_PARAM);
    EXPECT_EQ(LoggedErrors(),
              std::vector<std::string>{
                  "servicecfg_root_object_get Fail to get config for service [svc]"});
    LogCaptureClear();
    EXPECT_EQ(servicecfg::RootObjectGetWith(D(), nullptr, 0), nullptr);
    EXPECT_EQ(LoggedErrors(),
              (std::vector<std::string>{
                  "servicecfg_config_path_get Invaild Argument (((void *)0) != szService)=[0]\n",
                  "servicecfg_root_object_get Fail to get config for service [(null)]"}));
}

// Only top-level members are replaced: an object member of the override
// replaces the definition's member as a whole.
TEST_F(ServiceCfgTest, MergedView) {
    struct Case {
        const char* name;
        const char* over;  // null: no file
        const char* run;
        const char* want;
    };
    // The definition holds two object members, so a test can tell a whole-member replacement from
    // a merge inside one.
    const char* kDef =
        R"({"auto_start": "yes", "init_job_map": {"upstart": ["u"], "sysv": ["s"]},)"
        R"( "required_resource": {"volume": ["/volume1"], "share": ["docs"]}, "display_name": "Def"})";
    const Case kCases[] = {
        {"definition alone", nullptr, nullptr,
         R"({"auto_start":"yes","init_job_map":{"upstart":["u"],"sysv":["s"]},)"
         R"("required_resource":{"volume":["\/volume1"],"share":["docs"]},"display_name":"Def"})"},
        {"override replaces whole members and adds new ones",
         R"({"auto_start": "no", "required_resource": {"volume": ["/volume2"]}, "is_package": "yes"})",
         nullptr,
         R"({"auto_start":"no","init_job_map":{"upstart":["u"],"sysv":["s"]},)"
         R"("required_resource":{"volume":["\/volume2"]},"display_name":"Def","is_package":"yes"})"},
        {"runtime wins over override", R"({"auto_start": "no", "pause": "no"})",
         R"({"pause": "yes", "custom": ["vos-upgrade"]})",
         R"({"auto_start":"no","init_job_map":{"upstart":["u"],"sysv":["s"]},)"
         R"("required_resource":{"volume":["\/volume1"],"share":["docs"]},"display_name":"Def",)"
         R"("pause":"yes","custom":["vos-upgrade"]})"},
        {"members may change their type", R"({"init_job_map": "none", "display_name": null})",
         nullptr,
         R"({"auto_start":"yes","init_job_map":"none",)"
         R"("required_resource":{"volume":["\/volume1"],"share":["docs"]},"display_name":null})"},
        {"override and runtime that are not objects add nothing", R"([{"auto_start": "no"}])",
         "not json",
         R"({"auto_start":"yes","init_job_map":{"upstart":["u"],"sysv":["s"]},)"
         R"("required_resource":{"volume":["\/volume1"],"share":["docs"]},"display_name":"Def"})"},
    };
    // Written once; each case removes the override and runtime files so it starts from the
    // definition alone.
    dirs_.Put(VSERVICE_CFG_DEFINITION, "svc", kDef);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dirs_.File(1, "svc"));
        std::filesystem::remove(dirs_.File(2, "svc"));
        if (c.over) dirs_.Put(VSERVICE_CFG_OVERRIDE, "svc", c.over);
        if (c.run) dirs_.Put(VSERVICE_CFG_RUNTIME, "svc", c.run);
        JsonPtr merged(servicecfg::RootObjectMergedGetWith(D(), "svc"));
        // Members keep the definition's order, a replaced member keeps its place and a new one
        // goes at the end. In the third case the override's "pause" lands after display_name, the
        // runtime's "yes" replaces it there, and custom follows. A null member stays a member.
        EXPECT_EQ(JsonText(merged.get()), c.want);
    }
    // The definition itself never changes by a merge.
    EXPECT_EQ(ReadFile(dirs_.File(0, "svc")), kDef);
}

// An override alone gives no view, because the definition is missing.
TEST_F(ServiceCfgTest, MergedViewNeedsAValidDefinition) {
    dirs_.Put(VSERVICE_CFG_OVERRIDE, "svc",
              R"({"auto_start": "yes", "init_job_map": {"upstart": ["u"]}})");
    EXPECT_EQ(servicecfg::RootObjectMergedGetWith(D(), "svc"), nullptr);
    dirs_.Put(VSERVICE_CFG_DEFINITION, "svc",
              R"({"auto_start": "yes", "init_job_map": {"upstart": []}})");
    // A definition that fails validation (empty upstart list) also gives null, with VERR_FORMAT.
    EXPECT_EQ(servicecfg::RootObjectMergedGetWith(D(), "svc"), nullptr);
    EXPECT_EQ(VLIBCErrorCodeGet(), VERR_FORMAT);
}

TEST_F(ServiceCfgTest, RuntimeArrayIsDeletedAndThenAbsent) {
    dirs_.Put(VSERVICE_CFG_DEFINITION, "svc", kMinimalDefinition);
    dirs_.Put(VSERVICE_CFG_RUNTIME, "svc", R"(["custom"])");
    dirs_.Put(VSERVICE_CFG_RUNTIME, "other", R"({"custom": ["x"]})");
    // The runtime array adds nothing to the view, and its file is deleted while the other
    // service's runtime file stays.
    JsonPtr merged(servicecfg::RootObjectMergedGetWith(D(), "svc"));
    EXPECT_EQ(JsonText(merged.get()), R"({"auto_start":"yes","init_job_map":{"upstart":["svc"]}})");
    EXPECT_EQ(DirNames(dirs_.run()), std::vector<std::string>{"other.cfg"});
    // With that file gone, the runtime file reads as an empty object.
    JsonPtr again(servicecfg::RootObjectGetWith(D(), "svc", VSERVICE_CFG_RUNTIME));
    EXPECT_EQ(JsonText(again.get()), "{}");
}

TEST_F(ServiceCfgTest, WriterMakesDirectoryAndFile) {
    // A strict umask shows that the modes checked below do not follow it.
    const mode_t old = ::umask(077);
    JsonPtr obj(json_tokener_parse(R"({"custom": ["a", "b"], "n": {"k": 1}})"));
    ASSERT_EQ(servicecfg::RootObjectSetWith(D(), "svc", obj.get(), VSERVICE_CFG_RUNTIME), 0);
    ::umask(old);
    const std::string path = dirs_.File(VSERVICE_CFG_RUNTIME, "svc");
    // The output is indented by two spaces, with no space after a colon and no final newline.
    EXPECT_EQ(ReadFile(path),
              "{\n  \"custom\":[\n    \"a\",\n    \"b\"\n  ],\n  \"n\":{\n    \"k\":1\n  }\n}");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // Every directory the writer made has the exact mode, whatever the umask.
    for (const std::string& d :
         {dirs_.root() + "/run", dirs_.root() + "/run/veskservice", dirs_.run()}) {
        SCOPED_TRACE(d);
        ASSERT_EQ(::stat(d.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
    }
    EXPECT_EQ(DirNames(dirs_.run()), std::vector<std::string>{"svc.cfg"});
}

TEST_F(ServiceCfgTest, WriterReplacesTheFileAndWhatBlocksItsDirectory) {
    // A file where the override directory belongs is replaced by it.
    std::filesystem::create_directories(std::filesystem::path(dirs_.over()).parent_path());
    // A regular file is put where the override directory belongs, so that directory is blocked by
    // a file.
    dirs_.Put(VSERVICE_CFG_DEFINITION, "x", "");
    std::filesystem::copy_file(dirs_.File(0, "x"), dirs_.over());
    JsonPtr first(json_tokener_parse(R"({"auto_start": "no", "keep": 1})"));
    ASSERT_EQ(servicecfg::RootObjectSetWith(D(), "svc", first.get(), VSERVICE_CFG_OVERRIDE), 0);
    JsonPtr second(json_tokener_parse(R"({"auto_start": "yes"})"));
    // The second write replaces the first whole, so "keep" is gone.
    ASSERT_EQ(servicecfg::RootObjectSetWith(D(), "svc", second.get(), VSERVICE_CFG_OVERRIDE), 0);
    EXPECT_EQ(ReadFile(dirs_.File(1, "svc")), "{\n  \"auto_start\":\"yes\"\n}");
    // Only svc.cfg remains; no temporary file is left.
    EXPECT_EQ(DirNames(dirs_.over()), std::vector<std::string>{"svc.cfg"});
}

TEST_F(ServiceCfgTest, WriterFailuresLeaveTheTargetAndNoTemporaryFile) {
    JsonPtr obj(json_tokener_parse(R"({"auto_start": "no"})"));
    // The target is a directory: the rename fails and the new text goes.
    std::filesystem::create_directories(dirs_.File(VSERVICE_CFG_OVERRIDE, "svc") + "/inside");
    // The target is a non-empty directory, so the rename fails and the call returns -1 with
    // VERR_RENAME.
    EXPECT_EQ(servicecfg::RootObjectSetWith(D(), "svc", obj.get(), VSERVICE_CFG_OVERRIDE), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), VERR_RENAME);
    // The error records the writer's tag as the place that failed.
    EXPECT_STREQ(VLIBCErrorFileGet(), "servicecfg_root_object_set");
    // The new text is not left behind, and the directory in the target's place is unchanged.
    EXPECT_EQ(DirNames(dirs_.over()), std::vector<std::string>{"svc.cfg"});
    EXPECT_EQ(DirNames(dirs_.File(VSERVICE_CFG_OVERRIDE, "svc")),
              std::vector<std::string>{"inside"});
    // This failure sets the error code without logging a line.
    EXPECT_TRUE(LoggedErrors().empty());
}

TEST_F(ServiceCfgTest, WriterCannotMakeTheDirectory) {
    JsonPtr obj(json_tokener_parse("{}"));
    // A 300-character component is longer than the file system lets a name be, so the directory
    // cannot be made.
    const std::string longName(300, 'd');
    const std::string path = dirs_.root() + "/" + longName + "/svc.cfg";
    EXPECT_EQ(servicecfg::ServiceCfgFileWrite(path.c_str(), obj.get()), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), VERR_MKDIR_FAILED);
    const std::vector<std::string> logs = LoggedErrors();
    ASSERT_EQ(logs.size(), 1u);
    // rfind with a start of 0 checks only the prefix, since the rest of the line varies.
    EXPECT_EQ(logs[0].rfind("servicecfg_root_object_set VESKFSMkdirP(" + dirs_.root() + "/" +
                                longName + ") failed. [0x3C00 fs_mkdir_p:",
                            0),
              0u)
        << logs[0];
    EXPECT_NE(logs[0].find("] (File name too long)"), std::string::npos) << logs[0];
    // Nothing was created beside the definition directory.
    EXPECT_EQ(DirNames(dirs_.root()), std::vector<std::string>{"veskservice.d"});
}

TEST_F(ServiceCfgTest, WriterArguments) {
    JsonPtr obj(json_tokener_parse("{}"));
    struct Case {
        const char* name;
        const char* path;
        json_object* obj;
        const char* log;
    };
    // A path with no "/" has no directory part and is refused as a bad argument as well.
    const Case kCases[] = {
        {"no path", nullptr, obj.get(),
         "servicecfg_root_object_set Invaild Argument (((void *)0) != szPath)=[0]\n"},
        {"no object", "/nowhere/svc.cfg", nullptr,
         "servicecfg_root_object_set Invaild Argument (NULL != pObj)=[0]\n"},
        {"no directory part", "svc.cfg", obj.get(),
         "servicecfg_root_object_set faild to get dir path [svc.cfg]"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LogCaptureClear();
        VLIBCErrorSet(VERR_NONE, nullptr, 0);
        EXPECT_EQ(servicecfg::ServiceCfgFileWrite(c.path, c.obj), -1);
        EXPECT_EQ(VLIBCErrorCodeGet(), VERR_BAD_PARAM);
        EXPECT_EQ(LoggedErrors(), std::vector<std::string>{c.log});
    }
    // Through the operation: the path is built first.
    LogCaptureClear();
    // The only log line is the writer's object check, so building the path for kind 2 raised
    // nothing of its own.
    EXPECT_EQ(servicecfg::RootObjectSetWith(D(), "svc", nullptr, VSERVICE_CFG_RUNTIME), -1);
    EXPECT_EQ(LoggedErrors(),
              std::vector<std::string>{
                  "servicecfg_root_object_set Invaild Argument (NULL != pObj)=[0]\n"});
    // Kind 7 is refused before either directory is made.
    EXPECT_EQ(servicecfg::RootObjectSetWith(D(), "svc", obj.get(), 7), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), VERR_BAD_PARAM);
    EXPECT_FALSE(PathExists(dirs_.run()));
    EXPECT_FALSE(PathExists(dirs_.over()));
}

}  // namespace
