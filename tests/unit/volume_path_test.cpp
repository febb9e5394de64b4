/*
 * Tests pin down two volume-path readers that disagree on details. VolumePathClassify and
 * VESKVolumePathParse fill a VolumePath with the volume number and location type. They return 1
 * for a recognised path, 0 for an unsupported one and -1 for null arguments. VESKVolumePathRootGet
 * returns 0 and writes the root prefix and type into a VolumePathRoot, or returns -1. Every
 * table-driven test names its case with SCOPED_TRACE. The log capture and the vlibc error slot are
 * read back to check side effects.
 */
#include <syslog.h>

#include <string>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "vlibc.h"
#include "volume/volume_internal.h"

namespace {

// The prefixes are case-sensitive ("X", "USB", "SATA", "Gluster"), and any text between the number
// and the next slash rejects the path. An eSATA path without a number still matches, with number
// 0.
TEST(VolumePathParse, ClassifiesByPrefix) {
    struct Case {
        const char* name;
        const char* path;
        int want;
        int number;
        int type;
    };
    const Case kCases[] = {
        {"internal with a folder", "/volume12/data", 1, 12, VOL_LOC_INTERNAL},
        {"internal alone", "/volume3", 1, 3, VOL_LOC_INTERNAL},
        {"internal with a trailing slash", "/volume3/", 1, 3, VOL_LOC_INTERNAL},
        {"expansion unit", "/volumeX2/share", 1, 2, VOL_LOC_EUNIT},
        {"usb share without a dash", "/volumeUSB1/usbshare1", 1, 1, VOL_LOC_USB},
        {"usb share", "/volumeUSB7/usbshare7-2/x", 1, 7, VOL_LOC_USB},
        {"esata", "/volumeSATA2/satashare", 1, 2, VOL_LOC_ESATA},
        {"esata without a number", "/volumeSATA/satashare1-1", 1, 0, VOL_LOC_ESATA},
        {"cluster volume", "/volumeGluster4/brick", 1, 4, VOL_LOC_GLUSTER},
        {"lower-case x", "/volumex1", 0, 0, 0},
        {"letters after the number", "/volume1abc/x", 0, 0, 0},
        {"snapshot is not a volume path", "/volume1.snap_2/x", 0, 0, 0},
        {"expansion unit with letters", "/volumeXY", 0, 0, 0},
        {"no prefix", "/var/volume1", 0, 0, 0},
        {"similar word", "/volumes", 0, 0, 0},
        {"empty", "", 0, 0, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The -7 sentinels would show through if a successful classification left a field
        // unwritten.
        VolumePath vp{-7, -7};
        // ASSERT ends the whole test at the first wrong return, since the field checks below would
        // then mean nothing.
        ASSERT_EQ(volume::VolumePathClassify(c.path, &vp), c.want);
        if (c.want == 1) {
            EXPECT_EQ(vp.nNumber, c.number);
            EXPECT_EQ(vp.nType, c.type);
        }
    }
}

TEST(VolumePathParse, LogsUnsupportedPathsAtDebugAndRejectsNulls) {
    // Earlier tests may have logged, so the capture is emptied to make the count of one belong to
    // this call alone.
    LogCaptureClear();
    VolumePath vp{};
    EXPECT_EQ(VESKVolumePathParse("/volumex1", &vp), 0);
    ASSERT_EQ(LogCaptureLines().size(), 1u);
    EXPECT_EQ(LogCaptureLines()[0].priority, LOG_DEBUG);
    const std::string& text = LogCaptureLines()[0].text;
    // rfind with position 0 is a starts-with test: the line must open with the function's tag.
    EXPECT_EQ(text.rfind("volume_path_parse:", 0), 0u) << text;
    EXPECT_NE(text.find(" NOT supported volume path: /volumex1"), std::string::npos) << text;

    EXPECT_EQ(VESKVolumePathParse("/volume2", &vp), 1);
    EXPECT_EQ(vp.nNumber, 2);

    // The slot is reset so that the code read afterwards can only come from the null-path call.
    VLIBCErrorSet(VERR_NONE, nullptr, 0);
    EXPECT_EQ(VESKVolumePathParse(nullptr, &vp), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), VERR_BAD_PARAM);
    EXPECT_EQ(VESKVolumePathParse("/volume1", nullptr), -1);
}

// Unlike the classifier, the root getter keeps ".snap_N" in the root and drops anything after an
// internal volume number ("/volume1abc" gives "/volume1"). USB roots need a component starting
// with "usbshare". Numbered eSATA roots need "satashare" exactly or "satashareN-M", yet a
// number-less eSATA volume cuts any "satashare…" down to "/volumeSATA/satashare".
TEST(VolumePathRootGet, EveryPattern) {
    struct Case {
        const char* name;
        const char* path;
        int want;
        const char* root;
        int type;
    };
    const Case kCases[] = {
        {"snapshot", "/volume1.snap_23/dir/f", 0, "/volume1.snap_23", VOL_LOC_INTERNAL},
        {"snapshot without its number", "/volume1.snap_/x", 0, "/volume1", VOL_LOC_INTERNAL},
        {"internal", "/volume12/data/x", 0, "/volume12", VOL_LOC_INTERNAL},
        {"internal alone", "/volume1", 0, "/volume1", VOL_LOC_INTERNAL},
        {"internal, anything after the number", "/volume1abc", 0, "/volume1", VOL_LOC_INTERNAL},
        {"cluster", "/volumeGluster2/b", 0, "/volumeGluster2", VOL_LOC_GLUSTER},
        {"expansion unit", "/volumeX3/s", 0, "/volumeX3", VOL_LOC_EUNIT},
        {"usb numbered share", "/volumeUSB1/usbshare1-2/dir", 0, "/volumeUSB1/usbshare1-2",
         VOL_LOC_USB},
        {"usb share component", "/volumeUSB1/usbshare1/dir", 0, "/volumeUSB1/usbshare1",
         VOL_LOC_USB},
        {"usb share named freely", "/volumeUSB2/usbshareABC", 0, "/volumeUSB2/usbshareABC",
         VOL_LOC_USB},
        {"usb other component", "/volumeUSB1/photos", -1, "", 0},
        {"usb without a share", "/volumeUSB1", -1, "", 0},
        {"esata numbered share", "/volumeSATA1/satashare1-1/d", 0, "/volumeSATA1/satashare1-1",
         VOL_LOC_ESATA},
        {"esata share component", "/volumeSATA2/satashare/d", 0, "/volumeSATA2/satashare",
         VOL_LOC_ESATA},
        {"esata other share name", "/volumeSATA2/satashareZ", -1, "", 0},
        {"esata without a volume number", "/volumeSATA/satashare2-1/dir", 0,
         "/volumeSATA/satashare2-1", VOL_LOC_ESATA},
        {"esata bare share", "/volumeSATA/satashare/x", 0, "/volumeSATA/satashare", VOL_LOC_ESATA},
        {"esata bare share, suffix", "/volumeSATA/satashareQ", 0, "/volumeSATA/satashare",
         VOL_LOC_ESATA},
        {"lower-case x", "/volumex1/a", -1, "", 0},
        {"not a volume", "/tmp/volume1", -1, "", 0},
        {"empty", "", -1, "", 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        VolumePathRoot r{};
        ASSERT_EQ(VESKVolumePathRootGet(c.path, &r), c.want);
        // The root and type are compared only on success; their contents after -1 are not
        // specified.
        if (c.want == 0) {
            EXPECT_STREQ(r.szRoot, c.root);
            EXPECT_EQ(r.nType, c.type);
        }
    }
}

// The root is rebuilt from the parsed integer rather than copied, so "/volume 7" comes back as
// "/volume7".
TEST(VolumePathRootGet, NumbersAsScanfReadsThem) {
    // Whatever "%d" accepts: a sign, leading blanks, numbers beyond int
    // saturate instead of wrapping.
    VolumePathRoot r{};
    ASSERT_EQ(VESKVolumePathRootGet("/volume-1/x", &r), 0);
    EXPECT_STREQ(r.szRoot, "/volume-1");
    ASSERT_EQ(VESKVolumePathRootGet("/volume 7/x", &r), 0);
    EXPECT_STREQ(r.szRoot, "/volume7");
    // Twenty digits overflow int, and the root shows INT_MAX (2147483647) rather than a wrapped
    // value.
    ASSERT_EQ(VESKVolumePathRootGet("/volume99999999999999999999/x", &r), 0);
    EXPECT_STREQ(r.szRoot, "/volume2147483647");
}

// A 208-character share component still succeeds. The root keeps sizeof(szRoot) - 1 characters
// plus the terminator.
TEST(VolumePathRootGet, LongComponentIsCutToTheRootField) {
    const std::string comp = "usbshare" + std::string(200, 'a');
    VolumePathRoot r{};
    ASSERT_EQ(VESKVolumePathRootGet(("/volumeUSB1/" + comp + "/x").c_str(), &r), 0);
    EXPECT_EQ(std::string(r.szRoot), ("/volumeUSB1/" + comp).substr(0, sizeof(r.szRoot) - 1));
}

TEST(VolumePathRootGet, NullArguments) {
    VLIBCErrorSet(VERR_NONE, nullptr, 0);
    VolumePathRoot r{};
    EXPECT_EQ(VESKVolumePathRootGet(nullptr, &r), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), VERR_BAD_PARAM);
    EXPECT_EQ(VESKVolumePathRootGet("/volume1", nullptr), -1);
    // A path that matches nothing fails without a code.
    VLIBCErrorSet(VERR_NONE, nullptr, 0);
    // A path that matches no pattern returns -1 but leaves VERR_NONE, unlike a null argument.
    EXPECT_EQ(VESKVolumePathRootGet("/home", &r), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), VERR_NONE);
}

}  // namespace
