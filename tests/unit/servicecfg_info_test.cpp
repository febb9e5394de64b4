/*
 * Checks the string-list entries of a service's configuration. VESKServiceCfgListGetFromArray
 * copies the string items of a JSON array member into an SzList. ConfigInfoGetWith picks one entry
 * by a single bit and reads it from the merged view of the definition, override and runtime files.
 * ConfigInfoSetWith writes the entry back: custom (0x080) goes to the runtime file and every other
 * entry to the override file. The fixture's Get and Set give each call a fresh list owner.
 */
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "log_capture.h"
#include "servicecfg_test_util.h"
#include "vlibc.h"

namespace {

using namespace svctest;
using servicecfg::JsonPtr;

// The return is the list's item count after the call, not the number added: a list holding "b" and
// "x" gains only "a" and "c" from "mixed", so the result is 4. Non-string items and items already
// present are skipped. An absent or non-array member gives 0 and leaves the list untouched.
TEST(ServiceCfgListFromArray, Cases) {
    JsonPtr obj(json_tokener_parse(
        R"({"mixed": ["a", 1, "b", null, {"c": 1}, ["d"], "a", true, "c"], "empty": [],)"
        R"( "str": "a", "obj": {"k": ["x"]}, "dup": ["z", "z"]})"));
    ASSERT_TRUE(obj);
    struct Case {
        const char* name;
        std::vector<std::string> before;
        const char* key;
        int want;
        std::vector<std::string> after;
    };
    const Case kCases[] = {
        {"strings only, no duplicates", {}, "mixed", 3, {"a", "b", "c"}},
        {"items already held are skipped", {"b", "x"}, "mixed", 4, {"b", "x", "a", "c"}},
        {"duplicates inside the array", {}, "dup", 1, {"z"}},
        {"empty array", {"q"}, "empty", 1, {"q"}},
        // Absent or not an array: 0, whatever the list holds.
        {"absent", {"q"}, "none", 0, {"q"}},
        {"a string", {"q"}, "str", 0, {"q"}},
        {"an object", {}, "obj", 0, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case starts from its own list, filled with the items it already holds.
        ListOwner list;
        for (const std::string& s : c.before) ASSERT_GE(VLIBCSzListAppend(&list.p, s.c_str()), 0);
        EXPECT_EQ(VESKServiceCfgListGetFromArray(obj.get(), c.key, &list.p), c.want);
        EXPECT_EQ(Items(list.p), c.after);
    }
    // Not an object: nothing under any key.
    JsonPtr array(json_tokener_parse(R"(["a"])"));
    // A root that is not an object gives 0, not the -1 of an argument failure.
    ListOwner list;
    EXPECT_EQ(VESKServiceCfgListGetFromArray(array.get(), "0", &list.p), 0);

    // Points at a null list, so the list itself must exist and not only the pointer to it.
    SzList* none = nullptr;
    const struct {
        const char* name;
        json_object* obj;
        const char* key;
        SzList** pList;
    } kBad[] = {
        {"no object", nullptr, "mixed", &list.p},
        {"no key", obj.get(), nullptr, &list.p},
        {"no list pointer", obj.get(), "mixed", nullptr},
        {"no list", obj.get(), "mixed", &none},
    };
    for (const auto& c : kBad) {
        SCOPED_TRACE(c.name);
        // Cleared each round so that the code checked comes from this call alone.
        VLIBCErrorSet(VERR_NONE, nullptr, 0);
        EXPECT_EQ(VESKServiceCfgListGetFromArray(c.obj, c.key, c.pList), -1);
        EXPECT_EQ(VLIBCErrorCodeGet(), VERR_BAD_PARAM);
    }
}

// The definition holds a duplicate and a number among its volumes, plus two init kinds, so a test
// can tell which file a read used and what was dropped.
class ServiceCfgInfo : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dirs_.ok());
        VLIBCErrorSet(VERR_NONE, nullptr, 0);
        LogCaptureClear();
        dirs_.Put(
            0, "svc",
            R"({"auto_start": "yes", "init_job_map": {"upstart": ["u1", "u2"], "sysv": ["s"]},)"
            R"( "required_resource": {"volume": ["/volume1", "/volume1", 7], "share": ["docs"]},)"
            R"( "required_veskservice": ["a", "b"], "request_service": ["r"]})");
    }
    const servicecfg::Dirs& D() const { return dirs_.dirs(); }
    // Returns the items even when the call fails, so failure cases compare against an empty
    // vector; want is the expected return code.
    std::vector<std::string> Get(int bit, int want = 0) {
        ListOwner list;
        EXPECT_EQ(servicecfg::ConfigInfoGetWith(D(), "svc", bit, &list.p), want);
        return Items(list.p);
    }
    // With nullList, null is passed in place of the list, so "none" can be told apart from an
    // empty list.
    int Set(int bit, std::vector<std::string> items, bool nullList = false) {
        ListOwner list;
        for (const std::string& s : items) EXPECT_GE(VLIBCSzListAppend(&list.p, s.c_str()), 0);
        return servicecfg::ConfigInfoSetWith(D(), "svc", bit, nullList ? nullptr : list.p);
    }
    ServiceDirs dirs_;
};

