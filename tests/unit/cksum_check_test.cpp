// Checking a directory against its list, writing the one-entry list of a
// staged file, and assembling sub-lists. cksum and the temporary file are
// stand-ins inside the test's own directory.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cksum/cksum.h"
#include "cksum/cksum_internal.h"
#include "error/error.h"
#include "log_capture.h"
#include "scratch_dir.h"

namespace {

// Returns true when any captured log line contains text as a substring, so a check can match one
// message among several.
bool LogHas(const std::string& text) {
    for (const auto& l : LogCaptureLines())
        if (l.text.find(text) != std::string::npos) return true;
    return false;
}

// A cksum that takes "-o 3" like the device's and answers with the host's
// CRC; other forms of it misbehave on purpose.
constexpr char kCksumOk[] =
    "#!/bin/sh\n[ \"$1\" = -o ] && [ \"$2\" = 3 ] || exit 9\nshift 2\nexec cksum \"$@\"\n";

// Each test gets a fresh scratch root holding the images directory, a cksum script and the
// temporary file's path; tools_ keeps c_str() pointers into cksum_ and tmp_, so those strings must
// not be reassigned while tools_ is in use.
class CksumDirTest : public ::testing::Test {
protected:
    // The log is cleared last, so anything setup logs is never matched by a test's LogHas.
    void SetUp() override {
        ASSERT_TRUE(scratch_.ok());
        root_ = scratch_.path();
        dir_ = root_ + "/images";
        cksum_ = root_ + "/cksum";
        tmp_ = root_ + "/cksum.tmp";
        ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
        tools_.szTmp = tmp_.c_str();
        tools_.szCksum = cksum_.c_str();
        Tool(kCksumOk);
        LogCaptureClear();
    }

    // Replaces the fake cksum and makes it executable; a test swaps tools with this between calls
    // and restores kCksumOk before checking that a good run passes.
    void Tool(const std::string& script) {
        WriteFile(cksum_, script);
        ASSERT_EQ(chmod(cksum_.c_str(), 0755), 0);
    }
    std::string File(const std::string& name, const std::string& bytes) {
        WriteFile(dir_ + "/" + name, bytes);
        return dir_ + "/" + name;
    }
    // The entry of name (relative to the directory) as a correct list has
    // it, sampled at offset.
    std::string Entry(const std::string& name, long offset = 0) {
        // Builds the line "crc size name position sum" for name. The crc and size come from the
        // host's cksum, a symlink's length, or "0 0" for a FIFO; position and sum come from
        // CksumSample. The position field is size + pos as CksumSample leaves them, so it is not
        // simply the starting pos.
        const std::string path = dir_ + "/" + name;
        struct stat st {};
        EXPECT_EQ(lstat(path.c_str(), &st), 0);
        std::string crcSize;
        // The starting position is the file's size plus offset; for example, zImage is 1006 bytes,
        // so offset 17 starts at 1023.
        long pos = st.st_size + offset;
        if (S_ISLNK(st.st_mode)) {
            crcSize = "0 " + std::to_string(st.st_size);
        } else if (S_ISFIFO(st.st_mode)) {
            crcSize = "0 0";
        } else {
            // The host's cksum prints "crc size name". Cutting at the last space keeps "crc size":
            // for example, "123 1006 zImage\n" becomes "123 1006".
            const std::string cmd = "cd '" + dir_ + "' && cksum '" + name + "'";
            FILE* p = popen(cmd.c_str(), "r");
            char buf[512] = "";
            EXPECT_NE(fgets(buf, sizeof buf, p), nullptr);
            pclose(p);
            crcSize = buf;
            crcSize = crcSize.substr(0, crcSize.rfind(' '));
        }
        long sum = -1, size = -1;
        EXPECT_EQ(CksumSample(path.c_str(), &pos, &sum, &size), 0);
        return crcSize + " " + name + " " + std::to_string(size + pos) + " " + std::to_string(sum);
    }
    // Pos and Sum re-run Entry and pick out field 3 or field 4. Each call runs cksum and
    // CksumSample again.
    long Pos(const std::string& name, long offset) {
        return std::stol(Field(Entry(name, offset), 3));
    }
    long Sum(const std::string& name, long offset) {
        return std::stol(Field(Entry(name, offset), 4));
    }
    // Returns the i-th whitespace-separated field, counting from zero.
    static std::string Field(const std::string& entry, int i) {
        std::istringstream in(entry);
        std::string f;
        for (int n = 0; n <= i; ++n) in >> f;
        return f;
    }
    // "\r\n" for every "\n".
    static std::string Crlf(const std::string& text) {
        std::string out;
        for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    }
    // Fields 4 and 5 of an entry written with a "+" sign.
    static std::string PlusSigns(const std::string& entry) {
        return Field(entry, 0) + " " + Field(entry, 1) + " " + Field(entry, 2) + " +" +
               Field(entry, 3) + " +" + Field(entry, 4);
    }
    // Writes checksum.vesk, the list Check reads; removing it makes Check fail with VERR_OPEN.
    void List(const std::string& text) { WriteFile(dir_ + "/checksum.vesk", text); }
    // The directory's names in sorted order, used to prove that a failed write leaves no stray
    // temporary file next to the list.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_))
            names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Non-strict by default; strict mode also demands the "# Veskcksum" trailer line.
    int Check(int strict = 0) { return CksumCheckDirWith(dir_.c_str(), strict, tools_); }

