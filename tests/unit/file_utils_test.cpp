/*
 * Tests the helpers that scan files and directories: section headers, line reads, collecting pairs
 * into a hash, matching a pattern against a line, listing a directory, and the regular-file check
 * and touch. Results land in SzList and SzHash containers that a call may reallocate. Tests
 * therefore hand the raw pointer over by address and take back whatever the call leaves there,
 * keeping ownership in unique_ptr deleters otherwise. Failures are checked through the shared
 * error slot, and touch also through captured log lines.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_test_util.h"
#include "log_capture.h"
#include "vlibc.h"

namespace {

using namespace std::string_literals;

void ClearSlot() { VLIBCErrorSet(VERR_NONE, nullptr, 0); }

// Deleters that let unique_ptr free lists and hashes through the library's own free functions.
struct ListFree {
    void operator()(SzList* l) const { VLIBCSzListFree(l); }
};
struct HashFree {
    void operator()(SzHash* h) const { VLIBCSzHashFree(h); }
};

// Copies the list's entries into strings for comparison, using nCount as the bound.
std::vector<std::string> Items(const SzList* l) {
    std::vector<std::string> out;
    for (int i = 0; i < l->nCount; ++i) out.emplace_back(VLIBCSzListGet(l, i));
    return out;
}

TEST(FileEnumSection, Headers) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "iscsi_lun.conf";
    WriteFile(path,
              "[a]\n"
              "k=v\n"
              "[ b c ]\n"    // inner blanks kept
              "[d]  \t\r\n"  // trailing blanks after the bracket
              " [e]\n"       // not in the first column
              "[f]x\n"       // text after the bracket
              ";[g]\n"
              "[h=1]\n"  // "=" inside a header is still a header
              "[[i]]\n"  // first "[" to last "]"
              "[j]");    // last line without newline
    std::unique_ptr<SzList, ListFree> list(VLIBCSzListAlloc(1024));
    ASSERT_TRUE(list);
    // Released because the append and enumerate calls take SzList** and may replace the list. The
    // unique_ptr takes back the final pointer afterwards.
    SzList* l = list.release();
    ASSERT_EQ(VLIBCSzListAppend(&l, "before"), 0);
    const int n = VLIBCFileEnumSection(path.c_str(), &l);
    list.reset(l);
    // The count is the whole list, including "before": six headers plus it make 7. A header starts
    // with '[' in the first column and may be followed only by blanks. Its name runs from the
    // first '[' to the last ']' with inner blanks kept.
    EXPECT_EQ(n, 7);
    EXPECT_EQ(Items(l), (std::vector<std::string>{"before", "a", " b c ", "d", "h=1", "[i]", "j"}));
}

TEST(FileEnumSection, HeaderLengthLimit) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "conf";
    const std::string name1021(1021, 'n');  // "[" + 1021 + "]" is 1023 bytes
    std::unique_ptr<SzList, ListFree> list(VLIBCSzListAlloc(512));
    SzList* l = list.release();

    WriteFile(path, "[" + name1021 + "]");
    // A 1023-byte header line without a newline is accepted.
    EXPECT_EQ(VLIBCFileEnumSection(path.c_str(), &l), 1);
    WriteFile(path, "[" + name1021 + "]\n");  // 1024 with its newline
    // With its newline the line is 1024 bytes and the whole call fails.
    EXPECT_EQ(VLIBCFileEnumSection(path.c_str(), &l), -1);
    // Long lines that are not headers do not matter.
    WriteFile(path, std::string(4096, 'x') + "\n[s]\n");
    // A 4096-byte non-header line is passed over. The count of 2 is the header from the first
    // call, still in the list after the failure, plus "s".
    EXPECT_EQ(VLIBCFileEnumSection(path.c_str(), &l), 2);
    list.reset(l);
    EXPECT_EQ(Items(l).back(), "s");
}

TEST(FileEnumSection, BadInput) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    std::unique_ptr<SzList, ListFree> list(VLIBCSzListAlloc(512));
    SzList* l = list.get();
    const std::string missing = dir / "missing";
    ClearSlot();
    EXPECT_EQ(VLIBCFileEnumSection(nullptr, &l), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_BAD_PARAM));
    EXPECT_EQ(VLIBCFileEnumSection(missing.c_str(), nullptr), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_BAD_PARAM));
    EXPECT_EQ(VLIBCFileEnumSection(missing.c_str(), &l), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_OPEN));
    EXPECT_STREQ(VLIBCErrorFileGet(), "file_enum_section");
}

// Links are followed, so a link to a file counts as regular. A dangling link, a directory, a FIFO,
// a missing path and null all give 0.
TEST(FileIsRegularAndTouch, Kinds) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    WriteFile(dir / "file", "x");
    ASSERT_EQ(::mkdir((dir / "dir").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("file", (dir / "link").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string path;
        int want;
    };
    const Case kCases[] = {
        {"regular file", dir / "file", 1},   {"directory", dir / "dir", 0},
        {"link to a file", dir / "link", 1}, {"dangling link", dir / "dangling", 0},
        {"fifo", dir / "fifo", 0},           {"missing", dir / "missing", 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VLIBCFileIsRegular(c.path.c_str()), c.want);
    }
    EXPECT_EQ(VLIBCFileIsRegular(nullptr), 0);
}

TEST(FileIsRegularAndTouch, Touch) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    // A missing file is created empty.
    const std::string fresh = dir / ".ha.not.running";
    EXPECT_EQ(VLIBCFileTouch(fresh.c_str()), 0);
    EXPECT_TRUE(VLIBCFileIsRegular(fresh.c_str()));
    EXPECT_EQ(ReadFile(fresh), "");

    // An existing one keeps its content and times.
    const std::string old = dir / "old";
    WriteFile(old, "content");
    // Both times are set to a fixed past second, so any update by touch would show.
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), times, 0), 0);
    EXPECT_EQ(VLIBCFileTouch(old.c_str()), 0);
    struct stat st {};
    ASSERT_EQ(::stat(old.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(ReadFile(old), "content");

    // A link, dangling or not, and a FIFO are replaced by an empty file of
    // ours: the link's target is neither created nor changed, the FIFO never
    // opened (the call would hang).
    ASSERT_EQ(::symlink("target", (dir / "dangling").c_str()), 0);
    WriteFile(dir / "kept", "kept");
    ASSERT_EQ(::symlink("kept", (dir / "link").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const char* name : {"dangling", "link", "fifo"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(VLIBCFileTouch((dir / name).c_str()), 0);
        struct stat lst {};
        ASSERT_EQ(::lstat((dir / name).c_str(), &lst), 0);
        EXPECT_TRUE(S_ISREG(lst.st_mode));
        EXPECT_EQ(lst.st_size, 0);
    }
    // Replacing the dangling link did not create its target, and the other link's target keeps its
    // content.
    EXPECT_FALSE(Exists(dir / "target"));
    EXPECT_EQ(ReadFile(dir / "kept"), "kept");

    struct Case {
        const char* name;
        const char* path;
        uint32_t code;
    };
    // A directory holding files is not ours to remove.
    ASSERT_EQ(::mkdir((dir / "dir").c_str(), 0755), 0);
    WriteFile(dir / "dir/inner", "x");
    const std::string d = dir / "dir";
    const std::string noParent = dir / "missing/file";
    // All three return -1 under "file_touch": a non-empty directory and a missing parent give
    // VERR_OPEN, and a null path gives VERR_BAD_PARAM.
    const Case kCases[] = {
        {"directory", d.c_str(), VERR_OPEN},
        {"missing directory", noParent.c_str(), VERR_OPEN},
        {"null path", nullptr, VERR_BAD_PARAM},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ClearSlot();
        EXPECT_EQ(VLIBCFileTouch(c.path), -1);
        EXPECT_EQ(VLIBCErrorCodeGet(), c.code);
        EXPECT_STREQ(VLIBCErrorFileGet(), "file_touch");
    }
    // Nothing is created when the parent directory is missing.
    EXPECT_FALSE(Exists(noParent));

    // The two calls log four lines in all; the null path's error line and the directory's last two
    // lines are checked.
    LogCaptureClear();
    (void)VLIBCFileTouch(nullptr);
    (void)VLIBCFileTouch(d.c_str());
    const auto& lines = LogCaptureLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].priority, LOG_ERR);
    EXPECT_TRUE(std::regex_match(lines[0].text, std::regex(R"(file_touch:\d+ Bad parameters)")))
        << lines[0].text;
    // The refusal names the path and what sits there.
    EXPECT_EQ(std::regex_replace(lines[2].text, std::regex(R"(^fixed_file_create:\d+ )"), ""),
              d + " is a directory");
    EXPECT_EQ(lines[3].priority, LOG_ERR);
    EXPECT_EQ(std::regex_replace(lines[3].text, std::regex(R"(^file_touch:\d+ )"), ""),
              "file exist: " + d + ", errno=Is a directory");
}

// 2500 'L's come back as pieces of 1023, 1023 and 454 bytes, and only the last piece carries the
// newline. CR bytes, empty lines and a final line without a newline are kept as read. Success
// returns 0, not a count.
TEST(FileReadLines, PiecesOfAtMost1023Bytes) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "volumetab";
    const std::string longLine(2500, 'L');
    WriteFile(path, "a\n\nb\r\n" + longLine + "\nlast");
    std::unique_ptr<SzList, ListFree> list(VLIBCSzListAlloc(512));
    SzList* l = list.release();
    const int r = VLIBCFileReadLines(path.c_str(), &l);
    list.reset(l);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(Items(l), (std::vector<std::string>{"a\n", "\n", "b\r\n", longLine.substr(0, 1023),
                                                  longLine.substr(1023, 1023),
                                                  longLine.substr(2046) + "\n", "last"}));

    SzList* raw = list.get();
    ClearSlot();
    EXPECT_EQ(VLIBCFileReadLines(nullptr, &raw), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_BAD_PARAM));
    EXPECT_EQ(VLIBCFileReadLines(path.c_str(), nullptr), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_BAD_PARAM));
    EXPECT_EQ(VLIBCFileReadLines((dir / "missing").c_str(), &raw), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_OPEN));
    EXPECT_STREQ(VLIBCErrorFileGet(), "file_read_lines");
    // A directory opens but cannot be read.
    EXPECT_EQ(VLIBCFileReadLines(dir.path().c_str(), &raw), -1);
}

// Shares one file that exercises the pair grammar and gives each test a fresh hash of size 512.
class FileGetKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        path_ = dir_ / "ha.conf";
        WriteFile(path_,
                  "a=1\n"
                  "#b=2\n"
                  ";c=3\n"
                  "d = \"4\" \r\n"
                  "e\n"   // no delimiter: skipped
                  "=f\n"  // the token after the delimiter ends the line
                  "g=h=i\n"
                  "a=5\n"
                  "\n"
                  "  j  =  \n"  // empty value
                  " #k=6\n"     // not a comment: the key is "#k"
                  "x\0y=7\n"s   // the NUL ends the line's text
                  "z=\xff\n");
        hash_.reset(VLIBCSzHashAlloc(512));
        ASSERT_TRUE(hash_);
    }
    // Uses the same hand-off as lists, because the hash may be replaced. delims is a set of
    // characters, any one of which splits a line.
    int Run(const SzList* wanted, const char* delims = "=") {
        SzHash* h = hash_.release();
        const int r = VLIBCFileGetKeys(path_.c_str(), wanted, &h, delims);
        hash_.reset(h);
        return r;
    }
    std::string Get(const char* key) {
        const char* v = VLIBCSzHashGetValue(hash_.get(), key);
        // "<absent>" marks a missing entry, so it differs from an empty value such as j's.
        return v ? v : "<absent>";
    }

    ScratchDir dir_;
    std::string path_;
    std::unique_ptr<SzHash, HashFree> hash_;
};

// Without a wanted list every pair is stored and a later line overwrites an earlier one, so "a"
// ends as 5. The result counts all entries in the hash, so "pre" adds one to the six from the
// file.
TEST_F(FileGetKeysTest, AllPairsLastWins) {
    // Pairs already in the hash stay and count.
    SzHash* h = hash_.release();
    const int bucket = VLIBCSzHashSetValue(&h, "pre", "p");
    hash_.reset(h);
    ASSERT_GE(bucket, 0);
    EXPECT_EQ(Run(nullptr), 7);  // pre, a, d, g, j, #k, z
    EXPECT_EQ(Get("a"), "5");
    EXPECT_EQ(Get("d"), "4");
    EXPECT_EQ(Get("g"), "h=i");
    EXPECT_EQ(Get("j"), "");
    EXPECT_EQ(Get("#k"), "6");
    EXPECT_EQ(Get("z"), "\xff");
    EXPECT_EQ(Get("pre"), "p");
    EXPECT_EQ(Get("b"), "<absent>");
    EXPECT_EQ(Get("c"), "<absent>");
    EXPECT_EQ(Get("e"), "<absent>");
    EXPECT_EQ(Get("f"), "<absent>");
    EXPECT_EQ(Get("x"), "<absent>");
}

TEST_F(FileGetKeysTest, EmptyWantedListTakesAll) {
    std::unique_ptr<SzList, ListFree> wanted(VLIBCSzListAlloc(512));
    // An empty list works like none: six keys go into a fresh hash, and the last "a" wins.
    EXPECT_EQ(Run(wanted.get()), 6);
    EXPECT_EQ(Get("a"), "5");
}

// With a wanted list only the named keys are stored, each from its first line, so "a" is 1. A name
// absent from the file adds nothing to the count of 2.
TEST_F(FileGetKeysTest, WantedKeysFirstOccurrence) {
    std::unique_ptr<SzList, ListFree> wanted(VLIBCSzListAlloc(512));
    SzList* w = wanted.release();
    ASSERT_GE(VLIBCSzListAppend(&w, "a"), 0);
    ASSERT_GE(VLIBCSzListAppend(&w, "g"), 0);
    ASSERT_GE(VLIBCSzListAppend(&w, "missing"), 0);
    wanted.reset(w);
    EXPECT_EQ(Run(wanted.get()), 2);
    EXPECT_EQ(Get("a"), "1");
    EXPECT_EQ(Get("g"), "h=i");
    EXPECT_EQ(Get("d"), "<absent>");
    // The caller's list is not consumed.
    EXPECT_EQ(Items(wanted.get()), (std::vector<std::string>{"a", "g", "missing"}));
}

// The wanted list may name a key twice and be kept in any order: each form
// takes the key's first occurrence in the file.
TEST_F(FileGetKeysTest, KeyWantedTwiceTakesTheFirstOccurrenceInEveryForm) {
    // In each form the duplicate "a" is counted once. The hash is replaced each round, so counts
    // do not build up across forms.
    for (const int mode : {SZLIST_UNSORTED, SZLIST_SORT_BYTE, SZLIST_SORT_UNICODE_CASE}) {
        SCOPED_TRACE(mode);
        std::unique_ptr<SzList, ListFree> wanted(VLIBCSzListAlloc(512));
        SzList* w = wanted.release();
        for (const char* k : {"a", "g", "a"}) ASSERT_GE(VLIBCSzListAppend(&w, k), 0);
        VLIBCSzListSort(w, mode);
        wanted.reset(w);
        hash_.reset(VLIBCSzHashAlloc(512));
        EXPECT_EQ(Run(wanted.get()), 2);
        EXPECT_EQ(Get("a"), "1");
        EXPECT_EQ(Get("g"), "h=i");
    }
}

// Both ':' and ' ' split a line, but only at the first delimiter. Further delimiters right after
// it or at the line's start are skipped, so the value keeps its inner blank and "::lead:x" gives
// lead=x.
TEST_F(FileGetKeysTest, DelimiterSet) {
    WriteFile(path_, "name: value one\nport 8080\n::lead:x\n");
    EXPECT_EQ(Run(nullptr, ": "), 3);
    EXPECT_EQ(Get("name"), "value one");  // split at the first delimiter only
    EXPECT_EQ(Get("port"), "8080");
    EXPECT_EQ(Get("lead"), "x");
}

TEST_F(FileGetKeysTest, BadInput) {
    SzHash* h = hash_.get();
    ClearSlot();
    EXPECT_EQ(VLIBCFileGetKeys(nullptr, nullptr, &h, "="), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_BAD_PARAM));
    EXPECT_EQ(VLIBCFileGetKeys(path_.c_str(), nullptr, nullptr, "="), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_BAD_PARAM));
    EXPECT_EQ(VLIBCFileGetKeys(path_.c_str(), nullptr, &h, nullptr), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_BAD_PARAM));
    EXPECT_EQ(VLIBCFileGetKeys((dir_ / "missing").c_str(), nullptr, &h, "="), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_OPEN));
    EXPECT_STREQ(VLIBCErrorFileGet(), "file_get_keys");
}

// Without flags the pattern may be anywhere, and an empty one matches. PREFIX wins when both
// positional flags are set. SUFFIX compares against the text before the last newline, so
// "a\nb.cfg\nrest" matches. Text starting with '#' or ';' never matches, unlike an indented '#'.
TEST(FileLineMatch, Patterns) {
    struct Case {
        const char* name;
        const char* text;
        const char* pattern;
        int flags;
        int want;
    };
    const Case kCases[] = {
        {"anywhere", "volume@brick1", "@brick", 0, 1},
        {"absent", "volume", "@brick", 0, 0},
        {"empty pattern", "abc", "", 0, 1},
        {"prefix", "abc", "ab", VFILE_MATCH_PREFIX, 1},
        {"not a prefix", "abc", "bc", VFILE_MATCH_PREFIX, 0},
        {"prefix wins over suffix", "abc", "ab", VFILE_MATCH_PREFIX | VFILE_MATCH_SUFFIX, 1},
        {"suffix", "a.cfg", ".cfg", VFILE_MATCH_SUFFIX, 1},
        {"suffix before the newline", "a.cfg\n", ".cfg", VFILE_MATCH_SUFFIX, 1},
        {"suffix before the last newline", "a\nb.cfg\nrest", ".cfg", VFILE_MATCH_SUFFIX, 1},
        {"not a suffix", "a.cfg.bak", ".cfg", VFILE_MATCH_SUFFIX, 0},
        {"pattern longer than text", "cfg", ".cfg", VFILE_MATCH_SUFFIX, 0},
        {"case differs", "ABC", "abc", 0, 0},
        {"ignoring case", "ABC", "abc", VFILE_MATCH_NOCASE, 1},
        {"prefix ignoring case", "Volume1", "VOL", VFILE_MATCH_PREFIX | VFILE_MATCH_NOCASE, 1},
        {"hash text never matches", "#abc", "abc", 0, 0},
        {"semicolon text never matches", ";abc", ";", 0, 0},
        {"indented hash may match", " #abc", "abc", 0, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VLIBCFileLineMatch(c.text, c.pattern, c.flags), c.want);
    }
    ClearSlot();
    EXPECT_EQ(VLIBCFileLineMatch(nullptr, "a", 0), 0);
    EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_BAD_PARAM));
    EXPECT_EQ(VLIBCFileLineMatch("a", nullptr, 0), 0);
    EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_BAD_PARAM));
    ClearSlot();
    // Negative flags are refused as well, and the slot records "file_line_match".
    EXPECT_EQ(VLIBCFileLineMatch("a", "a", -1), 0);
    EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_BAD_PARAM));
    EXPECT_STREQ(VLIBCErrorFileGet(), "file_line_match");
}

// Flags 0 and both kind flags list the same six entries. Links are followed, so dirlink counts as
// a directory and link.cfg as a file. The dangling link and the FIFO appear in neither kind. Once
// a pattern is given, "#c.cfg" drops out.
TEST(FileEnumDir, SelectsKindsAndNames) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    WriteFile(dir / "a.cfg", "");
    WriteFile(dir / "b.txt", "");
    WriteFile(dir / "#c.cfg", "");
    ASSERT_EQ(::mkdir((dir / "d.cfg").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("a.cfg", (dir / "link.cfg").c_str()), 0);
    ASSERT_EQ(::symlink("d.cfg", (dir / "dirlink").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (dir / "dangling.cfg").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo.cfg").c_str(), 0600), 0);
    struct Case {
        const char* name;
        const char* pattern;
        int flags;
        std::vector<std::string> want;
    };
    const Case kCases[] = {
        {"both kinds", nullptr, 0, {"#c.cfg", "a.cfg", "b.txt", "d.cfg", "dirlink", "link.cfg"}},
        {"both flags",
         nullptr,
         VFILE_ENUM_DIR | VFILE_ENUM_REGULAR,
         {"#c.cfg", "a.cfg", "b.txt", "d.cfg", "dirlink", "link.cfg"}},
        {"directories", nullptr, VFILE_ENUM_DIR, {"d.cfg", "dirlink"}},
        {"regular files", nullptr, VFILE_ENUM_REGULAR, {"#c.cfg", "a.cfg", "b.txt", "link.cfg"}},
        {"suffix", ".cfg", VFILE_ENUM_REGULAR | VFILE_MATCH_SUFFIX, {"a.cfg", "link.cfg"}},
        {"anywhere, both kinds", "cfg", 0, {"a.cfg", "d.cfg", "link.cfg"}},
        {"ignoring case", "B.TXT", VFILE_MATCH_NOCASE, {"b.txt"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<SzList, ListFree> list(VLIBCSzListAlloc(512));
        SzList* l = list.release();
        const int n = VLIBCFileEnumDir(dir.path().c_str(), c.pattern, &l, c.flags);
        list.reset(l);
        EXPECT_EQ(n, static_cast<int>(c.want.size()));
        std::vector<std::string> got = Items(l);
        // Sorted before comparing, because the directory's listing order is not fixed.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.want);
    }
}

// A null path, a null list and negative flags return -1 with VERR_BAD_PARAM; a missing directory
// gives VERR_OPEN under "file_enum_dir".
TEST(FileEnumDir, BadInput) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    std::unique_ptr<SzList, ListFree> list(VLIBCSzListAlloc(512));
    SzList* l = list.get();
    ClearSlot();
    EXPECT_EQ(VLIBCFileEnumDir(nullptr, nullptr, &l, 0), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_BAD_PARAM));
    EXPECT_EQ(VLIBCFileEnumDir(dir.path().c_str(), nullptr, nullptr, 0), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_BAD_PARAM));
    EXPECT_EQ(VLIBCFileEnumDir(dir.path().c_str(), nullptr, &l, -1), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_BAD_PARAM));
    EXPECT_EQ(VLIBCFileEnumDir((dir / "missing").c_str(), nullptr, &l, 0), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_OPEN));
    EXPECT_STREQ(VLIBCErrorFileGet(), "file_enum_dir");
}

}  // namespace