// The override replaces init_job_map as a whole and replaces required_veskservice; custom comes
// from the runtime file. Entries that no file holds give an empty list and 0.
TEST_F(ServiceCfgInfo, EntriesOfTheMergedView) {
    dirs_.Put(1, "svc", R"({"required_veskservice": ["c"], "init_job_map": {"upstart": ["o"]}})");
    dirs_.Put(2, "svc", R"({"custom": ["vos-upgrade", 3, "keep", "keep"]})");
    struct Case {
        const char* name;
        int bit;
        std::vector<std::string> want;
    };
    // Volume and share sit under required_resource, upstart and sysv under init_job_map, and the
    // rest at the root.
    const Case kCases[] = {
        {"volume, without duplicates or numbers", 0x001, {"/volume1"}},
        {"share", 0x002, {"docs"}},
        {"upstart of the override's init_job_map", 0x004, {"o"}},
        {"sysv gone with the definition's init_job_map", 0x008, {}},
        {"required_veskservice replaced", 0x010, {"c"}},
        {"conflict_veskservice absent", 0x020, {}},
        {"firewall_section_map absent", 0x040, {}},
        {"custom of the runtime file", 0x080, {"vos-upgrade", "keep"}},
        {"request_service", 0x100, {"r"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Get(c.bit), c.want);
    }
}

TEST_F(ServiceCfgInfo, GetFailures) {
    // Zero, two bits at once, a bit past request_service and -1 are each refused.
    for (const int bit : {0, 0x003, 0x200, -1}) {
        SCOPED_TRACE(bit);
        VLIBCErrorSet(VERR_NONE, nullptr, 0);
        EXPECT_EQ(Get(bit, -1), std::vector<std::string>{});
        EXPECT_EQ(VLIBCErrorCodeGet(), VERR_BAD_PARAM);
    }
    ListOwner list;
    EXPECT_EQ(servicecfg::ConfigInfoGetWith(D(), nullptr, 0x80, &list.p), -1);
    EXPECT_EQ(servicecfg::ConfigInfoGetWith(D(), "svc", 0x80, nullptr), -1);
    // An unknown service fails with VERR_NO_ENTRY rather than giving an empty list.
    EXPECT_EQ(servicecfg::ConfigInfoGetWith(D(), "missing", 0x80, &list.p), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), VERR_NO_ENTRY);
    // A holding member that the override made something else.
    dirs_.Put(1, "svc", R"({"required_resource": ["v"]})");
    VLIBCErrorSet(VERR_NONE, nullptr, 0);
    // The override turned required_resource into an array, so a read of volume beneath it fails
    // with VERR_FORMAT, while the root entry required_veskservice still reads from the definition.
    EXPECT_EQ(Get(0x001, -1), std::vector<std::string>{});
    EXPECT_EQ(VLIBCErrorCodeGet(), VERR_FORMAT);
    // Entries at the root do not care.
    EXPECT_EQ(Get(0x010), (std::vector<std::string>{"a", "b"}));
}