    ScratchDir scratch_;
    std::string root_;
    std::string dir_;
    std::string cksum_;
    std::string tmp_;
    CksumTools tools_{};
};

// Covers each kind of entry: a 1006-byte file, a 13-byte file, an empty file, a symlink whose
// target name "zImage" gives it length 6, and a FIFO.
class CksumCheckDirTest : public CksumDirTest {
protected:
    void SetUp() override {
        CksumDirTest::SetUp();
        File("zImage", std::string(1000, 'z') + "kernel");
        File("rd.gz", "ramdisk bytes");
        File("empty", "");
        ASSERT_EQ(symlink("zImage", (dir_ + "/vmlinuz").c_str()), 0);
        ASSERT_EQ(mkfifo((dir_ + "/pipe").c_str(), 0600), 0);
    }
};

TEST_F(CksumCheckDirTest, WholeListsPass) {
    const std::string entries = Entry("zImage", 17) + "\n" + Entry("rd.gz", 3) + "\n" +
                                Entry("empty") + "\n" + Entry("vmlinuz", 2) + "\n" + Entry("pipe") +
                                "\n";
    // Totals: sizes 1006 + 13 + 0 + 6 + 0; positions and sums as listed.
    long sizes = 0, positions = 0, sums = 0;
    // Adds up each field across the five entries, so the trailer carries the totals that a correct
    // list would have.
    std::istringstream in(entries);
    std::string crc, size, name, pos, sum;
    while (in >> crc >> size >> name >> pos >> sum) {
        sizes += std::stol(size);
        positions += std::stol(pos);
        sums += std::stol(sum);
    }
    ASSERT_EQ(sizes, 1025);
    const std::string trailer = "# Veskcksum " + std::to_string(sizes) + " " +
                                std::to_string(positions) + " " + std::to_string(sums) + "\n";
    struct Case {
        const char* name;
        std::string list;
        int strict;
        int want;
    };
    // Strict mode fails whenever the trailer is missing. A list with no entries fails in both
    // modes, even when it has a valid trailer. In the plus-sign case only two entries are listed,
    // so the size total is 1006 + 13 = 1019.
    const Case kCases[] = {
        {"entries, no trailer", entries, 0, 0},
        {"entries, no trailer, strict", entries, 1, VERR_CKSUM_MISMATCH},
        {"entries and trailer", entries + trailer, 0, 0},
        {"entries and trailer, strict", entries + trailer, 1, 0},
        {"lines after the trailer are not read", entries + trailer + "garbage\n\n", 1, 0},
        {"last entry without newline", entries + Entry("rd.gz", 1), 0, 0},
        {"last entry without newline, strict", entries + Entry("rd.gz", 1), 1, VERR_CKSUM_MISMATCH},
        {"trailer only", "# Veskcksum 0 0 0\n", 0, VERR_CKSUM_MISMATCH},
        {"trailer only, strict", "# Veskcksum 0 0 0\n", 1, VERR_CKSUM_MISMATCH},
        {"empty list", "", 0, VERR_CKSUM_MISMATCH},
        {"CRLF line ends", Crlf(entries + trailer), 1, 0},
        {"CRLF line ends, no trailer", Crlf(entries), 0, 0},
        {"plus signs",
         Entry("zImage", 17) + "\n" + PlusSigns(Entry("rd.gz", 3)) + "\n# Veskcksum +1019 +" +
             std::to_string(Pos("zImage", 17) + Pos("rd.gz", 3)) + " +" +
             std::to_string(Sum("zImage", 17) + Sum("rd.gz", 3)) + "\r\n",
         1, 0},
    };
    // Each case overwrites the list, and SCOPED_TRACE names the case that failed.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        List(c.list);
        EXPECT_EQ(Check(c.strict), c.want);
    }
}

