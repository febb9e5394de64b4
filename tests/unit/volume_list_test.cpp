// The volume lists over a table and a mount table of the test's own. Volume
// mount points ("/volume1", ...) cannot be reached on the machine running
// the tests, so every volume here counts as not mounted; the mounted cases
// run in the device simulator.
#include <syslog.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "scratch_dir.h"
#include "vlibc.h"
#include "volume/volume_internal.h"

namespace {

// Flattened copy of one VolumeInfo node, so a whole list can be compared against an expected
// vector with the defaulted equality.
struct Vol {
    int number;
    int type;
    int container;
    int fsType;
    std::string dev;
    int mounted;
    std::string mount;
    int writable;
    bool operator==(const Vol&) const = default;
};

// Walks the list through pNext until null, so a null head gives an empty vector. For every node it
// also checks that ullAvail and ullTotal stay zero.
std::vector<Vol> Vols(const VolumeInfo* v) {
    std::vector<Vol> out;
    for (; v; v = v->pNext) {
        out.push_back({v->nNumber, v->nType, v->nContainer, v->nFSType, v->szDevPath, v->blMounted,
                       v->szMountPath, v->blWritable});
        EXPECT_EQ(v->ullAvail, 0u);
        EXPECT_EQ(v->ullTotal, 0u);
    }
    return out;
}

class VolumeList : public ::testing::Test {
protected:
    // The mount file holds only a tmpfs line, so no volume path ever appears in it. The stale
    // VERR_OUT_OF_MEMORY error makes a later VERR_NONE check prove that the call itself reset the
    // error code.
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        WriteFile(mounts_, "tmpfs /tmp tmpfs rw 0 0\n");
        LogCaptureClear();
        VLIBCErrorSet(VERR_OUT_OF_MEMORY, "stale", 1);
    }
    // The returned char pointers point into tab_ and mounts_, so the ListEnv is valid only while
    // the fixture lives.
    volume::ListEnv Env() const { return {tab_.c_str(), mounts_.c_str(), 0}; }
    ScratchDir dir_;
    // dir_ is declared before tab_ and mounts_, so it is built first and the / joins see the
    // created directory.
    std::string tab_ = dir_ / "volumetab";
    std::string mounts_ = dir_ / "mounts";
};

TEST_F(VolumeList, InternalSortedByNumberAndExternalAppended) {
    WriteFile(tab_,
              "/dev/vg1/v10 /volume10 normal none loc-internal cnr-internal\n"
              "/dev/sdq1 /volumeUSB1/usbshare1-1 normal none loc-usb cnr-cross\n"
              "/dev/vg1/v2 /volume2 crashed none loc-internal cnr-internal\n"
              "/dev/md9 /volumeX1 normal building loc-eunit cnr-eunit\n"
              "/dev/sdr1 /volumeSATA1/satashare1-1 normal none loc-esata cnr-cross\n"
              "/dev/vg1/v1 /volume1 normal none loc-internal cnr-cross\n");
    // The number comes from the digits after "/volume", so "/volume10" sorts after "/volume2"
    // numerically. Crashed and building volumes are still listed. Type and container follow the
    // loc- and cnr- tokens, for example cnr-cross on the /volume1 line.
    VolumeInfo* list = volume::VolumeMountVolInfoEnumWith(Env(), 0, 0);
    EXPECT_EQ(VLIBCErrorCodeGet(), VERR_NONE);
    // "/volumeX1" parses as number 1 and sits with "/volume1". Every entry has fsType -1 and
    // writable 0.
    EXPECT_EQ(Vols(list),
              (std::vector<Vol>{
                  {1, VOL_LOC_INTERNAL, VOL_CNR_CROSS, -1, "/dev/vg1/v1", 0, "/volume1", 0},
                  {1, VOL_LOC_EUNIT, VOL_CNR_EUNIT, -1, "/dev/md9", 0, "/volumeX1", 0},
                  {2, VOL_LOC_INTERNAL, VOL_CNR_INTERNAL, -1, "/dev/vg1/v2", 0, "/volume2", 0},
                  {10, VOL_LOC_INTERNAL, VOL_CNR_INTERNAL, -1, "/dev/vg1/v10", 0, "/volume10", 0},
              }));
    VESKVolumeInfoListFree(list);

    // Mask 0 means internal only... which still lists expansion units: the
    // internal part always asks for both.
    list = volume::VolumeMountVolAllEnumWith(Env(), 0, 0, 0);
    EXPECT_EQ(Vols(list).size(), 4u);
    VESKVolumeInfoListFree(list);

    // Adding VOL_LOC_ESATA brings in the SATA line, which the first call with mask 0 left out.
    list = volume::VolumeMountVolAllEnumWith(Env(), 0,
                                             VOL_LOC_INTERNAL | VOL_LOC_USB | VOL_LOC_ESATA, 0);
    std::vector<std::string> mounts;
    for (const auto& v : Vols(list)) mounts.push_back(v.mount);
    // External volumes come after, last table line first, unsorted.
    EXPECT_EQ(mounts,
              (std::vector<std::string>{"/volume1", "/volumeX1", "/volume2", "/volume10",
                                        "/volumeSATA1/satashare1-1", "/volumeUSB1/usbshare1-1"}));
    VESKVolumeInfoListFree(list);

    // "/volumeUSB1/usbshare1-1" yields number 1 from the digits after "/volumeUSB", and its type
    // is taken from loc-usb.
    list = volume::VolumeMountVolAllEnumWith(Env(), 0, VOL_LOC_USB, 0);
    ASSERT_EQ(Vols(list).size(), 1u);
    EXPECT_EQ(Vols(list)[0].type, VOL_LOC_USB);
    EXPECT_EQ(Vols(list)[0].number, 1);
    VESKVolumeInfoListFree(list);
}

