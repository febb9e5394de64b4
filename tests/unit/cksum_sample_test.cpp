// The spot-check sample of one file: where it is taken and what it sums.
#include <errno.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "cksum/cksum.h"
#include "error/error.h"
#include "scratch_dir.h"

namespace {

// Each test gets a fresh scratch directory for its files, and SetUp stops the test if that
// directory could not be made.
class CksumSampleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.ok());
        dir_ = scratch_.path();
    }

    std::string Make(const std::string& name, const std::string& bytes) {
        const std::string path = dir_ + "/" + name;
        // The temporary ofstream is destroyed at the end of this statement, which flushes and
        // closes the file before CksumSample opens it.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    ScratchDir scratch_;
    std::string dir_;
};

struct Sample {
    int rc;
    long pos;
    long sum;
    long size;
};

// pos is also the input. -1 asks for a new random offset; any other value is a recorded size +
// offset from a list. sum and size start at -1, so the failing cases can show they were left
// unwritten, and pos keeps its input on failure.
Sample Take(const std::string& path, long inPos) {
    Sample s{0, inPos, -1, -1};
    s.rc = CksumSample(path.c_str(), &s.pos, &s.sum, &s.size);
    return s;
}

TEST_F(CksumSampleTest, RecordedPositionsOfRegularFiles) {
    const std::string ten =
        Make("ten", std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09", 10));
    const std::string four = Make("four", "\x01\x02\x03\x04");
    const std::string three = Make("three", "\x0a\x14\x1e");
    const std::string one = Make("one", "\xff");
    struct Case {
        const char* name;
        std::string path;
        long inPos;
        Sample want;
    };
    // A sample is four bytes. Input 12 for a 10-byte file is offset 2, which sums bytes 2..5 to
    // 14. When offset + 4 passes the end, the offset is pulled back by four: offset 7 becomes 3,
    // summing bytes 3..6. A pull-back below zero gives 0, as offsets 1 and 3 of the four-byte file
    // show. Files shorter than four bytes sum all their bytes, and 0xff counts as 255. An input
    // below the size gives VERR_OFFSET. Input 110 is pulled back to 106, still past the end, and
    // gives VERR_READ.
    const Case kCases[] = {
        {"offset 2 of 10: bytes 2..5", ten, 10 + 2, {0, 2, 2 + 3 + 4 + 5, 10}},
        {"offset 6 of 10: the last four bytes", ten, 10 + 6, {0, 6, 6 + 7 + 8 + 9, 10}},
        {"offset 7 of 10 is pulled back by four", ten, 10 + 7, {0, 3, 3 + 4 + 5 + 6, 10}},
        {"offset 9 of 10 is pulled back by four", ten, 10 + 9, {0, 5, 5 + 6 + 7 + 8, 10}},
        {"offset 0 of 4", four, 4 + 0, {0, 0, 10, 4}},
        {"offset 1 of 4 gives position 0", four, 4 + 1, {0, 0, 10, 4}},
        {"offset 3 of 4 gives position 0", four, 4 + 3, {0, 0, 10, 4}},
        {"three bytes: all of them from 0", three, 3 + 2, {0, 0, 10 + 20 + 30, 3}},
        {"one byte: that byte, unsigned", one, 1 + 0, {0, 0, 255, 1}},
        {"position before the start", ten, 9, {VERR_OFFSET, 9, -1, -1}},
        {"pulled back still past the end", ten, 10 + 100, {VERR_READ, 10 + 100, -1, -1}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const Sample got = Take(c.path, c.inPos);
        EXPECT_EQ(got.rc, c.want.rc);
        EXPECT_EQ(got.pos, c.want.pos);
        EXPECT_EQ(got.sum, c.want.sum);
        EXPECT_EQ(got.size, c.want.size);
    }
}

// New offsets land in 0..96 of a 100-byte file, so four bytes always fit. Since each byte holds
// its own offset, the sum is pos + (pos+1) + (pos+2) + (pos+3) = 4·pos + 6, for example 46 at
// position 10. 200 draws cover the random range.
TEST_F(CksumSampleTest, NewRandomOffsetStaysInsideTheFile) {
    std::string bytes;
    for (int i = 0; i < 100; ++i) bytes.push_back(static_cast<char>(i));
    const std::string path = Make("hundred", bytes);
    for (int i = 0; i < 200; ++i) {
        const Sample got = Take(path, -1);
        ASSERT_EQ(got.rc, 0);
        ASSERT_EQ(got.size, 100);
        ASSERT_GE(got.pos, 0);
        ASSERT_LE(got.pos, 96);
        ASSERT_EQ(got.sum, 4 * got.pos + 6);  // bytes pos..pos+3 hold their offsets
        // A list records size + position; taking that back finds the same sample.
        const Sample again = Take(path, got.size + got.pos);
        ASSERT_EQ(again.rc, 0);
        ASSERT_EQ(again.pos, got.pos);
        ASSERT_EQ(again.sum, got.sum);
    }
}

// Empty files, FIFOs and character devices have size 0, read no bytes, and give fixed positions
// and sums; a recorded position for them comes back as given. A symbolic link is not followed: its
// size is the length of its target string, its sum equals the offset, and offsets past that length
// are accepted. A missing file gives VERR_STAT and leaves pos at -1.
TEST_F(CksumSampleTest, FilesWithoutBytesToRead) {
    const std::string empty = Make("empty", "");
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = dir_ + "/link";
    // The target "abcdef" is never created; only its length of 6 matters to the sample.
    ASSERT_EQ(symlink("abcdef", link.c_str()), 0);  // a length of 6, dangling
    struct Case {
        const char* name;
        std::string path;
        long inPos;
        Sample want;
    };
    const Case kCases[] = {
        {"empty file, new offset", empty, -1, {0, 0, 2767, 0}},
        {"empty file, recorded position", empty, 0, {0, 0, 2767, 0}},
        {"FIFO", fifo, -1, {0, 51, 1824, 0}},
        {"FIFO with a recorded position", fifo, 51, {0, 51, 1824, 0}},
        {"character device", "/dev/null", -1, {0, 130, 1814, 0}},
        {"link: the offset is the sum", link, 6 + 4, {0, 4, 4, 6}},
        {"link: the offset may be past its length", link, 6 + 9, {0, 9, 9, 6}},
        {"link: position before its start", link, 5, {VERR_OFFSET, 5, -1, -1}},
        {"missing file", dir_ + "/missing", -1, {VERR_STAT, -1, -1, -1}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const Sample got = Take(c.path, c.inPos);
        EXPECT_EQ(got.rc, c.want.rc);
        EXPECT_EQ(got.pos, c.want.pos);
        EXPECT_EQ(got.sum, c.want.sum);
        EXPECT_EQ(got.size, c.want.size);
    }
}

// A new offset for a dangling link stays below the 19-character target length, and the sum equals
// the position, so nothing is read through the link.
TEST_F(CksumSampleTest, LinkWithNewOffsetReadsNothing) {
    const std::string link = dir_ + "/link";
    ASSERT_EQ(symlink("/nonexistent/target", link.c_str()), 0);
    const Sample got = Take(link, -1);
    ASSERT_EQ(got.rc, 0);
    EXPECT_EQ(got.size, 19);
    EXPECT_GE(got.pos, 0);
    EXPECT_LT(got.pos, 19);
    EXPECT_EQ(got.sum, got.pos);
}

TEST_F(CksumSampleTest, BlockDevice) {
    const std::string node = dir_ + "/blk";
    // Making a block node usually needs privilege, so the test is skipped where mknod fails. The
    // device numbers need not name a real device, since the expected size is 0.
    if (mknod(node.c_str(), S_IFBLK | 0600, makedev(7, 200)) != 0)
        GTEST_SKIP() << "cannot make a block device node here: " << strerror(errno);
    const Sample got = Take(node, -1);
    EXPECT_EQ(got.rc, 0);
    EXPECT_EQ(got.pos, 117);
    EXPECT_EQ(got.sum, 2552);
    EXPECT_EQ(got.size, 0);
}

}  // namespace
