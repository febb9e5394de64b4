/*
 * Tests the volume table line parser and the enumerator built on it. VolumeTableRowParse splits
 * one line into six blank-separated columns: device, mount point, status, task, location and
 * container. It reuses a caller-owned SzList and returns a RowParse code. VolumeTableEnumAt reads
 * a table file into a pNext-linked list, with later lines first. It skips bad lines with debug
 * logs and asks an optional filter callback about each row. The fixture writes the table into a
 * scratch directory and resets the log capture and error slot before each test.
 */
#include <syslog.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "scratch_dir.h"
#include "vlibc.h"
#include "volume/volume_internal.h"

namespace {

// The defaulted operator== compares member by member, so whole vectors of rows can be compared in
// one EXPECT_EQ.
struct Row {
    std::string dev;
    std::string mount;
    int status;
    int task;
    int container;
    int location;
    bool operator==(const Row&) const = default;
};

// Walks pNext until null, so a null head yields an empty vector; it copies values and frees
// nothing.
std::vector<Row> Rows(const VolumeTableRow* r) {
    std::vector<Row> out;
    for (; r; r = r->pNext) {
        out.push_back(
            {r->szDevPath, r->szMountPoint, r->nStatus, r->nTask, r->nContainer, r->nLocation});
    }
    return out;
}

// Only the exact words "crashed" and "building" give 2, and any other status or task word gives 1.
// An unknown container word becomes VOL_CNR_OTHER, but an unknown or differently cased location
// word fails the line. A blank line counts as zero columns.
TEST(VolumeTableRow, Parses) {
    struct Case {
        const char* name;
        const char* line;
        volume::RowParse want;
        Row row;
    };
    const Case kCases[] = {
        {"internal",
         "/dev/vg1/volume_1 /volume1 normal none loc-internal cnr-internal\n",
         volume::ROW_OK,
         {"/dev/vg1/volume_1", "/volume1", 1, 1, VOL_CNR_INTERNAL, VOL_LOC_INTERNAL}},
        {"crashed and building",
         "/dev/md3 /volumeX1 crashed building loc-eunit cnr-eunit",
         volume::ROW_OK,
         {"/dev/md3", "/volumeX1", 2, 2, VOL_CNR_EUNIT, VOL_LOC_EUNIT}},
        {"tabs and runs of blanks",
         "\t/dev/sdq1 \t /volumeUSB1/usbshare1-1  x y loc-usb   cnr-cross \n",
         volume::ROW_OK,
         {"/dev/sdq1", "/volumeUSB1/usbshare1-1", 1, 1, VOL_CNR_CROSS, VOL_LOC_USB}},
        {"unknown container",
         "/dev/sdr1 /volumeSATA1/satashare1-1 normal none loc-esata cnr-what",
         volume::ROW_OK,
         {"/dev/sdr1", "/volumeSATA1/satashare1-1", 1, 1, VOL_CNR_OTHER, VOL_LOC_ESATA}},
        {"status and task words are exact",
         "/d /volume2 Crashed Building loc-internal cnr-internal",
         volume::ROW_OK,
         {"/d", "/volume2", 1, 1, VOL_CNR_INTERNAL, VOL_LOC_INTERNAL}},
        {"five columns", "/dev/md2 /volume2 normal none loc-internal\n", volume::ROW_COLUMNS, {}},
        {"seven columns",
         "/dev/md2 /volume2 normal none loc-internal cnr-internal extra\n",
         volume::ROW_COLUMNS,
         {}},
        {"blank line", "\n", volume::ROW_COLUMNS, {}},
        {"unknown location",
         "/dev/md2 /volume2 normal none loc-cloud cnr-internal",
         volume::ROW_BAD_LOCATION,
         {}},
        {"location word is exact",
         "/dev/md2 /volume2 normal none LOC-INTERNAL cnr-internal",
         volume::ROW_BAD_LOCATION,
         {}},
    };
    // One column list serves every case. It is passed by address so the parser can replace it, and
    // it is freed once at the end.
    SzList* cols = VLIBCSzListAlloc(0);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        VolumeTableRow row{};
        ASSERT_EQ(volume::VolumeTableRowParse(c.line, &row, &cols), c.want);
        if (c.want == volume::ROW_OK) {
            // Comparing against a one-element vector also checks that parsing leaves the zeroed
            // pNext null.
            EXPECT_EQ(Rows(&row), std::vector<Row>{c.row});
        }
    }
    VLIBCSzListFree(cols);
}