TEST_F(VolumeList, FirstOnlyTakesTheLastTableLine) {
    WriteFile(tab_,
              "/dev/a /volume1 normal none loc-internal cnr-internal\n"
              "/dev/b /volume3 normal none loc-internal cnr-internal\n");
    // With the first flag set, the result is the last table line, "/volume3", not the
    // lowest-numbered volume.
    VolumeInfo* list = volume::VolumeMountVolInfoEnumWith(Env(), 1, 0);
    ASSERT_EQ(Vols(list).size(), 1u);
    EXPECT_EQ(Vols(list)[0].mount, "/volume3");
    VESKVolumeInfoListFree(list);
}

TEST_F(VolumeList, EmptyTableIsNullWithSuccess) {
    // SetUp never writes tab_, so the table file does not exist. The result is null, yet the error
    // slot is rewritten with VERR_NONE and the function name.
    VolumeInfo* list = volume::VolumeMountVolInfoEnumWith(Env(), 0, 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(VLIBCErrorCodeGet(), VERR_NONE);
    EXPECT_STREQ(VLIBCErrorFileGet(), "volume_mount_vol_info_enum");
}

TEST_F(VolumeList, UnparsableMountPointFailsTheWholeList) {
    WriteFile(tab_,
              "/dev/a /volume1 normal none loc-internal cnr-internal\n"
              "/dev/b /volume1abc normal none loc-internal cnr-internal\n");
    // One bad line discards the valid "/volume1" entry as well and sets VERR_VOLUME_LIST.
    EXPECT_EQ(volume::VolumeMountVolInfoEnumWith(Env(), 0, 0), nullptr);
    EXPECT_EQ(VLIBCErrorCodeGet(), VERR_VOLUME_LIST);
    std::vector<std::string> errors;
    for (const auto& l : LogCaptureLines()) {
        // Everything up to the first space is a leading tag, and it is cut off so only the message
        // is compared.
        if (l.priority == LOG_ERR) errors.push_back(l.text.substr(l.text.find(' ') + 1));
    }
    EXPECT_EQ(errors, (std::vector<std::string>{"Failed to parse volume path: /volume1abc",
                                                "Fail to get vol info list by vol tab list"}));

    // In the external part the same failure keeps the internal list.
    WriteFile(tab_,
              "/dev/a /volume1 normal none loc-internal cnr-internal\n"
              "/dev/b /mnt/usb normal none loc-usb cnr-cross\n");
    LogCaptureClear();
    // "/mnt/usb" has no parsable volume path, but here only the external entry is lost.
    VolumeInfo* list =
        volume::VolumeMountVolAllEnumWith(Env(), 0, VOL_LOC_INTERNAL | VOL_LOC_USB, 0);
    ASSERT_EQ(Vols(list).size(), 1u);
    EXPECT_EQ(Vols(list)[0].mount, "/volume1");
    VESKVolumeInfoListFree(list);
}

TEST_F(VolumeList, UnreadableMountTableCountsAsNotMounted) {
    WriteFile(tab_, "/dev/a /volumeUSB1/usbshare1 normal none loc-usb cnr-cross\n");
    const std::string none = dir_ / "none";
    // The "none" file is never created, so reading the mount table fails.
    const volume::ListEnv env{tab_.c_str(), none.c_str(), 0};
    VolumeInfo* list = volume::VolumeMountVolAllEnumWith(env, 0, VOL_LOC_USB, 0);
    ASSERT_EQ(Vols(list).size(), 1u);
    EXPECT_EQ(Vols(list)[0].mounted, 0);
    EXPECT_EQ(Vols(list)[0].fsType, -1);
    bool logged = false;
    for (const auto& l : LogCaptureLines()) {
        // The leading space anchors the match just after the tag that starts each log line.
        logged |= l.text.find(" Failed to get file system information: /volumeUSB1/usbshare1") !=
                  std::string::npos;
    }
    EXPECT_TRUE(logged);
    VESKVolumeInfoListFree(list);

    // Internal volumes need the mount table for their attribute: without it
    // they are dropped.
    WriteFile(tab_, "/dev/a /volume1 normal none loc-internal cnr-internal\n");
    LogCaptureClear();
    // Dropping the internal volume is not treated as a list failure: the result is null, but the
    // code stays VERR_NONE.
    EXPECT_EQ(volume::VolumeMountVolInfoEnumWith(env, 0, 0), nullptr);
    EXPECT_EQ(VLIBCErrorCodeGet(), VERR_NONE);
    std::vector<std::string> errors;
    for (const auto& l : LogCaptureLines()) {
        // rfind with position 0 tests only for the "volume_" prefix, which keeps error lines from
        // other code out of the comparison.
        if (l.priority == LOG_ERR && l.text.rfind("volume_", 0) == 0)
            errors.push_back(l.text.substr(l.text.find(' ') + 1));
    }
    EXPECT_EQ(errors, (std::vector<std::string>{"Fail to get file system information of [/volume1]",
                                                "Failed to get volume attribute over [/volume1]"}));
}

TEST_F(VolumeList, LongPathsAreCutTo31Characters) {
    // The path has 12 + 40 = 52 characters. It is expected to keep the first 31: "/dev/mapper/"
    // plus 19 'd'.
    const std::string dev = "/dev/mapper/" + std::string(40, 'd');
    WriteFile(tab_, dev + " /volume1 normal none loc-internal cnr-internal\n");
    VolumeInfo* list = volume::VolumeMountVolInfoEnumWith(Env(), 0, 0);
    ASSERT_EQ(Vols(list).size(), 1u);
    EXPECT_EQ(Vols(list)[0].dev, dev.substr(0, 31));
    VESKVolumeInfoListFree(list);
}

TEST_F(VolumeList, ThousandRows) {
    std::string text;
    // Rows are written from 1000 down to 1, so the table is in reverse order and the result checks
    // that sorting fully reorders it.
    for (int i = 1000; i >= 1; --i) {
        text += "/dev/vg/v" + std::to_string(i) + " /volume" + std::to_string(i) +
                " normal none loc-internal cnr-internal\n";
    }
    WriteFile(tab_, text);
    VolumeInfo* list = volume::VolumeMountVolInfoEnumWith(Env(), 0, 0);
    const auto vols = Vols(list);
    ASSERT_EQ(vols.size(), 1000u);
    // ASSERT stops at the first wrong position instead of reporting up to 1000 failures.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(vols[i].number, i + 1);
    VESKVolumeInfoListFree(list);
}

}  // namespace