// The runtime "custom" entry changes and nothing else in the runtime file.
TEST_F(ServiceCfgInfo, SetCustomKeepsTheOtherRuntimeMembers) {
    dirs_.Put(
        2, "svc",
        R"({"pause": "no", "custom": ["vos-upgrade", "keep"], "state": {"pid": 12, "x": [1, "2"]}})");
    // custom comes out after the kept members: it is added back at the end, not changed in place.
    ASSERT_EQ(Set(0x080, {"keep", "new"}), 0);
    EXPECT_EQ(JsonFileText(dirs_.File(2, "svc")),
              R"({"pause":"no","state":{"pid":12,"x":[1,"2"]},"custom":["keep","new"]})");
    EXPECT_EQ(Get(0x080), (std::vector<std::string>{"keep", "new"}));

    // An empty list, or none, removes the key.
    ASSERT_EQ(Set(0x080, {}), 0);
    // With an empty list the key goes and the other members keep their order.
    EXPECT_EQ(JsonFileText(dirs_.File(2, "svc")),
              R"({"pause":"no","state":{"pid":12,"x":[1,"2"]}})");
    dirs_.Put(2, "svc", R"({"custom": ["a"], "b": "c"})");
    ASSERT_EQ(Set(0x080, {}, true), 0);
    EXPECT_EQ(JsonFileText(dirs_.File(2, "svc")), R"({"b":"c"})");

    // Definition and override stay as they were; no temporary files.
    EXPECT_FALSE(PathExists(dirs_.over()));
    // The override was never created, and the target is the only file in the runtime directory.
    EXPECT_EQ(DirNames(dirs_.run()), std::vector<std::string>{"svc.cfg"});
    struct stat st {};
    ASSERT_EQ(::stat(dirs_.File(2, "svc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(ServiceCfgInfo, SetWritesTheEntryToItsKind) {
    struct Case {
        const char* name;
        const char* over;  // the override before, null: none
        int bit;
        std::vector<std::string> items;
        const char* want;  // the override after
    };
    // Volume, share and sysv go into their holder object, which is made when missing and replaced
    // when it is not an object; the holder's other members stay. Root entries go at the root, in
    // list order and with empty strings kept. json-c writes "/" as "\/". An empty list leaves an
    // empty holder, unlike custom, which loses its key.
    const Case kCases[] = {
        {"new override with a holding object",
         nullptr,
         0x001,
         {"/volume2", "/volume1"},
         R"({"required_resource":{"volume":["\/volume2","\/volume1"]}})"},
        {"holder kept with its other members",
         R"({"required_resource": {"share": ["s"]}, "k": 1})",
         0x001,
         {"/volume3"},
         R"({"required_resource":{"share":["s"],"volume":["\/volume3"]},"k":1})"},
        {"holder that is not an object is replaced",
         R"({"init_job_map": ["x"], "k": 1})",
         0x008,
         {"s2"},
         R"({"init_job_map":{"sysv":["s2"]},"k":1})"},
        {"empty list leaves the holder",
         R"({"required_resource": {"share": ["s"]}})",
         0x002,
         {},
         R"({"required_resource":{}})"},
        {"root entry",
         R"({"auto_start": "no"})",
         0x040,
         {"web", "", "ssh"},
         R"({"auto_start":"no","firewall_section_map":["web","","ssh"]})"},
        {"list order kept",
         nullptr,
         0x100,
         {"z", "a", "m"},
         R"({"request_service":["z","a","m"]})"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Removed each round, so cases with no override start without one.
        std::filesystem::remove(dirs_.File(1, "svc"));
        if (c.over) dirs_.Put(1, "svc", c.over);
        ASSERT_EQ(Set(c.bit, c.items), 0);
        EXPECT_EQ(JsonFileText(dirs_.File(1, "svc")), c.want);
        // Entries other than custom never create a runtime file.
        EXPECT_FALSE(PathExists(dirs_.File(2, "svc")));
    }
}

TEST_F(ServiceCfgInfo, SetFailures) {
    for (const int bit : {0, 0x003, 0x400}) {
        SCOPED_TRACE(bit);
        VLIBCErrorSet(VERR_NONE, nullptr, 0);
        EXPECT_EQ(Set(bit, {"a"}), -1);
        EXPECT_EQ(VLIBCErrorCodeGet(), VERR_BAD_PARAM);
    }
    // A null service name fails before the runtime directory is made.
    EXPECT_EQ(servicecfg::ConfigInfoSetWith(D(), nullptr, 0x80, nullptr), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), VERR_BAD_PARAM);
    EXPECT_FALSE(PathExists(dirs_.run()));

    // A runtime file holding an array is removed by the read, and this set
    // fails; the next one starts from an empty file.
    dirs_.Put(2, "svc", R"(["custom"])");
    LogCaptureClear();
    // The read behind the set finds an array root, deletes the runtime file and logs once; the set
    // then logs its own line and fails with VERR_FORMAT.
    EXPECT_EQ(Set(0x080, {"a"}), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), VERR_FORMAT);
    const std::vector<std::string> logs = LoggedErrors();
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[1],
              "servicecfg_config_info_set Failed to get json object for set service config info");
    EXPECT_EQ(DirNames(dirs_.run()), std::vector<std::string>{});
    // The next set finds no file, so the runtime object holds only custom.
    ASSERT_EQ(Set(0x080, {"a"}), 0);
    EXPECT_EQ(JsonFileText(dirs_.File(2, "svc")), R"({"custom":["a"]})");
}

}  // namespace
