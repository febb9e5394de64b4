/*
 * Unit tests for the mount-table code: decoding the kernel's octal escapes, splitting a mount line
 * into its fields, mapping a type name and statfs magic to a type code, and reading the read-write
 * state from an option string. The FSInfo fixture writes its own mount table file whose mount
 * points are real directories in a scratch dir. It then calls the "From" variants with that file,
 * so statfs reaches real directories while the table stays under the test's control. Results come
 * back as an array with one slot per asked path, null where a path gets no record. The array is
 * freed with FSInfoFreeAll and the path list with VLIBCSzListFree.
 */
#include <sys/stat.h>
#include <sys/statfs.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fs/fs_internal.h"
#include "log_capture.h"
#include "scratch_dir.h"
#include "vlibc.h"

namespace {

using Strings = std::vector<std::string>;

// Copies the nCount strings of an SzList into a vector so that whole lists compare in one
// EXPECT_EQ. l must not be null.
Strings Items(const SzList* l) {
    Strings out;
    for (int i = 0; i < l->nCount; ++i) out.emplace_back(l->rgsz[i]);
    return out;
}

// The kernel's escaping of a mount table field.
std::string Escape(const std::string& s) {
    // This is the inverse of MountFieldDecode for the four characters the tests need. Each one
    // becomes a backslash and three octal digits, so "my disk" becomes "my\040disk". The backslash
    // itself is escaped too, so a name that literally holds "\040" survives the round trip.
    std::string out;
    for (char c : s) {
        if (c == ' ')
            out += "\\040";
        else if (c == '\t')
            out += "\\011";
        else if (c == '\n')
            out += "\\012";
        else if (c == '\\')
            out += "\\134";
        else
            out += c;
    }
    return out;
}

TEST(MountTable, FieldDecoding) {
    struct Case {
        const char* name;
        const char* field;
        const char* want;
    };
    // Only a backslash followed by exactly three octal digits whose value fits a byte is replaced.
    // "\477" is 319, above 255, so it stays. "\134040" decodes its first escape to a backslash and
    // leaves "040" as text, which shows that decoded output is not scanned again.
    const Case kCases[] = {
        {"plain", "/volume1", "/volume1"},
        {"blank", "/volumeUSB1/usbshare1-1/my\\040disk", "/volumeUSB1/usbshare1-1/my disk"},
        {"tab and line end", "a\\011b\\012c", "a\tb\nc"},
        {"backslash", "a\\134040", "a\\040"},
        {"escape at the end", "x\\040", "x "},
        {"short escape stays", "x\\04", "x\\04"},
        {"non-octal stays", "x\\089", "x\\089"},
        {"beyond a byte stays", "x\\477", "x\\477"},
        {"lone backslash", "\\", "\\"},
        {"empty", "", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string f = c.field;
        // Decoding is done in place on a writable copy. The result is never longer than the field,
        // so c_str() sees the new, earlier terminator.
        fs::MountFieldDecode(f.data());
        EXPECT_STREQ(f.c_str(), c.want);
    }
}

TEST(MountTable, LineParsing) {
    struct Case {
        const char* name;
        const char* line;
        bool ok;
        const char* source;
        const char* mount;
        const char* type;
        const char* options;
    };
    // A line needs at least four blank-separated fields. The dump and pass numbers are optional,
    // and a trailing line end is dropped. Both the source and the mount point are decoded, as the
    // cifs case shows.
    const Case kCases[] = {
        {"ordinary", "/dev/md2 /volume1 ext4 rw,relatime 0 0\n", true, "/dev/md2", "/volume1",
         "ext4", "rw,relatime"},
        {"blank in the mount point", "/dev/sdq1 /volumeUSB1/usbshare1-1/a\\040b vfat ro 0 0\n",
         true, "/dev/sdq1", "/volumeUSB1/usbshare1-1/a b", "vfat", "ro"},
        {"blank in the source", "//nas/my\\040share /mnt/x cifs rw 0 0", true, "//nas/my share",
         "/mnt/x", "cifs", "rw"},
        {"no dump fields", "none /tmp tmpfs rw", true, "none", "/tmp", "tmpfs", "rw"},
        {"three fields", "none /tmp tmpfs\n", false, "", "", "", ""},
        {"empty", "\n", false, "", "", "", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // MountLineParse takes a writable char*, so each case works on its own mutable copy of the
        // line.
        std::string line = c.line;
        fs::MountEntry e{};
        ASSERT_EQ(fs::MountLineParse(line.data(), &e), c.ok);
        // When a line is refused, the entry's fields are not checked, so the test makes no promise
        // about what e holds then.
        if (!c.ok) continue;
        EXPECT_STREQ(e.szSource, c.source);
        EXPECT_STREQ(e.szMountPoint, c.mount);
        EXPECT_STREQ(e.szType, c.type);
        EXPECT_STREQ(e.szOptions, c.options);
    }
}

TEST(MountTable, TypeCodesByNameThenMagic) {
    struct Case {
        const char* name;
        const char* type;
        int64_t magic;
        int want;
    };
    // The name decides first: ext3 and ext4 share a magic but get different codes, and "fuse.ntfs"
    // gets 5 with magic 0. The magic counts only for an unlisted name, so "overlay-ish" gets 13
    // from the aufs magic alone. An unlisted fuse subtype gives -1 even with the fuse magic, as
    // proc does with its own.
    const Case kCases[] = {
        {"ext4 by name, ext magic", "ext4", 0xEF53, 2},
        {"ext3", "ext3", 0xEF53, 1},
        {"tmpfs", "tmpfs", 0x01021994, 1},
        {"glusterfs", "fuse.glusterfs", 0x65735546, 10},
        {"gvfs", "fuse.gvfsd-fuse", 0x65735546, 12},
        {"backup vfs", "fuse.veskhbkpvfs", 0, 20},
        {"ntfs over fuseblk", "fuseblk.ntfs", 0, 5},
        {"ntfs over fuse", "fuse.ntfs", 0, 5},
        {"dedup", "fuse.veskdedup-fused", 0, 22},
        {"fat", "vfat", 0x4D44, 0},
        {"btrfs", "btrfs", 0x9123683E, 3},
        {"ntfs kernel", "ntfs", 0x5346544E, 5},
        {"smb2", "cifs", 0xFE534D42, 6},
        {"cifs", "cifs", 0xFF534D42, 6},
        {"hfsplus", "hfsplus", 0x482B, 7},
        {"iso9660", "iso9660", 0x9660, 8},
        {"udf", "udf", 0x15013346, 9},
        {"ubifs", "ubifs", 0x24051905, 11},
        {"aufs magic", "overlay-ish", 0x61756673, 13},
        {"nfs", "nfs", 0x6969, 14},
        {"exfat", "exfat", 0x2011BAB0, 18},
        {"unlisted", "proc", 0x9FA0, -1},
        {"other fuse", "fuse.sshfs", 0x65735546, -1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs::FSTypeCode(c.type, c.magic), c.want);
    }
}

TEST(MountTable, StateFromOptions) {
    // A mere substring "ro" is not enough: "errors=remount-ro" stays read-write. "corrupt" alone
    // turns an "rw" mount read-only.
    EXPECT_EQ(fs::FSStateOf("rw,relatime"), VFS_STATE_RW);
    EXPECT_EQ(fs::FSStateOf("ro,relatime"), VFS_STATE_RO);
    EXPECT_EQ(fs::FSStateOf("rw,relatime,corrupt"), VFS_STATE_RO);
    EXPECT_EQ(fs::FSStateOf("rw,errors=remount-ro"), VFS_STATE_RW);
}

// A mount table of our own whose mount points are directories of a scratch
// dir, so statfs reaches them.
class FSInfo : public ::testing::Test {
protected:
    // Records the scratch filesystem's available and total bytes (block size times block count) so
    // tests can compare FS_INFO sizes against the same statfs figures. Clearing the log here makes
    // each test count only its own lines.
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        LogCaptureClear();
        struct statfs st {};
        ASSERT_EQ(::statfs(dir_.path().c_str(), &st), 0);
        avail_ = static_cast<uint64_t>(st.f_bsize) * st.f_bavail;
        total_ = static_cast<uint64_t>(st.f_bsize) * st.f_blocks;
    }
    // Creates the directory, parents included, so a table line can name a real directory that
    // statfs reaches.
    std::string Dir(const std::string& name) {
        const std::string p = dir_ / name;
        std::filesystem::create_directories(p);
        return p;
    }
    // Slot i of the result array answers paths[i]. A failed append is reported, but the test goes
    // on.
    SzList* List(const Strings& paths) {
        SzList* l = VLIBCSzListAlloc(0);
        for (const auto& p : paths) EXPECT_GE(VLIBCSzListAppend(&l, p.c_str()), 0);
        return l;
    }
    ScratchDir dir_;
    // Members initialise in declaration order, so dir_ exists before mounts_ takes its path from
    // it.
    std::string mounts_ = dir_ / "mounts";
    uint64_t avail_ = 0;
    uint64_t total_ = 0;
};

TEST_F(FSInfo, FillsTheSlotsOfMountedPaths) {
    const std::string a = Dir("a"), b = Dir("with blank"), c = Dir("ro"), u = Dir("union"),
                      p = Dir("proc");
    // Escape(b) is needed because that mount point holds a blank. Slot 0 then shows the decoded
    // path matched. The table has five entries for six asked paths, and "not-mounted" has none.
    WriteFile(mounts_, "/dev/md2 " + a + " ext4 rw,relatime 0 0\n" + "/dev/sdq1 " + Escape(b) +
                           " ext4 rw 0 0\n" + "/dev/md3 " + c + " ext4 ro,relatime 0 0\n" +
                           "none " + u + " aufs rw 0 0\n" + "proc " + p + " proc rw 0 0\n");
    // "proc" is not a listed name: the magic of the scratch dir's own
    // filesystem decides, so the answer depends on where the test runs.
    struct statfs st {};
    ASSERT_EQ(::statfs(p.c_str(), &st), 0);
    // Makes the same decision FSInfoGetAllFrom will make for p, so the expected count is 4 when
    // proc maps to a code and 3 otherwise.
    const bool procListed = fs::FSTypeCode("proc", static_cast<uint32_t>(st.f_type)) >= 0;
    SzList* paths = List({b, dir_ / "not-mounted", a, c, u, p});
    FS_INFO** rgp = nullptr;
    ASSERT_EQ(fs::FSInfoGetAllFrom(mounts_.c_str(), paths, &rgp), procListed ? 4 : 3);
    ASSERT_NE(rgp, nullptr);
    ASSERT_NE(rgp[0], nullptr);
    EXPECT_EQ(rgp[0]->szPath, b);
    EXPECT_STREQ(rgp[0]->szSource, "/dev/sdq1");
    EXPECT_EQ(rgp[0]->nType, VFS_TYPE_EXT4);
    EXPECT_EQ(rgp[0]->nState, VFS_STATE_RW);
    EXPECT_EQ(rgp[1], nullptr);
    ASSERT_NE(rgp[2], nullptr);
    EXPECT_EQ(rgp[2]->szPath, a);
    // Total blocks do not change when other processes write, unlike free space, so ullTotal must
    // equal exactly the figure read in SetUp.
    EXPECT_EQ(rgp[2]->ullTotal, total_);
    EXPECT_GT(rgp[2]->ullTotalInodes, 0u);
    ASSERT_NE(rgp[3], nullptr);
    EXPECT_EQ(rgp[3]->nState, VFS_STATE_RO);
    EXPECT_EQ(rgp[4], nullptr);  // aufs is never listed
    EXPECT_EQ(rgp[5] != nullptr, procListed);
    FSInfoFreeAll(rgp, paths->nCount);
    VLIBCSzListFree(paths);
}

TEST_F(FSInfo, FirstEntryOfAPathMountedTwiceAndRepeatedPaths) {
    const std::string a = Dir("a");
    WriteFile(mounts_, "/dev/first " + a + " ext4 rw 0 0\n/dev/second " + a + " ext4 ro 0 0\n" +
                           "/dev/third " + a + " ext4 rw 0 0\n");
    SzList* one = List({a});
    FS_INFO** rgp = nullptr;
    // With the path asked once, the first of its three table entries is the one used.
    ASSERT_EQ(fs::FSInfoGetAllFrom(mounts_.c_str(), one, &rgp), 1);
    EXPECT_STREQ(rgp[0]->szSource, "/dev/first");
    FSInfoFreeAll(rgp, 1);
    VLIBCSzListFree(one);

    // Asked twice, the path takes its first two entries in slot order.
    SzList* two = List({a, dir_ / "x", a});
    ASSERT_EQ(fs::FSInfoGetAllFrom(mounts_.c_str(), two, &rgp), 2);
    EXPECT_STREQ(rgp[0]->szSource, "/dev/first");
    EXPECT_EQ(rgp[1], nullptr);
    EXPECT_STREQ(rgp[2]->szSource, "/dev/second");
    FSInfoFreeAll(rgp, 3);
    VLIBCSzListFree(two);
}

TEST_F(FSInfo, ThousandMountsInAnyOrder) {
    std::string table;
    Strings asked;
    for (int i = 0; i < 1000; ++i) {
        const std::string d = Dir("m" + std::to_string(i));
        table += "/dev/d" + std::to_string(i) + " " + d + " ext4 rw 0 0\n";
        asked.push_back(d);
    }
    WriteFile(mounts_, table);
    std::reverse(asked.begin(), asked.end());
    SzList* paths = List(asked);
    FS_INFO** rgp = nullptr;
    ASSERT_EQ(fs::FSInfoGetAllFrom(mounts_.c_str(), paths, &rgp), 1000);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_NE(rgp[i], nullptr);
        EXPECT_EQ(std::string(rgp[i]->szSource), "/dev/d" + std::to_string(999 - i));
    }
    FSInfoFreeAll(rgp, 1000);
    VLIBCSzListFree(paths);
}

TEST_F(FSInfo, UnreachableMountPointIsDroppedAndLogged) {
    const std::string gone = dir_ / "gone";
    WriteFile(mounts_, "/dev/x " + gone + " ext4 rw 0 0\n");
    SzList* paths = List({gone});
    FS_INFO** rgp = nullptr;
    // The mount point was never created, so statfs fails. The slot stays null and the count is 0,
    // yet the array is still allocated, since slot 0 is read and freed.
    ASSERT_EQ(fs::FSInfoGetAllFrom(mounts_.c_str(), paths, &rgp), 0);
    EXPECT_EQ(rgp[0], nullptr);
    ASSERT_EQ(LogCaptureLines().size(), 1u);
    EXPECT_NE(LogCaptureLines()[0].text.find(" Failed to statfs " + gone), std::string::npos);
    FSInfoFreeAll(rgp, 1);
    VLIBCSzListFree(paths);
}

TEST_F(FSInfo, FailuresLeaveNoArray) {
    SzList* paths = List({"/x"});
    // 0x1 marks rgp as set, so the test can see that a failed call resets it to null.
    FS_INFO** rgp = reinterpret_cast<FS_INFO**>(0x1);
    EXPECT_EQ(fs::FSInfoGetAllFrom((dir_ / "none").c_str(), paths, &rgp), -1);
    EXPECT_EQ(rgp, nullptr);
    EXPECT_EQ(fs::FSInfoGetAllFrom(mounts_.c_str(), nullptr, &rgp), -1);
    EXPECT_EQ(fs::FSInfoGetAllFrom(mounts_.c_str(), paths, nullptr), -1);
    // There are three failures: a missing table file, a null path list and a null result pointer.
    // Each returns -1 and logs one line, and only the first two texts are checked.
    ASSERT_EQ(LogCaptureLines().size(), 3u);
    EXPECT_NE(LogCaptureLines()[0].text.find(" Failed to open " + (dir_ / "none") + ", errno="),
              std::string::npos);
    EXPECT_NE(LogCaptureLines()[1].text.find(" null input found in FSInfoGetAll()"),
              std::string::npos);
    VLIBCSzListFree(paths);
}

TEST_F(FSInfo, OnePath) {
    const std::string a = Dir("vol a");
    WriteFile(mounts_, "tmp " + Escape(a) + " tmpfs rw 0 0\n");
    FS_INFO* info = nullptr;
    // Returns 1 with a filled record. It returns 0 and resets info to null when the path has no
    // table entry, since the scratch dir itself is not listed. It returns -1 when the table cannot
    // be opened.
    ASSERT_EQ(fs::FSInfoGetFrom(mounts_.c_str(), a.c_str(), &info), 1);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->szPath, a);
    VESKFSInfoFree(info);
    info = reinterpret_cast<FS_INFO*>(0x1);
    EXPECT_EQ(fs::FSInfoGetFrom(mounts_.c_str(), dir_.path().c_str(), &info), 0);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(fs::FSInfoGetFrom((dir_ / "none").c_str(), a.c_str(), &info), -1);
    EXPECT_NE(LogCaptureLines().back().text.find(" FSInfoGetAll(): rgpFSInfo is NULL"),
              std::string::npos);
    // Called with null to show that freeing nothing is accepted.
    VESKFSInfoFree(nullptr);
}

