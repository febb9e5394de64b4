/*
 * Tests the merged view of a service built from three files: its definition, its override and its
 * runtime file, all read from the scratch directories passed as servicecfg::Dirs. Service()
 * rewrites the definition and deletes the other two files before writing the ones it is given, so
 * each case sees exactly the files it names. The tests cover reading a string value, the run state
 * with the enabled flag derived from auto_start and pause, and the is_package flag. Each test also
 * checks the error code left behind and what null or unknown arguments return.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "service/service_internal.h"
#include "servicecfg_test_util.h"
#include "vlibc.h"

namespace {

using namespace svctest;

class ServiceValue : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dirs_.ok());
        VLIBCErrorSet(VERR_NONE, nullptr, 0);
        LogCaptureClear();
    }
    // Every call under test gets these scratch directories.
    const servicecfg::Dirs& D() const { return dirs_.dirs(); }
    // A service whose definition says auto_start, with an override and a
    // runtime file when given.
    void Service(const char* autoStart, const char* over = nullptr, const char* run = nullptr) {
        // The autoStart text is pasted in as raw JSON after the key, so it can add members. For
        // example, "yes", "display_name": ... yields an object whose auto_start is "yes" plus
        // those extra members.
        dirs_.Put(0, "svc",
                  std::string(R"({"init_job_map": {"upstart": ["u"]}, "auto_start": )") +
                      autoStart + "}");
        // std::filesystem::remove reports an absent file by returning false, not by throwing, so
        // these calls only clear leftovers from the previous case.
        std::filesystem::remove(dirs_.File(1, "svc"));
        std::filesystem::remove(dirs_.File(2, "svc"));
        if (over) dirs_.Put(1, "svc", over);
        if (run) dirs_.Put(2, "svc", run);
    }
    ServiceDirs dirs_;
};

// A value in the override replaces the definition's value, and keys found only in the override or
// only in the runtime file are added to the view.
TEST_F(ServiceValue, StringValueOfTheMergedView) {
    Service(R"("yes", "display_name": "Directory Server", "n": 5, "arr": ["a"])",
            R"({"display_name": "LDAP", "over": "o"})", R"({"state": "running"})");
    struct Case {
        const char* name;
        const char* key;
        int cb;
        int want;
        const char* value;  // the buffer afterwards
        uint32_t code;
    };
    // A call returns 1 when the key is found, 0 when it is absent, and -1 on error. With cb 4,
    // "running" is cut to "run": three characters plus the terminator. A value that is a number or
    // an array is a format error, not an absent key.
    const Case kCases[] = {
        {"definition", "auto_start", 32, 1, "yes", VERR_NONE},
        {"override replaces", "display_name", 32, 1, "LDAP", VERR_NONE},
        {"override adds", "over", 32, 1, "o", VERR_NONE},
        {"runtime adds", "state", 32, 1, "running", VERR_NONE},
        {"cut to the buffer", "state", 4, 1, "run", VERR_NONE},
        {"absent", "pause", 32, 0, "", VERR_NONE},
        {"a number", "n", 32, -1, "", VERR_FORMAT},
        {"an array", "arr", 32, -1, "", VERR_FORMAT},
        {"size 0", "state", 0, -1, "", VERR_BAD_PARAM},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The buffer is reset each time, so an expected empty value cannot pass by holding text
        // from the previous case.
        char buf[32] = "";
        VLIBCErrorSet(VERR_NONE, nullptr, 0);
        EXPECT_EQ(servicecfg::StringValueGetWith(D(), "svc", c.key, buf, c.cb), c.want);
        EXPECT_STREQ(buf, c.value);
        EXPECT_EQ(VLIBCErrorCodeGet(), c.code);
    }
    // Only the last of the three null-argument calls has its error code checked.
    char buf[8];
    EXPECT_EQ(servicecfg::StringValueGetWith(D(), nullptr, "a", buf, 8), -1);
    EXPECT_EQ(servicecfg::StringValueGetWith(D(), "svc", nullptr, buf, 8), -1);
    EXPECT_EQ(servicecfg::StringValueGetWith(D(), "svc", "a", nullptr, 8), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), VERR_BAD_PARAM);
    // No definition: no view.
    EXPECT_EQ(servicecfg::StringValueGetWith(D(), "other", "auto_start", buf, 8), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), VERR_NO_ENTRY);
}

// Run state 1 stands for yes, 2 for no and 3 for pause. A runtime pause of "yes" turns 1 into 3
// but leaves 2 alone. The enabled flag is 1 for states 1 and 3, and 0 for state 2 and for any
// error.
TEST_F(ServiceValue, RunStateAndEnabled) {
    struct Case {
        const char* name;
        const char* autoStart;  // the definition's value, JSON
        const char* over;
        const char* run;
        int want;  // run state, or -1
        uint32_t code;
        int enabled;
    };
    // Values are read as at most five characters. So "pauseX" is read as "pause" and gives 3.
    // "yes!" fits whole, so it is not "yes" and is a format error. A pause value of "yesss" is
    // kept whole, differs from "yes", and gives no pause.
    const Case kCases[] = {
        {"yes", R"("yes")", nullptr, nullptr, 1, VERR_NONE, 1},
        {"no", R"("no")", nullptr, nullptr, 2, VERR_NONE, 0},
        {"pause", R"("pause")", nullptr, nullptr, 3, VERR_NONE, 1},
        {"case ignored", R"("YeS")", nullptr, nullptr, 1, VERR_NONE, 1},
        {"yes and paused", R"("yes")", nullptr, R"({"pause": "yes"})", 3, VERR_NONE, 1},
        {"yes and pause in capitals", R"("yes")", nullptr, R"({"pause": "YES"})", 3, VERR_NONE, 1},
        {"yes, pause no", R"("yes")", R"({"pause": "no"})", nullptr, 1, VERR_NONE, 1},
        {"no stays no when paused", R"("no")", nullptr, R"({"pause": "yes"})", 2, VERR_NONE, 0},
        {"override disables", R"("yes")", R"({"auto_start": "no"})", nullptr, 2, VERR_NONE, 0},
        {"runtime over override", R"("no")", R"({"auto_start": "no"})",
         R"({"auto_start": "Pause"})", 3, VERR_NONE, 1},
        // Both values are read as five characters at most.
        {"pause cut to five", R"("pauseX")", nullptr, nullptr, 3, VERR_NONE, 1},
        {"yes with more", R"("yes!")", nullptr, nullptr, -1, VERR_FORMAT, 0},
        {"pause value cut", R"("yes")", nullptr, R"({"pause": "yesss"})", 1, VERR_NONE, 1},
        {"unknown", R"("maybe")", nullptr, nullptr, -1, VERR_FORMAT, 0},
        {"empty", R"("")", nullptr, nullptr, -1, VERR_FORMAT, 0},
        {"override makes it a number", R"("yes")", R"({"auto_start": 1})", nullptr, -1, VERR_FORMAT,
         0},
        {"pause not a string", R"("yes")", nullptr, R"({"pause": true})", -1, VERR_FORMAT, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Service(c.autoStart, c.over, c.run);
        VLIBCErrorSet(VERR_NONE, nullptr, 0);
        int state = 0;
        // Success returns 0; the run state is written only through the pointer.
        EXPECT_EQ(servicecfg::RunkeyGetWith(D(), "svc", &state), c.want < 0 ? -1 : 0);
        // The state is only meaningful, and so only checked, when the call succeeds.
        if (c.want > 0) {
            EXPECT_EQ(state, c.want);
        }
        EXPECT_EQ(VLIBCErrorCodeGet(), c.code);
        EXPECT_EQ(servicecfg::ServiceIsEnabledWith(D(), "svc"), c.enabled);
    }
    int state = 0;
    EXPECT_EQ(servicecfg::RunkeyGetWith(D(), "svc", nullptr), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), VERR_BAD_PARAM);
    EXPECT_EQ(servicecfg::RunkeyGetWith(D(), nullptr, &state), -1);
    // Null or unknown services read as not enabled rather than failing.
    EXPECT_EQ(servicecfg::ServiceIsEnabledWith(D(), nullptr), 0);
    EXPECT_EQ(servicecfg::ServiceIsEnabledWith(D(), "missing"), 0);
}

// Only the exact, case-sensitive string "yes" in is_package counts. Anything else gives 0,
// including a missing key, a non-string value or a missing service, where auto_start is read
// without regard to case.
TEST_F(ServiceValue, IsPackage) {
    struct Case {
        const char* name;
        const char* over;
        int want;
    };
    const Case kCases[] = {
        {"yes", R"({"is_package": "yes"})", 1},
        {"case matters", R"({"is_package": "Yes"})", 0},
        {"no", R"({"is_package": "no"})", 0},
        {"yes with more", R"({"is_package": "yes "})", 0},
        {"absent", "{}", 0},
        {"not a string", R"({"is_package": true})", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Service(R"("yes")", c.over);
        EXPECT_EQ(servicecfg::ServiceIsPackageWith(D(), "svc"), c.want);
    }
    EXPECT_EQ(servicecfg::ServiceIsPackageWith(D(), "missing"), 0);
    LogCaptureClear();
    EXPECT_EQ(VESKServiceIsPackage(nullptr), 0);
    EXPECT_EQ(VLIBCErrorCodeGet(), VERR_BAD_PARAM);
    // LoggedErrors keeps the message text as it was logged, so the trailing newline is part of the
    // expected string.
    EXPECT_EQ(LoggedErrors(),
              std::vector<std::string>{
                  "service_is_package Invaild Argument (((void *)0) != szServ)=[0]\n"});
}

}  // namespace
