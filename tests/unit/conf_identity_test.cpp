/*
 * Tests three configuration readers. FlagValueIsYes tests whether a key's value is "yes", using a
 * buffer sized by its template argument and an optional case-blind compare. MarkerFlagAnswer
 * decides a setting once and then remembers the answer as a yes or no marker file.
 * BoxInfoHwSerialReadAt reads a serial number into a caller's buffer and records failures in the
 * thread's VLIBC error slot. Each test rewrites its files in a scratch directory between cases.
 */
#include <syslog.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "conf/conf_internal.h"
#include "log_capture.h"
#include "scratch_dir.h"
#include "vlibc.h"

namespace {

// Quotes around the value are removed before comparing. Only the exact value "yes" counts: a
// longer value fails whether or not it fits the buffer, and capitals pass only with the case-blind
// flag.
TEST(ConfFlags, ExactAndCaseBlindComparisons) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "veskinfo.conf";
    struct Case {
        const char* name;
        const char* value;  // null: key absent
        int exact16;
        int nocase5;
        int nocase512;
    };
    const Case kCases[] = {
        {"yes", "yes", 1, 1, 1},
        {"quoted", "\"yes\"", 1, 1, 1},
        {"capitals", "YES", 0, 1, 1},
        {"mixed", "Yes", 0, 1, 1},
        {"no", "no", 0, 0, 0},
        {"four characters fit five bytes", "yes!", 0, 0, 0},
        {"five characters do not", "yesss", 0, 0, 0},
        {"yes with trailing text", "yes please", 0, 0, 0},
        {"empty", "", 0, 0, 0},
        {"absent", nullptr, 0, 0, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The absent case writes a different key, so the file exists but has no "k".
        WriteFile(path, c.value ? std::string("k=") + c.value + "\n" : "other=yes\n");
        EXPECT_EQ(conf::FlagValueIsYes<16>(path.c_str(), "k", false), c.exact16);
        EXPECT_EQ(conf::FlagValueIsYes<5>(path.c_str(), "k", true), c.nocase5);
        EXPECT_EQ(conf::FlagValueIsYes<512>(path.c_str(), "k", true), c.nocase512);
    }
    // A settings file that does not exist gives 0.
    EXPECT_EQ(conf::FlagValueIsYes<5>((dir / "missing").c_str(), "k", true), 0);
}

class MarkerFlag : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        LogCaptureClear();
    }
    // Builds the flag from the yes marker, the no marker, the settings file and the key, and
    // returns 1 or 0; the call also sets *failed.
    int Answer(const char** failed) {
        const conf::MarkerFlag f{yes_.c_str(), no_.c_str(), conf_.c_str(), "support_dual_head"};
        return conf::MarkerFlagAnswer(f, failed);
    }
    ScratchDir dir_;
    // Members are initialised in declaration order, so dir_ must stay above these paths, which are
    // built from it.
    std::string yes_ = dir_ / ".dualhead";
    std::string no_ = dir_ / ".not.dualhead";
    std::string conf_ = dir_ / "veskinfo.conf";
};

// The first call reads the setting ("YES" in quotes passes), creates the yes marker and clears
// *failed. After that, only the markers decide. Changing the setting to no still gives 1. Removing
// the marker makes the next call read "no" and create the no marker, after which setting yes no
// longer changes the answer.
TEST_F(MarkerFlag, SettingDecidesOnceThenTheMarker) {
    WriteFile(conf_, "support_dual_head=\"YES\"\n");
    const char* failed = "x";
    EXPECT_EQ(Answer(&failed), 1);
    EXPECT_EQ(failed, nullptr);
    EXPECT_TRUE(std::filesystem::is_regular_file(yes_));
    EXPECT_FALSE(std::filesystem::exists(no_));
    // The marker outlives a changed setting.
    WriteFile(conf_, "support_dual_head=no\n");
    EXPECT_EQ(Answer(&failed), 1);
    std::filesystem::remove(yes_);
    EXPECT_EQ(Answer(&failed), 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(no_));
    WriteFile(conf_, "support_dual_head=yes\n");
    EXPECT_EQ(Answer(&failed), 0);
}

TEST_F(MarkerFlag, YesMarkerWinsOverNoMarker) {
    WriteFile(yes_, "");
    WriteFile(no_, "");
    const char* failed = nullptr;
    EXPECT_EQ(Answer(&failed), 1);
}