TEST_F(FSInfo, AvailSize) {
    // Other processes write to the same filesystem meanwhile: the answer must
    // be the statfs figure of the moment, give or take what they wrote.
    const uint64_t got = VESKFSGetFSAvailSize(dir_.path().c_str());
    // 256 << 20 is 268435456 bytes. The difference is taken in the order that keeps the unsigned
    // subtraction from wrapping.
    const uint64_t drift = 256ull << 20;
    EXPECT_GT(got, 0u);
    EXPECT_LE(got > avail_ ? got - avail_ : avail_ - got, drift);
    EXPECT_EQ(VESKFSGetFSAvailSize((dir_ / "none").c_str()), 0u);
    EXPECT_EQ(VESKFSGetFSAvailSize(nullptr), 0u);
    // Both failing calls return 0, but between them they produce only one log line, which carries
    // the function name and "bad parameter".
    ASSERT_EQ(LogCaptureLines().size(), 1u);
    EXPECT_EQ(LogCaptureLines()[0].text.rfind("fs_get_fs_avail_size(", 0), 0u);
    EXPECT_NE(LogCaptureLines()[0].text.find(")bad parameter"), std::string::npos);
}

TEST_F(FSInfo, PathEnumFilters) {
    WriteFile(mounts_,
              "/dev/md2 /volume1 ext4 rw,relatime 0 0\n"
              "/dev/md3 /volume2 btrfs ro 0 0\n"
              "/dev/sdq1 /volumeUSB1/usbshare1-1/my\\040disk vfat rw 0 0\n"
              "none /volume3 aufs rw 0 0\n"
              "tmpfs /tmp tmpfs rw 0 0\n"
              "/dev/md4 /volume4 ext4 nosuid,rw 0 0\n");
    struct Case {
        const char* name;
        bool useFilter;
        FSPathFilter filter;
        Strings want;
    };
    // With no filter, aufs is dropped and tmpfs kept. The prefix is a plain string prefix, so
    // "/volume" also takes "/volumeUSB1/...". Mode 0 means any state. Once a mode bit is set,
    // /volume4, whose options are "nosuid,rw", matches neither mode. The prefix is compared
    // against the decoded path, as the last case shows.
    const Case kCases[] = {
        {"no filter",
         false,
         {},
         {"/volume1", "/volume2", "/volumeUSB1/usbshare1-1/my disk", "/tmp", "/volume4"}},
        {"prefix, any mode",
         true,
         {"/volume", 0},
         {"/volume1", "/volume2", "/volumeUSB1/usbshare1-1/my disk", "/volume4"}},
        {"prefix, read-write",
         true,
         {"/volume", VFS_ENUM_RW},
         {"/volume1", "/volumeUSB1/usbshare1-1/my disk"}},
        {"read-only", true, {nullptr, VFS_ENUM_RO}, {"/volume2"}},
        {"both modes",
         true,
         {nullptr, VFS_ENUM_RO | VFS_ENUM_RW},
         {"/volume1", "/volume2", "/volumeUSB1/usbshare1-1/my disk", "/tmp"}},
        {"prefix with the blank",
         true,
         {"/volumeUSB1/usbshare1-1/my ", 0},
         {"/volumeUSB1/usbshare1-1/my disk"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        SzList* l = VLIBCSzListAlloc(0);
        // The list starts empty from VLIBCSzListAlloc(0), and the enumerated paths are appended in
        // table order.
        ASSERT_EQ(fs::FSPathEnumFrom(mounts_.c_str(), c.useFilter ? &c.filter : nullptr, &l), 0);
        EXPECT_EQ(Items(l), c.want);
        VLIBCSzListFree(l);
    }
    LogCaptureClear();
    SzList* none = nullptr;
    // A null list, a null list pointer and a missing table each return -1 and log once, all at
    // LOG_DEBUG.
    EXPECT_EQ(fs::FSPathEnumFrom(mounts_.c_str(), nullptr, &none), -1);
    EXPECT_EQ(fs::FSPathEnumFrom(mounts_.c_str(), nullptr, nullptr), -1);
    SzList* l = VLIBCSzListAlloc(0);
    EXPECT_EQ(fs::FSPathEnumFrom((dir_ / "none").c_str(), nullptr, &l), -1);
    VLIBCSzListFree(l);
    ASSERT_EQ(LogCaptureLines().size(), 3u);
    for (const auto& line : LogCaptureLines()) EXPECT_EQ(line.priority, LOG_DEBUG);
}

}  // namespace
