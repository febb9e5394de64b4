/*
 * Tests VESKServiceCfgValidate against definition files written into a private scratch directory.
 * Each case writes svc.cfg, resets the library error and the log capture, calls the validator, and
 * checks four things: the return value, the error code, the error's file, and the exact error
 * lines logged. A broken rule gives VERR_FORMAT and two lines: the rule's message, then the file's
 * failure line. Content that json-c cannot read gives a single "not a json format file" line. A
 * null path gives VERR_BAD_PARAM, a missing file gives VERR_NO_ENTRY with nothing logged, and an
 * unreadable file gives VERR_SYSTEM.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "servicecfg_test_util.h"
#include "vlibc.h"

namespace {

using namespace svctest;

// Each test gets its own ServiceDirs, so files written by one test never reach another and all of
// them go when the fixture is destroyed.
class Validate : public ::testing::Test {
protected:
    void SetUp() override {
        // If mkdtemp failed, def() is empty and every path built from it would start at "/", such
        // as "/svc.cfg"; the assert stops the test before anything is written there.
        ASSERT_TRUE(dirs_.ok());
        // Clears any error code an earlier test left behind, so the expectations see only what
        // this test's calls set.
        VLIBCErrorSet(VERR_NONE, nullptr, 0);
        LogCaptureClear();
    }
    ServiceDirs dirs_;
};

// A definition with one rule broken fails with that rule's message and the
// file's "CheckFromat failed"; the rules are tried in their fixed order.
TEST_F(Validate, RuleTable) {
    struct Case {
        const char* name;
        const char* text;
        const char* broken;  // the rule's message; null: valid
    };
    // The ordering cases break several rules at once. For example, {"service_name": ["a"]} also
    // lacks auto_start and init_job_map, yet only the service_name type message is expected, so
    // service_name is checked before auto_start.
    const Case kCases[] = {
        {"minimal", kMinimalDefinition, nullptr},
        {"every optional member well typed",
         R"({"service_name": "a", "user_controllable": "yes", "support_one_click_enable": "no",
             "auto_start": "no", "required_resource": {"volume": ["v"], "share": ["s"], "custom": ["c"]},
             "init_job_map": {"upstart": ["u"], "sysv": ["s"]}, "required_veskservice": ["r"],
             "conflict_veskservice": ["c"], "firewall_section_map": ["f"], "status_hook": "h",
             "start_hook": "h", "stop_hook": "h", "restart_hook": "h", "reload_hook": "h",
             "display_name": "d", "skip_bootup_check": "yes", "request_service": ["q"],
             "set_start_on_bootup": "yes", "set_stop_on_bootup": "yes", "unknown": [1, {}]})",
         nullptr},
        {"no auto_start", R"({"init_job_map": {"upstart": ["svc"]}})",
         "required key [auto_start] not exist"},
        {"auto_start a number", R"({"auto_start": 1, "init_job_map": {"upstart": ["svc"]}})",
         "[auto_start] json type is not correct"},
        {"auto_start null", R"({"auto_start": null, "init_job_map": {"upstart": ["svc"]}})",
         "[auto_start] json type is not correct"},
        {"no init_job_map", R"({"auto_start": "yes"})", "required key [init_job_map] not exist"},
        {"init_job_map an array", R"({"auto_start": "yes", "init_job_map": ["svc"]})",
         "[init_job_map] json type is not correct"},
        {"no upstart", R"({"auto_start": "yes", "init_job_map": {"sysv": ["svc"]}})",
         "required key [upstart] not exist"},
        {"empty upstart", R"({"auto_start": "yes", "init_job_map": {"upstart": []}})",
         "[upstart] json array is empty"},
        {"upstart a string", R"({"auto_start": "yes", "init_job_map": {"upstart": "svc"}})",
         "[upstart] json type is not correct"},
        {"empty sysv", R"({"auto_start": "yes", "init_job_map": {"upstart": ["u"], "sysv": []}})",
         "[sysv] json array is empty"},
        {"required_resource absent is fine", kMinimalDefinition, nullptr},
        {"required_resource a string",
         R"({"auto_start": "yes", "required_resource": "v", "init_job_map": {"upstart": ["u"]}})",
         "[required_resource] is not a json type object"},
        {"required_resource without its members",
         R"({"auto_start": "yes", "required_resource": {}, "init_job_map": {"upstart": ["u"]}})",
         nullptr},
        {"empty volume",
         R"({"auto_start": "yes", "required_resource": {"volume": []}, "init_job_map": {"upstart": ["u"]}})",
         "[volume] json array is empty"},
        {"custom an object",
         R"({"auto_start": "yes", "required_resource": {"custom": {}}, "init_job_map": {"upstart": ["u"]}})",
         "[custom] json type is not correct"},
        {"display_name a number",
         R"({"auto_start": "yes", "init_job_map": {"upstart": ["u"]}, "display_name": 5})",
         "[display_name] json type is not correct"},
        {"empty request_service",
         R"({"auto_start": "yes", "init_job_map": {"upstart": ["u"]}, "request_service": []})",
         "[request_service] json array is empty"},
        {"set_stop_on_bootup an array",
         R"({"auto_start": "yes", "init_job_map": {"upstart": ["u"]}, "set_stop_on_bootup": ["y"]})",
         "[set_stop_on_bootup] json type is not correct"},
        // The first broken rule in table order is the one reported.
        {"service_name before auto_start", R"({"service_name": ["a"]})",
         "[service_name] json type is not correct"},
        {"auto_start before init_job_map", R"({"hooks": 1})",
         "required key [auto_start] not exist"},
        {"required_resource before upstart",
         R"({"auto_start": "yes", "required_resource": [], "init_job_map": {"upstart": []}})",
         "[required_resource] is not a json type object"},
        // A root that is not an object has none of the members.
        {"array root", R"([{"auto_start": "yes", "init_job_map": {"upstart": ["u"]}}])",
         "required key [auto_start] not exist"},
        {"string root", R"("auto_start")", "required key [auto_start] not exist"},
    };
    // Every case uses the same file, and Put truncates it, so no text from an earlier case is left
    // in it.
    const std::string path = dirs_.def() + "/svc.cfg";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        dirs_.Put(VSERVICE_CFG_DEFINITION, "svc", c.text);
        // Resetting per case is needed because the log lines are compared as a whole list, and a
        // failing case's lines would otherwise show up in the next case.
        VLIBCErrorSet(VERR_NONE, nullptr, 0);
        LogCaptureClear();
        if (!c.broken) {
            EXPECT_EQ(VESKServiceCfgValidate(path.c_str()), 0);
            EXPECT_EQ(VLIBCErrorCodeGet(), VERR_NONE);
            EXPECT_TRUE(LoggedErrors().empty());
            continue;
        }
        // Any broken rule makes the validator return -1 and set VERR_FORMAT, whichever rule it
        // was.
        EXPECT_EQ(VESKServiceCfgValidate(path.c_str()), -1);
        EXPECT_EQ(VLIBCErrorCodeGet(), VERR_FORMAT);
        EXPECT_STREQ(VLIBCErrorFileGet(), "servicecfg_validate");
        // LoggedErrors drops the ":<line>" part, so a logged "servicecfg_validate:123 required key
        // [auto_start] not exist" becomes the first expected string.
        const std::vector<std::string> want = {
            std::string("servicecfg_validate ") + c.broken,
            "servicecfg_validate [" + path + "] CheckFromat failed"};
        // The whole list must match, so exactly these two lines must be logged, in this order, and
        // nothing else.
        EXPECT_EQ(LoggedErrors(), want);
    }
}

// The literal null counts as unparsable here, unlike the string root in RuleTable, which reaches
// the rule checks.
TEST_F(Validate, FileThatIsNotJson) {
    const struct {
        const char* name;
        const char* text;
    } kCases[] = {
        {"empty file", ""},
        {"text", "auto_start=yes\n"},
        {"cut short", R"({"auto_start": "yes", "init_job_map": {"upstart": ["u"])"},
        {"null literal", "null"},
    };
    const std::string path = dirs_.def() + "/svc.cfg";
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        dirs_.Put(VSERVICE_CFG_DEFINITION, "svc", c.text);
        LogCaptureClear();
        EXPECT_EQ(VESKServiceCfgValidate(path.c_str()), -1);
        EXPECT_EQ(VLIBCErrorCodeGet(), VERR_FORMAT);
        // Only the one line is expected: unparsable content does not also produce the failure line
        // that rule breaks add.
        EXPECT_EQ(LoggedErrors(), std::vector<std::string>{"servicecfg_validate [" + path +
                                                           "] is not a json format file."});
    }
}

// A null path is logged as an error, but a path to a file that is not there fails quietly, with
// nothing logged.
TEST_F(Validate, MissingPathOrFile) {
    EXPECT_EQ(VESKServiceCfgValidate(nullptr), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), VERR_BAD_PARAM);
    EXPECT_EQ(LoggedErrors(), std::vector<std::string>{"servicecfg_validate Bad Parameters."});

    // Without this clear, the bad-parameter line from the null call would still be in the capture
    // when the second call is checked.
    LogCaptureClear();
    EXPECT_EQ(VESKServiceCfgValidate((dirs_.def() + "/none.cfg").c_str()), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), VERR_NO_ENTRY);
    EXPECT_TRUE(LoggedErrors().empty());
}

// A definition that is there but not readable is a system failure.
TEST_F(Validate, UnreadableFile) {
    // Root ignores permission bits, so a file with mode 0 would still be read and the validator
    // would succeed.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    dirs_.Put(VSERVICE_CFG_DEFINITION, "locked", kMinimalDefinition);
    // The scratch directory is still removed afterwards, because deleting a file depends on the
    // directory's permissions, not the file's.
    ASSERT_EQ(::chmod(dirs_.File(VSERVICE_CFG_DEFINITION, "locked").c_str(), 0), 0);
    EXPECT_EQ(VESKServiceCfgValidate(dirs_.File(VSERVICE_CFG_DEFINITION, "locked").c_str()), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), VERR_SYSTEM);
}

}  // namespace