TEST_F(MarkerFlag, MissingSettingIsFalseAndAMarkerThatCannotBeMade) {
    // No settings file: false. Another user's directory where the marker
    // goes is no marker, and the touch fails as it holds files (an empty one
    // would be replaced).
    std::filesystem::create_directories(no_ + "/inside");
    // chown to another user needs root here, and the test asserts that it succeeded.
    ASSERT_EQ(::chown(no_.c_str(), 1000, 1000), 0);
    const char* failed = nullptr;
    EXPECT_EQ(Answer(&failed), 0);
    // A pointer compare: *failed is the very no-marker path string passed in through Answer.
    EXPECT_EQ(failed, no_.c_str());
}

// A marker counts when it exists, whatever it is: a directory, or a link to
// another file.
TEST_F(MarkerFlag, MarkerThatIsNoRegularFileStillCounts) {
    WriteFile(conf_, "support_dual_head=no\n");
    std::filesystem::create_directories(yes_);
    const char* failed = "x";
    EXPECT_EQ(Answer(&failed), 1);
    EXPECT_EQ(failed, nullptr);
    std::filesystem::remove(yes_);
    WriteFile(conf_, "support_dual_head=yes\n");
    std::filesystem::create_symlink(conf_, no_);
    EXPECT_EQ(Answer(&failed), 0);
    // The no marker, here a link, decides before the setting is read, so no yes marker is made.
    EXPECT_FALSE(std::filesystem::exists(yes_));
}

// The read drops one final newline and cuts the serial to size - 1 characters, returning 0. A
// 10-byte buffer for a 10-character serial fails with VERR_BAD_PARAM, yet returns 0 and zero-fills
// exactly those 10 bytes. An empty file reads as an empty serial.
TEST(BoxInfoSerial, ReadsTheKernelFile) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "vesk_serial";
    const std::string k35 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678";
    struct Case {
        const char* name;
        std::string content;
        int size;
        std::string want;
        uint32_t code;
    };
    const Case kCases[] = {
        {"ordinary", "2030ABC123\n", 20, "2030ABC123", VERR_NONE},
        {"35 characters fit 36 bytes", k35 + "\n", 36, k35, VERR_NONE},
        {"longer than 35 is cut", k35 + "EXTRA\n", 36, k35, VERR_NONE},
        {"10-byte buffer is too small", "2030ABC123\n", 10, "", VERR_BAD_PARAM},
        {"11 bytes fit", "2030ABC123\n", 11, "2030ABC123", VERR_NONE},
        {"only one newline cut", "AB\n\n", 8, "AB\n", VERR_NONE},
        {"empty file", "", 8, "", VERR_NONE},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, c.content);
        // The slot keeps earlier failures, so it is cleared before each case, and the code checked
        // comes from this read alone.
        VLIBCErrorSet(VERR_NONE, nullptr, 0);
        char buf[64];
        // The '#' fill shows which bytes the read touched; in the too-small case buf[size] must
        // still hold '#'.
        std::memset(buf, '#', sizeof(buf));
        ASSERT_EQ(conf::BoxInfoHwSerialReadAt(path.c_str(), buf, c.size), 0);
        EXPECT_EQ(std::string(buf), c.want);
        EXPECT_EQ(VLIBCErrorCodeGet(), c.code);
        if (c.code == VERR_BAD_PARAM) {
            EXPECT_EQ(std::string(buf, c.size), std::string(c.size, '\0'));
            EXPECT_EQ(buf[c.size], '#');
        }
    }
    char buf[8];
    VLIBCErrorSet(VERR_NONE, nullptr, 0);
    EXPECT_EQ(conf::BoxInfoHwSerialReadAt((dir / "none").c_str(), buf, sizeof(buf)), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), VERR_NONE);  // a missing file records nothing
    EXPECT_EQ(conf::BoxInfoHwSerialReadAt(path.c_str(), nullptr, 8), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), VERR_BAD_PARAM);
    VLIBCErrorSet(VERR_NONE, nullptr, 0);
    EXPECT_EQ(conf::BoxInfoHwSerialReadAt(path.c_str(), buf, 0), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), VERR_BAD_PARAM);
    // A directory opens but cannot be read.
    EXPECT_EQ(conf::BoxInfoHwSerialReadAt(dir.path().c_str(), buf, sizeof(buf)), -1);
}

}  // namespace