TEST(VolumeTableRow, LongColumnsAreCutToTheirFields) {
    const std::string dev = "/dev/" + std::string(300, 'd');
    const std::string line = dev + " /volume1 normal none loc-internal cnr-internal\n";
    SzList* cols = VLIBCSzListAlloc(0);
    VolumeTableRow row{};
    ASSERT_EQ(volume::VolumeTableRowParse(line.c_str(), &row, &cols), volume::ROW_OK);
    // A 305-character device path keeps its first 127 characters, and the line still parses.
    EXPECT_EQ(std::string(row.szDevPath), dev.substr(0, 127));
    EXPECT_STREQ(row.szMountPoint, "/volume1");
    VLIBCSzListFree(cols);
}

class VolumeTable : public ::testing::Test {
protected:
    // Clearing the capture and the error slot here makes every log line and error code a test sees
    // its own.
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        LogCaptureClear();
        VLIBCErrorSet(VERR_NONE, nullptr, 0);
    }
    // Each call overwrites the same table file, and the filter defaults to none.
    int Enum(const std::string& text, VolumeTableRow** rows, const VolumeTableFilter* f = nullptr) {
        WriteFile(tab_, text);
        return volume::VolumeTableEnumAt(tab_.c_str(), rows, f);
    }
    std::vector<std::string> Debug() const {
        std::vector<std::string> out;
        for (const auto& l : LogCaptureLines()) {
            // This drops everything up to the first space, the tag prefix. With no space, npos + 1
            // wraps to 0 and the whole text is kept.
            if (l.priority == LOG_DEBUG) out.push_back(l.text.substr(l.text.find(' ') + 1));
        }
        return out;
    }
    ScratchDir dir_;
    // Members initialise in declaration order, so dir_ exists before tab_ is built from it.
    std::string tab_ = dir_ / "volumetab";
};

// The lines are good, five columns, unknown location, seven columns and good. The last has no
// trailing newline and must still be read. Survivors come back reversed, and the bad-location line
// logs twice: once for the column and once for the row.
TEST_F(VolumeTable, LastLineFirstAndBadLinesSkipped) {
    VolumeTableRow* rows = nullptr;
    ASSERT_EQ(Enum("/dev/md2 /volume1 normal none loc-internal cnr-internal\n"
                   "/dev/md3 /volume2 normal none loc-internal\n"
                   "/dev/md4 /volume3 normal none loc-moon cnr-internal\n"
                   "/dev/md5 /volume4 normal none loc-internal cnr-internal x\n"
                   "/dev/sdq1 /volumeUSB1/usbshare1-1 normal none loc-usb cnr-cross",
                   &rows),
              0);
    const auto got = Rows(rows);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].mount, "/volumeUSB1/usbshare1-1");
    EXPECT_EQ(got[1].mount, "/volume1");
    // The unknown location leaves its code in the slot; the other rows
    // succeed without clearing it.
    EXPECT_EQ(VLIBCErrorCodeGet(), VERR_VOLUME_TABLE);
    // The error's file field carries the enumerator's tag.
    EXPECT_STREQ(VLIBCErrorFileGet(), "volume_table_enum");
    EXPECT_EQ(
        Debug(),
        (std::vector<std::string>{
            "Wrong volume table row format [/dev/md3 /volume2 normal none loc-internal]",
            "Invalid location [loc-moon] in volumetab column",
            "Fail to parse volume table column from [/dev/md4 /volume3 normal none loc-moon cnr-internal]",
            "Wrong volume table row format [/dev/md5 /volume4 normal none loc-internal cnr-internal x]",
        }));
    VESKVolumeTableFree(rows);
}

// A missing path and a directory both read as an empty table. The 0x1 sentinel, never
// dereferenced, proves that *rows is overwritten with null.
TEST_F(VolumeTable, MissingOrNotRegularTableIsEmpty) {
    VolumeTableRow* rows = reinterpret_cast<VolumeTableRow*>(0x1);
    EXPECT_EQ(volume::VolumeTableEnumAt((dir_ / "none").c_str(), &rows, nullptr), 0);
    EXPECT_EQ(rows, nullptr);
    rows = reinterpret_cast<VolumeTableRow*>(0x1);
    EXPECT_EQ(volume::VolumeTableEnumAt(dir_.path().c_str(), &rows, nullptr), 0);
    EXPECT_EQ(rows, nullptr);
    EXPECT_EQ(VLIBCErrorCodeGet(), VERR_NONE);

    // Only a null output pointer fails here, with VERR_BAD_PARAM.
    EXPECT_EQ(volume::VolumeTableEnumAt(tab_.c_str(), nullptr, nullptr), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), VERR_BAD_PARAM);
}