// Every entry here is computed from its own file; only the file's location, or the list's shape,
// should make the check reject it.
TEST_F(CksumCheckDirTest, HostileLists) {
    const std::string zImage = Entry("zImage", 5);
    File("outside", "outside bytes");
    // Moves the file out to the root, so "../outside" resolves outside the checked directory.
    std::filesystem::rename(dir_ + "/outside", root_ + "/outside");
    // A sibling whose name starts with the directory's.
    ASSERT_EQ(mkdir((root_ + "/images2").c_str(), 0755), 0);
    WriteFile(root_ + "/images2/x", "x");
    // A link whose target lies one level up, outside the directory, so checking its resolved path
    // must catch it even though the name looks local.
    ASSERT_EQ(symlink("../outside", (dir_ + "/escape").c_str()), 0);
    // 580 spaces appended to a valid entry make a line of about 600 characters.
    const std::string blanks(580, ' ');
    struct Case {
        const char* name;
        std::string list;
        int want;
        const char* log;
    };
    const Case kCases[] = {
        // Each of these entries is right about its file: only where the file
        // lies makes it fail.
        {"parent step out of the directory", Entry("../outside", 3) + "\n", VERR_CKSUM_MISMATCH,
         "Realpath is not compatible with input path"},
        {"sibling sharing the prefix", zImage + "\n" + Entry("../images2/x") + "\n",
         VERR_CKSUM_MISMATCH, "Realpath is not compatible with input path"},
        {"link out of the directory", zImage + "\n" + Entry("escape", 1) + "\n",
         VERR_CKSUM_MISMATCH, "Realpath is not compatible with input path"},
        {"missing file", zImage + "\n1 2 nothere 3 4\n", VERR_CKSUM_MISMATCH,
         "Failed to get realpath[0x"},
        {"line of 600 characters", zImage + blanks + "\n", VERR_CKSUM_MISMATCH, nullptr},
        {"empty line between entries", zImage + "\n\n" + zImage + "\n", VERR_CKSUM_MISMATCH,
         nullptr},
        {"missing field", zImage.substr(0, zImage.rfind(' ')) + "\n", VERR_CKSUM_MISMATCH, nullptr},
        {"sum off by one",
         zImage.substr(0, zImage.rfind(' ')) + " " +
             std::to_string(std::stol(zImage.substr(zImage.rfind(' ') + 1)) + 1) + "\n",
         VERR_CKSUM_MISMATCH, nullptr},
        {"crc differs", "1" + zImage + "\n", VERR_CKSUM_MISMATCH, nullptr},
        {"negative position", "0 0 pipe -1 1824\n", VERR_CKSUM_MISMATCH, nullptr},
        {"trailer keyword in lower case", zImage + "\n# veskcksum 1006 0 0\n", VERR_CKSUM_MISMATCH,
         nullptr},
        {"trailer with wrong totals", zImage + "\n# Veskcksum 1006 1 1\n", VERR_CKSUM_MISMATCH,
         nullptr},
    };
    // The log is cleared for each case, so the expected message must come from this case; a null
    // log means the message is not checked.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        LogCaptureClear();
        List(c.list);
        EXPECT_EQ(Check(), c.want);
        if (c.log) {
            EXPECT_TRUE(LogHas(c.log));
        }
    }
}

// Each case rewrites data with 'e' bytes at a new size, and then checks the list entry that was
// taken from the 100-byte original.
TEST_F(CksumCheckDirTest, FileChangedSinceTheList) {
    File("data", std::string(100, 'd'));
    const std::string at0 = Entry("data", 0);    // position 100
    const std::string at10 = Entry("data", 10);  // position 110
    struct Case {
        const char* name;
        std::string list;
        size_t newSize;
        int want;
    };
    const Case kCases[] = {
        // Offset 50 is pulled back to 46: four bytes read, the size differs.
        {"shrank, sample still readable", at0, 50, VERR_CKSUM_MISMATCH},
        // Offset 60 pulled back to 56 lies past the end: nothing to read.
        {"shrank below the sample", at10, 50, VERR_READ},
        {"grew past the recorded position", at10, 200, VERR_OFFSET},
        {"same size, other bytes", at0, 100, VERR_CKSUM_MISMATCH},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        File("data", std::string(c.newSize, 'e'));
        List(c.list + "\n");
        EXPECT_EQ(Check(), c.want);
    }
}

