// Texts of the compatibility precheck: package texts with their placeholder
// (never used as a format), cutting to the buffers, the release to
// recommend, the package note and the office suite version.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "updater_precheck.h"
#include "updater_util.h"
#include "vlibc.h"

namespace {

// The buffer is prefilled with 'X', and the result is read up to the first NUL, so the call must
// terminate within cb.
std::string Fill(const char* text, const char* value, size_t cb = 8192) {
    std::vector<char> buf(cb, 'X');
    UPDTPrecheckFillPlaceholder(buf.data(), cb, text, value);
    return std::string(buf.data());
}

// Only the first "%s" is replaced, and the value goes in as plain text. Every other '%' sequence,
// in the text or in the value, is copied unchanged. A null text gives "", and a null value inserts
// nothing.
TEST(UpdaterPrecheckText, PlaceholderIsReplacedAsPlainText) {
    struct Case {
        const char* name;
        const char* text;
        const char* value;
        const char* want;
    };
    const Case kCases[] = {
        {"one placeholder", "Please update to %s first.", "VOS 6.0-7321",
         "Please update to VOS 6.0-7321 first."},
        {"at the start", "%s is required", "VOS 5.0", "VOS 5.0 is required"},
        {"at the end", "Required: %s", "VOS 2.1", "Required: VOS 2.1"},
        {"no placeholder", "Your system is too old.", "VOS 4.3", "Your system is too old."},
        {"only the first of two", "%s and %s", "ExaPool", "ExaPool and %s"},
        {"conversions that would write", "%n%n%s%n", "VOS 6.0-7321", "%n%nVOS 6.0-7321%n"},
        {"conversions that would read", "%d %x %p %s %s %ld", "V", "%d %x %p V %s %ld"},
        {"percent signs stay", "50%% of 100% %s", "V", "50%% of 100% V"},
        {"value with conversions", "[%s]", "%n%s", "[%n%s]"},
        {"empty text", "", "VOS 6.0-7321", ""},
        {"null text", nullptr, "VOS 6.0-7321", ""},
        {"null value", "need %s.", nullptr, "need ."},
        {"lone percent at the end", "abc %", "V", "abc %"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Fill(c.text, c.value), c.want);
    }
}

TEST(UpdaterPrecheckText, FilledTextIsCutToTheBuffer) {
    struct Case {
        const char* name;
        std::string text;
        std::string value;
        size_t cb;
        std::string want;
    };
    const std::string head(8000, 'h');
    const std::string value(500, 'v');
    const std::string tail(300, 't');
    // The result keeps at most cb - 1 characters. Worked through: 8000 head characters leave room
    // for 191 of the 500 value characters and no tail. With a 100-character value, 8100 characters
    // are used, which leaves 91 tail characters. With cb 8, only 7 of the 20 'a's fit. "abVcd"
    // plus the terminator fits exactly in 6 bytes.
    const Case kCases[] = {
        {"value cut at 8191", head + "%s" + tail, value, 8192, head + value.substr(0, 191)},
        {"tail cut at 8191", head + "%s" + tail, std::string(100, 'v'), 8192,
         head + std::string(100, 'v') + tail.substr(0, 91)},
        {"head longer than the buffer", std::string(20, 'a') + "%s", "V", 8, std::string(7, 'a')},
        {"fits exactly", "ab%scd", "V", 6, "abVcd"},
        {"one byte short", "ab%scd", "V", 5, "abVc"},
        {"one-byte buffer", "ab%scd", "V", 1, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Fill(c.text.c_str(), c.value.c_str(), c.cb), c.want);
    }
}

TEST(UpdaterPrecheckText, AppendCutsAtTheEnd) {
    char buf[8] = "abc";
    // "abc" + "defg" = 7 characters, which fills the 8 bytes. The next append finds no room and
    // leaves the buffer as it is.
    UPDTPrecheckAppend(buf, sizeof buf, "defg");
    EXPECT_STREQ(buf, "abcdefg");
    UPDTPrecheckAppend(buf, sizeof buf, "h");
    EXPECT_STREQ(buf, "abcdefg");
    char small[4] = "";
    // A 4-byte buffer keeps only 3 characters, so "<br>" loses its '>'. A null append adds
    // nothing.
    UPDTPrecheckAppend(small, sizeof small, "<br>");
    EXPECT_STREQ(small, "<br");
    UPDTPrecheckAppend(small, sizeof small, nullptr);
    EXPECT_STREQ(small, "<br");
}

// The version is given as major * 100 + minor (100 is 1.0). The cases pin the boundaries: 200
// gives "2.1", 201 and 402 give "4.3", 403 and 499 give "5.0". From 500 on, the build decides:
// 5564 and below give "5.2-5565", and 5565 and up give "6.0-7321".
TEST(UpdaterPrecheckText, RecommendedReleaseFollowsVersionThenBuild) {
    struct Case {
        const char* name;
        int version;
        int build;
        const char* want;
    };
    const Case kCases[] = {
        {"version 1.0", 100, 500, "2.1"},
        {"version 2.0", 200, 1000, "2.1"},
        {"version 2.1", 201, 1000, "4.3"},
        {"version 4.2", 402, 3000, "4.3"},
        {"version 4.3", 403, 3000, "5.0"},
        {"version 4.99", 499, 4000, "5.0"},
        {"version 5.0 build 4493", 500, 4493, "5.2-5565"},
        {"version 5.2 build 5564", 502, 5564, "5.2-5565"},
        {"version 5.2 build 5565", 502, 5565, "6.0-7321"},
        {"version 5.2 build 5967", 502, 5967, "6.0-7321"},
        {"version 6.0 build 7320", 600, 7320, "6.0-7321"},
        // The version decides before the build: an old version with a large
        // build still gets the old release.
        {"version 4.0 build 7000", 400, 7000, "4.3"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        UPDTSysVersionInfo sys{};
        sys.iVersion = c.version;
        sys.iBuildNumber = c.build;
        EXPECT_STREQ(UPDTPrecheckRecommendVersion(&sys), c.want);
    }
}

SzList* ListOf(const std::vector<std::string>& items) {
    // The caller frees the returned list. A failing append is reported through EXPECT rather than
    // stopping the test.
    SzList* list = VLIBCSzListAlloc(512);
    for (const auto& item : items) EXPECT_GE(VLIBCSzListAppend(&list, item.c_str()), 0);
    return list;
}

// The opening list-item tag is 41 characters long.
constexpr char kLi[] = "<li style=\"list-style-position: inside;\">";

TEST(UpdaterPrecheckText, PackageNoteJoinsHeadingsAndItems) {
    const std::string a = std::string(kLi) + "MarvelCrate</li>";
    const std::string b = std::string(kLi) + "yNimbus</li>";
    const std::string c = std::string(kLi) + "Epoch Save</li>";
    struct Case {
        const char* name;
        std::vector<std::string> incompatible;
        std::vector<std::string> never;
        std::string want;
    };
    // Each non-empty list adds its heading, its items joined with nothing between them, and
    // "<br>". An empty list adds nothing at all. The note starts as "stale" to show that the call
    // overwrites it even when the result is "".
    const Case kCases[] = {
        {"both lists", {a, b}, {c}, "INC:" + a + b + "<br>NEVER:" + c + "<br>"},
        {"incompatible only", {a}, {}, "INC:" + a + "<br>"},
        {"never supported only", {}, {c}, "NEVER:" + c + "<br>"},
        {"none", {}, {}, ""},
    };
    for (const auto& k : kCases) {
        SCOPED_TRACE(k.name);
        SzList* inc = ListOf(k.incompatible);
        SzList* never = ListOf(k.never);
        char note[8192] = "stale";
        EXPECT_EQ(UPDTPrecheckPackageNote(note, sizeof note, inc, "INC:", never, "NEVER:"), 0);
        EXPECT_EQ(std::string(note), k.want);
        VLIBCSzListFree(inc);
        VLIBCSzListFree(never);
    }
}

TEST(UpdaterPrecheckText, PackageNoteLeavesOutAListTooLongToJoin) {
    // More than 2047 characters of items cannot be joined: that list's items
    // are left out, its heading stays.
    const std::string item = std::string(kLi) + std::string(1100, 'n') + "</li>";
    SzList* inc = ListOf({std::string(kLi) + "yNimbus</li>"});
    SzList* never = ListOf({item, item});
    char note[8192];
    LogCaptureClear();
    EXPECT_EQ(UPDTPrecheckPackageNote(note, sizeof note, inc, "INC:", never, "NEVER:"), -1);
    EXPECT_EQ(std::string(note), "INC:" + std::string(kLi) + "yNimbus</li><br>NEVER:<br>");
    // Exactly one message is logged, for the never list only. The incompatible list still joins
    // normally.
    ASSERT_EQ(LogCaptureLines().size(), 1u);
    EXPECT_NE(LogCaptureLines()[0].text.find("Failed to dump never_support list to string"),
              std::string::npos);
    VLIBCSzListFree(inc);
    VLIBCSzListFree(never);
}

TEST(UpdaterPrecheckText, OfficeVersionBelowThreeNeedsTheNote) {
    struct Case {
        const char* name;
        const char* version;
        int want;
        const char* log;  // expected message, or null for none
    };
    // The leading number before the first '.' or '-' decides. 1 and 2 give 1, while 0, 3 and 10
    // give 0, and "02" counts as 2. A non-numeric token gives 0 without a message. Only text with
    // no token at all ("..." or "") logs a message, and that message ends with the input.
    const Case kCases[] = {
        {"version 2", "2.3.1-1234", 1, nullptr},
        {"version 1", "1.0", 1, nullptr},
        {"bare 2", "2", 1, nullptr},
        {"version 3", "3.0.0-5678", 0, nullptr},
        {"version 10", "10.1", 0, nullptr},
        {"version 0", "0.9", 0, nullptr},
        {"not a number", "beta.2", 0, nullptr},
        {"leading zero", "02.1", 1, nullptr},
        {"no token", "...", 0, "Failed to get Office version from ..."},
        {"empty", "", 0, "Failed to get Office version from "},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        LogCaptureClear();
        EXPECT_EQ(UPDTPrecheckOfficeIsOld(c.version), c.want);
        if (!c.log) {
            EXPECT_TRUE(LogCaptureLines().empty());
            continue;
        }
        ASSERT_EQ(LogCaptureLines().size(), 1u);
        const std::string& text = LogCaptureLines()[0].text;
        // Everything up to and including the first space is dropped, so a one-word prefix before
        // the message is not compared.
        EXPECT_EQ(text.substr(text.find(' ') + 1), c.log);
    }
}

}  // namespace