// The answers mean 0 keep, 1 drop, 2 keep and stop reading, 3 abandon, and anything else keep.
// Calls follow file order (a, b, c, d), while the list comes out reversed. For example, "keep and
// stop" keeps a, keeps b and stops after 2 calls, giving b, a. Abandon returns -1 with no partial
// list.
TEST_F(VolumeTable, FilterAnswers) {
    const std::string text =
        "/dev/a /volume1 normal none loc-internal cnr-internal\n"
        "/dev/b /volumeX1 normal none loc-eunit cnr-eunit\n"
        "/dev/c /volumeUSB1/usbshare1 normal none loc-usb cnr-cross\n"
        "/dev/d /volume2 normal none loc-internal cnr-internal\n";
    struct Script {
        std::vector<int> answers;
        size_t next = 0;
        static int Call(const VolumeTableRow*, void* arg) {
            auto* s = static_cast<Script*>(arg);
            // Once the script runs out it answers 0 (keep), and next doubles as the call count.
            return s->next < s->answers.size() ? s->answers[s->next++] : 0;
        }
    };
    struct Case {
        const char* name;
        std::vector<int> answers;
        int want;
        std::vector<std::string> devs;
        size_t calls;
    };
    const Case kCases[] = {
        {"keep all", {0, 0, 0, 0}, 0, {"/dev/d", "/dev/c", "/dev/b", "/dev/a"}, 4},
        {"drop some", {1, 0, 1, 0}, 0, {"/dev/d", "/dev/b"}, 4},
        {"keep and stop", {0, 2, 0, 0}, 0, {"/dev/b", "/dev/a"}, 2},
        {"abandon", {0, 0, 3, 0}, -1, {}, 3},
        {"unknown answers keep", {7, -1, 0, 0}, 0, {"/dev/d", "/dev/c", "/dev/b", "/dev/a"}, 4},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Script s{c.answers};
        const VolumeTableFilter f{Script::Call, &s};
        VolumeTableRow* rows = reinterpret_cast<VolumeTableRow*>(0x1);
        ASSERT_EQ(Enum(text, &rows, &f), c.want);
        std::vector<std::string> devs;
        // On failure the list is replaced by null before walking, so a sentinel left in rows would
        // never be dereferenced.
        for (const auto& r : Rows(c.want == 0 ? rows : nullptr)) devs.push_back(r.dev);
        EXPECT_EQ(devs, c.devs);
        EXPECT_EQ(s.next, c.calls);
        if (c.want != 0) {
            EXPECT_EQ(rows, nullptr);
        }
        VESKVolumeTableFree(c.want == 0 ? rows : nullptr);
    }
}

// The filter's argument is an int mask of VOL_LOC_* bits, and rows whose location is outside it
// are dropped.
TEST_F(VolumeTable, LocationFilterOfTheLists) {
    int mask = VOL_LOC_USB | VOL_LOC_ESATA;
    const VolumeTableFilter f{volume::VolumeLocationFilter, &mask};
    VolumeTableRow* rows = nullptr;
    ASSERT_EQ(Enum("/dev/a /volume1 normal none loc-internal cnr-internal\n"
                   "/dev/c /volumeUSB1/usbshare1 normal none loc-usb cnr-cross\n"
                   "/dev/e /volumeSATA1/satashare normal none loc-esata cnr-cross\n",
                   &rows, &f),
              0);
    std::vector<std::string> devs;
    for (const auto& r : Rows(rows)) devs.push_back(r.dev);
    EXPECT_EQ(devs, (std::vector<std::string>{"/dev/e", "/dev/c"}));
    VESKVolumeTableFree(rows);
    // A null row makes the location filter answer ABORT.
    EXPECT_EQ(volume::VolumeLocationFilter(nullptr, &mask), VOLTAB_FILTER_ABORT);
}

// Ten thousand lines check that enumeration scales and that the reversal holds end to end.
TEST_F(VolumeTable, TenThousandRows) {
    std::string text;
    for (int i = 1; i <= 10000; ++i) {
        text += "/dev/vg/v" + std::to_string(i) + " /volume" + std::to_string(i) +
                " normal none loc-internal cnr-internal\n";
    }
    VolumeTableRow* rows = nullptr;
    ASSERT_EQ(Enum(text, &rows), 0);
    const auto got = Rows(rows);
    ASSERT_EQ(got.size(), 10000u);
    EXPECT_EQ(got.front().mount, "/volume10000");
    EXPECT_EQ(got.back().mount, "/volume1");
    VESKVolumeTableFree(rows);
}

TEST_F(VolumeTable, OverlongLineIsOneBadLineNotSeveralRows) {
    // The tail of a long line holds six words that would pass for a row if
    // the line were read in pieces.
    const std::string longLine = "/dev/md9 " + std::string(1100, 'p') +
                                 " /dev/evil /volume9 normal none loc-internal cnr-internal\n";
    VolumeTableRow* rows = nullptr;
    ASSERT_EQ(Enum(longLine + "/dev/md1 /volume1 normal none loc-internal cnr-internal\n", &rows),
              0);
    const auto got = Rows(rows);
    // Only the following good line survives: the overlong line yields neither its own row nor the
    // fake one in its tail.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].mount, "/volume1");
    VESKVolumeTableFree(rows);
}

}  // namespace