TEST_F(CksumCheckDirTest, ToolsAndFilesThatFail) {
    const std::string list = Entry("zImage", 5) + "\n";
    List(list);
    struct Case {
        const char* name;
        std::string script;
        int want;
    };
    const Case kCases[] = {
        {"cksum exits with 1", "#!/bin/sh\ncksum \"$3\"\nexit 1\n", VERR_SYSTEM},
        {"cksum missing", "", VERR_SYSTEM},
        {"cksum prints nothing", "#!/bin/sh\nexit 0\n", VERR_CKSUM_MISMATCH},
        {"cksum prints another size", "#!/bin/sh\necho \"1 2 $3\"\n", VERR_CKSUM_MISMATCH},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.script.empty())
            std::filesystem::remove(cksum_);
        else
            Tool(c.script);
        EXPECT_EQ(Check(), c.want);
    }
    // Restoring the working tool makes the same list pass again, which shows the earlier failures
    // came from the tool. Without a list, the check fails to open it.
    Tool(kCksumOk);
    EXPECT_EQ(Check(), 0);
    std::filesystem::remove(dir_ + "/checksum.vesk");
    EXPECT_EQ(Check(), VERR_OPEN);
}

// A symlink is planted where the temporary file goes. A passing check must replace it with a
// regular file and leave the symlink's target unchanged.
TEST_F(CksumCheckDirTest, TemporaryFileIsMadeAfreshNotThroughALink) {
    const std::string victim = root_ + "/victim";
    WriteFile(victim, "keep me\n");
    ASSERT_EQ(symlink(victim.c_str(), tmp_.c_str()), 0);
    List(Entry("rd.gz", 2) + "\n");
    EXPECT_EQ(Check(), 0);
    EXPECT_EQ(ReadFile(victim), "keep me\n");
    struct stat st {};
    ASSERT_EQ(lstat(tmp_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The last entry's cksum output stays behind.
    EXPECT_EQ(ReadFile(tmp_).substr(ReadFile(tmp_).rfind(' ') + 1), dir_ + "/rd.gz\n");
}

TEST(CksumVerifyDir, EmptyNameAndTheBootForm) {
    // Both a null name and an empty name are refused before the check touches the filesystem.
    EXPECT_EQ(CksumVerifyDir(nullptr), VERR_EMPTY_PATH);
    EXPECT_EQ(CksumVerifyDir(""), VERR_EMPTY_PATH);

    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const char* root = dir.path().c_str();
    // No list: the check fails before it needs cksum or its temporary file.
    EXPECT_EQ(CksumVerifyDir(root), VERR_OPEN);
    LogCaptureClear();
    // The boot form reports failure as -1 and logs exactly one LOG_ERR line. The text inside the
    // parentheses is not checked; only its prefix and suffix are.
    EXPECT_EQ(VESKBootVerifyPatch(root), -1);
    ASSERT_EQ(LogCaptureLines().size(), 1u);
    EXPECT_EQ(LogCaptureLines()[0].priority, LOG_ERR);
    const std::string& text = LogCaptureLines()[0].text;
    EXPECT_EQ(text.rfind("lib/cksum/boot_verify_patch(", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.find(')')), "): fail to copy checksum file.");
    EXPECT_EQ(VESKBootVerifyPatch(""), -1);
}

// ---- the one-entry list of a staged file ------------------------------------

std::string Cwd() {
    // Gives an empty string when getcwd fails, so comparing before and after still works.
    char buf[4096];
    return getcwd(buf, sizeof buf) ? buf : "";
}

// The list starts with two stale lines. After the call it must hold one entry, and the call must
// leave the working directory where it was.
TEST_F(CksumDirTest, WriteEntryMakesAListThatChecks) {
    const std::string path = File("VeskUpgrade.tar", std::string(5000, 't') + "archive");
    List("stale 1 2 3 4\nstale 5 6 7 8\n");
    const std::string cwd = Cwd();
    ASSERT_TRUE(CksumWriteEntryWith(path.c_str(), cksum_.c_str()));
    EXPECT_EQ(Cwd(), cwd);

    // One entry: the cksum line, size + position, sum; the stale lines are gone.
    const std::string list = ReadFile(dir_ + "/checksum.vesk");
    std::istringstream in(list);
    std::string crc, size, name;
    long pos = -1, sum = -1;
    ASSERT_TRUE(in >> crc >> size >> name >> pos >> sum);
    EXPECT_EQ(size, "5007");
    EXPECT_EQ(name, "VeskUpgrade.tar");
    // Passing pos - 5007 gives Entry the same starting position, so the written line must match
    // byte for byte.
    EXPECT_EQ(list, Entry("VeskUpgrade.tar", pos - 5007) + "\n");
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 1);
    EXPECT_EQ(Check(), 0);
    EXPECT_TRUE(LogHas("lib/cksum/cksum_write_entry:"));
    EXPECT_TRUE(LogHas(" checksum of " + path + " is written"));
}

// The relative name is resolved from the caller's directory. Afterwards the working directory must
// still be root_.
TEST_F(CksumDirTest, WriteEntryWithARelativePath) {
    File("VeskUpgrade.tar.gz", "gz");
    const std::string cwd = Cwd();
    ASSERT_EQ(chdir(root_.c_str()), 0);
    const bool ok = CksumWriteEntryWith("images/VeskUpgrade.tar.gz", cksum_.c_str());
    const std::string after = Cwd();
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(after, root_);
    EXPECT_EQ(Check(), 0);
}

// Before each case the tool is reset and the list rewritten, so every failure must leave "old
// list\n" in place, log its reason and never log success.
TEST_F(CksumDirTest, WriteEntryFailuresKeepTheOldList) {
    const std::string path = File("VeskUpgrade.tar", "archive bytes");
    ASSERT_EQ(mkdir((dir_ + "/adir").c_str(), 0755), 0);
    const std::string longLine = "1234567890 13 " + std::string(240, 'x');
    struct Case {
        const char* name;
        std::string path;
        std::string script;  // empty: the working cksum
        const char* log;
    };
    // In wait-status form, 256 is exit code 1 and 32512 is exit code 127. longLine is 14 + 240 =
    // 254 characters, and the entry built from it must be refused as over 255.
    const Case kCases[] = {
        {"missing file", dir_ + "/missing", "", "missing not exists!"},
        {"a directory", dir_ + "/adir", "", "adir not exists!"},
        {"missing directory", root_ + "/nodir/f", "", "Failed to chdir ["},
        {"cksum exits with 1 after a good line", path, "#!/bin/sh\ncksum \"$3\"\nexit 1\n",
         "cksum of VeskUpgrade.tar failed, status 256"},
        {"cksum cannot start", path, "#!/nonexistent/interpreter\n",
         "cksum of VeskUpgrade.tar failed, status 32512"},
        {"cksum prints nothing", path, "#!/bin/sh\nexit 0\n",
         "cksum printed no complete line for VeskUpgrade.tar"},
        {"cksum line without newline", path, "#!/bin/sh\nprintf '1 13 VeskUpgrade.tar'\n",
         "cksum printed no complete line for VeskUpgrade.tar"},
        {"cksum line of 600 characters", path, "#!/bin/sh\nprintf '1 13 %0600d\\n' 0\n",
         "cksum printed no complete line for VeskUpgrade.tar"},
        {"entry longer than 255 characters", path, "#!/bin/sh\necho '" + longLine + "'\n",
         "checksum entry of VeskUpgrade.tar is too long"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Tool(c.script.empty() ? std::string(kCksumOk) : c.script);
        List("old list\n");
        LogCaptureClear();
        const std::string cwd = Cwd();
        EXPECT_FALSE(CksumWriteEntryWith(c.path.c_str(), cksum_.c_str()));
        EXPECT_EQ(Cwd(), cwd);
        EXPECT_EQ(ReadFile(dir_ + "/checksum.vesk"), "old list\n");
        EXPECT_TRUE(LogHas(c.log));
        EXPECT_FALSE(LogHas("is written"));
    }
}

TEST_F(CksumDirTest, WriteEntryFailsWhenTheListCannotBeWritten) {
    const std::string path = File("VeskUpgrade.tar", "archive bytes");
    // A directory in the list's place cannot be opened for writing.
    ASSERT_EQ(mkdir((dir_ + "/checksum.vesk").c_str(), 0755), 0);
    EXPECT_FALSE(CksumWriteEntryWith(path.c_str(), cksum_.c_str()));
    EXPECT_TRUE(LogHas(" to " + dir_ + "/checksum.vesk [Is a directory]"));
    EXPECT_EQ(Names(), (std::vector<std::string>{"VeskUpgrade.tar", "checksum.vesk"}));
}

// A write that stops part-way (here at a file-size limit, as on a full
// volume) leaves the old list as it was and no temporary file.
TEST_F(CksumDirTest, WriteEntryCutShortKeepsTheOldList) {
    const std::string path = File("VeskUpgrade.tar", "archive bytes");
    List("old list\n");
    // The work runs in a child process so the file-size limit never applies to the test process.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // child. The 8-byte limit stops the write part-way.
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit lim = {8, 8};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(2);
        // The exit code is inverted: the child exits with 0 only when the write was refused; it
        // exits with 2 if the limit could not be set.
        _exit(CksumWriteEntryWith(path.c_str(), cksum_.c_str()) ? 1 : 0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadFile(dir_ + "/checksum.vesk"), "old list\n");
    EXPECT_EQ(Names(), (std::vector<std::string>{"VeskUpgrade.tar", "checksum.vesk"}));
}

// ---- sub-lists ----------------------------------------------------------------

TEST_F(CksumDirTest, SubListsTakeMatchingLinesIntoAFreshFile) {
    const std::string src = dir_ + "/checksum.vesk";
    WriteFile(src,
              "1 2 zImage 3 4\n"
              "5 6 rd.gz 7 8\n"
              "9 10 RD.GZ 11 12\n"
              "13 14 rdXgz 15 16\n"
              "17 18 opt-v 19 20\n");
    const std::string list = root_ + "/checksum.vesk.tmp";
    const std::string victim = root_ + "/victim";
    WriteFile(victim, "keep me\n");
    // The sub-list's path is a symlink to victim. Create must put a fresh, empty regular file in
    // its place.
    ASSERT_EQ(symlink(victim.c_str(), list.c_str()), 0);

    ASSERT_EQ(CksumSubListCreate(list.c_str()), 0);
    struct stat st {};
    ASSERT_EQ(lstat(list.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(ReadFile(victim), "keep me\n");

    struct Step {
        const char* name;
        const char* pattern;
        int want;
    };
    // Matching ignores case and treats the dot as any character, so "rd.gz" matches three rows.
    // The results are 0 for a match and 1 for no match; "-v" is taken as a pattern, not as an
    // option.
    const Step kSteps[] = {
        {"case and the dot", "rd.gz", 0},
        {"no match", "vender", 1},
        {"a name starting with a dash stays a pattern", "-v", 0},
        {"first row", "zImage", 0},
    };
    for (const auto& c : kSteps) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CksumSubListAppend(c.pattern, src.c_str(), list.c_str()), c.want);
    }
    // Lines appear in the order of the append calls, and within each call in source order, so
    // zImage comes last.
    EXPECT_EQ(ReadFile(list),
              "5 6 rd.gz 7 8\n"
              "9 10 RD.GZ 11 12\n"
              "13 14 rdXgz 15 16\n"
              "17 18 opt-v 19 20\n"
              "1 2 zImage 3 4\n");
    // A source list that does not exist gives 2, unlike the 1 for no match.
    EXPECT_EQ(CksumSubListAppend("x", (root_ + "/nolist").c_str(), list.c_str()), 2);
}

// Append opens an existing list only. With no file there, or a symlink there, it returns -1 and
// leaves the file system as it was.
TEST_F(CksumDirTest, SubListAppendNeverCreatesOrFollows) {
    const std::string src = dir_ + "/checksum.vesk";
    WriteFile(src, "1 2 zImage 3 4\n");
    const std::string list = root_ + "/checksum.vesk.recover";
    EXPECT_EQ(CksumSubListAppend("zImage", src.c_str(), list.c_str()), -1);
    EXPECT_FALSE(std::filesystem::exists(list));

    const std::string victim = root_ + "/victim";
    WriteFile(victim, "keep me\n");
    ASSERT_EQ(symlink(victim.c_str(), list.c_str()), 0);
    EXPECT_EQ(CksumSubListAppend("zImage", src.c_str(), list.c_str()), -1);
    EXPECT_EQ(ReadFile(victim), "keep me\n");
}

}  // namespace
