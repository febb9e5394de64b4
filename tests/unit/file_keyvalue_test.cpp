/*
 * Tests the key=value configuration readers and writer: matching one line's key, looking up a
 * value, rewriting a file with a new value, and a yes/no check built on the lookup. Each test
 * writes a file into a ScratchDir, calls the library, and then checks the return value and the
 * caller's buffer or the file's bytes. For failures it also checks the shared error slot's code
 * and the function name recorded there. Lookups return the value's length plus one for its
 * terminating NUL, 0 when the key is absent and -1 on error.
 */
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "file_test_util.h"
#include "log_capture.h"
#include "vlibc.h"

namespace {

using namespace std::string_literals;

// Resets the library's error slot, so a later check of the code or function name sees only what
// the call under test recorded.
void ClearSlot() { VLIBCErrorSet(VERR_NONE, nullptr, 0); }

// A 1 MiB run of 'x', used as a line or value to show that very long text is handled whole and
// does not cut the line that follows it.
const std::string kMiB(1 << 20, 'x');

// A comment mark counts only in the first column, and the key compare is exact and case-sensitive.
// Only the text before '=' is the key, so "a=k" does not match "k", and "kk" does not match "k".
TEST(FileLineKeyMatch, Lines) {
    struct Case {
        const char* name;
        const char* line;
        const char* key;
        int want;
    };
    const Case kCases[] = {
        {"plain", "k=v\n", "k", 1},
        {"blanks and CRLF", " \tk \t= v\r\n", "k", 1},
        {"bare key", "k\n", "k", 1},
        {"quoted key", "\"k\"=v", "k", 1},
        {"leading equals skipped", "==k=v", "k", 1},
        {"hash comment", "#k=v", "k", 0},
        {"semicolon comment", ";k=v", "k", 0},
        {"indented hash is a key", "  #k=v", "#k", 1},
        {"case sensitive", "K=v", "k", 0},
        {"longer key", "kk=v", "k", 0},
        {"only equals", "===\n", "k", 0},
        {"empty line", "", "k", 0},
        {"value is not the key", "a=k", "k", 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The matcher takes a non-const char*, so each case passes a writable copy rather than the
        // string literal itself.
        std::string copy = c.line;
        EXPECT_EQ(VLIBCFileLineKeyMatch(copy.data(), c.key), c.want);
    }
    ClearSlot();
    char line[] = "k=v";
    // A null line or key returns 0, the same as no match, so only the slot's VERR_BAD_PARAM and
    // the recorded "file_line_key_match" tell the refusal apart.
    EXPECT_EQ(VLIBCFileLineKeyMatch(nullptr, "k"), 0);
    EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_BAD_PARAM));
    EXPECT_EQ(VLIBCFileLineKeyMatch(line, nullptr), 0);
    EXPECT_STREQ(VLIBCErrorFileGet(), "file_line_key_match");
}

// The grammar as every reader sees it, through the value lookup.
TEST(FileGetKeyValue, Grammar) {
    struct Case {
        const char* name;
        std::string content;
        const char* key;
        int flags;
        int want;  // result
        std::string value;
    };
    // The want column is the value's length plus one: " a b " is 5 bytes, so 6, "v # not a
    // comment" is 17, so 18, and an empty value gives 1. Quotes are stripped only as a single pair
    // that encloses the whole value, and blanks outside that pair are dropped.
    const Case kCases[] = {
        {"plain", "k=v\n", "k", 0, 2, "v"},
        {"blanks around equals", "a=1\n  k  =  v  \n", "k", 0, 2, "v"},
        {"quoted equals bare", "k=\"v\"\n", "k", 0, 2, "v"},
        {"quoted with blanks around", "k = \"v\" \n", "k", 0, 2, "v"},
        {"blanks inside quotes kept", "k=\" a b \"\n", "k", 0, 6, " a b "},
        {"empty quotes", "k=\"\"\n", "k", 0, 1, ""},
        {"lone quote", "k=\"\n", "k", 0, 2, "\""},
        {"unbalanced quote kept", "k=\"abc\n", "k", 0, 5, "\"abc"},
        {"inner quotes kept", "k=a\"b\"c\n", "k", 0, 6, "a\"b\"c"},
        {"only one quote pair", "k=\"\"v\"\"\n", "k", 0, 4, "\"v\""},
        {"empty value", "k=\n", "k", 0, 1, ""},
        {"further equals in value", "k=a=b\n", "k", 0, 4, "a=b"},
        {"leading equals skipped", "==k=v\n", "k", 0, 2, "v"},
        {"quoted key", "\"k\"=v\n", "k", 0, 2, "v"},
        {"tabs and CRLF", "a=1\r\nk\t=\tv\r\n", "k", 0, 2, "v"},
        {"no newline at end", "a=1\nk=v", "k", 0, 2, "v"},
        {"hash inside value", "k=v # not a comment\n", "k", 0, 18, "v # not a comment"},
        {"invalid UTF-8 kept", "k=\xff\xfe\xc3\n", "k", 0, 4, "\xff\xfe\xc3"},
        {"section headers ignored", "[a]\nk=1\n[b]\nk=2\n", "k", 0, 2, "1"},
        {"first occurrence wins", "k=1\nk=2\n", "k", 0, 2, "1"},
        {"last occurrence wins", "k=1\nk=2\n", "k", VFILE_LAST_MATCH, 2, "2"},
        {"NUL ends the line's text", "k=v\0junk\nz=1\n"s, "k", 0, 2, "v"},
        {"line after NUL bytes", "a=\0\0\nk=v\n"s, "k", 0, 2, "v"},
        {"indented hash is a key", "  #k=v\n", "#k", 0, 2, "v"},
        {"1 MiB line before", kMiB + "\nk=v\n", "k", 0, 2, "v"},
    };
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "conf";
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, c.content);
        char buf[64];
        // Filling the buffer with '@' first means a value written without its terminator, or
        // written past its end, shows up as extra '@' in the comparison below.
        std::memset(buf, '@', sizeof buf);
        ASSERT_EQ(VLIBCFileGetKeyValue(path.c_str(), c.key, buf, sizeof buf, c.flags), c.want);
        EXPECT_EQ(std::string(buf), c.value);
    }
}

// The lookup settles on the first line whose key matches, or the last one with VFILE_LAST_MATCH.
// When that line is a bare key without '=', the result is "not found" even if another line holds a
// value.
TEST(FileGetKeyValue, NotFound) {
    struct Case {
        const char* name;
        const char* content;
        int flags;
    };
    const Case kCases[] = {
        {"empty file", "", 0},
        {"hash comment", "#k=v\n", 0},
        {"semicolon comment", ";k=v\n", 0},
        {"case differs", "K=v\n", 0},
        {"prefix of another key", "kk=v\n", 0},
        {"key in a value", "a=k\n", 0},
        {"indented comment is another key", " #k=v\n", 0},
        {"bare key first", "k\nk=v\n", 0},
        {"bare key last", "k=v\nk\n", VFILE_LAST_MATCH},
    };
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "conf";
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, c.content);
        ClearSlot();
        // Preset so that the first-match check below can show whether a failed lookup wrote into
        // the buffer.
        char buf[16] = "untouched";
        // An absent key returns 0, not -1, and still leaves VERR_KEY_NOT_FOUND in the slot.
        EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), "k", buf, sizeof buf, c.flags), 0);
        EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_KEY_NOT_FOUND));
        EXPECT_STREQ(VLIBCErrorFileGet(), "file_get_key_value");
        // A last-match lookup copies each value it passes; a first-match one
        // writes nothing unless it finds a value.
        if (c.flags == 0) {
            EXPECT_STREQ(buf, "untouched");
        }
    }
    // A bare key in last-match mode does not hide a later value.
    WriteFile(path, "k\nk=v\n");
    char buf[16];
    EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), "k", buf, sizeof buf, VFILE_LAST_MATCH), 2);
    EXPECT_STREQ(buf, "v");
}

TEST(FileGetKeyValue, BufferSizes) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "conf";
    WriteFile(path, "k=abc\n");

    char buf[8];
    std::memset(buf, '@', sizeof buf);
    // "abc" plus its NUL needs exactly 4 bytes, so a size of 4 fits, and the result 4 is that
    // needed size.
    EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), "k", buf, 4, 0), 4);
    EXPECT_EQ(std::string(buf, 4), "abc\0"s);

    std::memset(buf, '@', sizeof buf);
    ClearSlot();
    // With one byte too few the call returns -1 with VERR_VALUE_TOO_LONG. The whole buffer stays
    // '@', including the three bytes that would have fitted.
    EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), "k", buf, 3, 0), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_VALUE_TOO_LONG));
    EXPECT_EQ(std::string(buf, sizeof buf), "@@@@@@@@");

    ClearSlot();
    // A zero size with a real buffer is treated as too small; only a null buffer together with
    // size 0 makes the measuring call below.
    EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), "k", buf, 0, 0), -1);
    EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_VALUE_TOO_LONG));

    // Measuring only.
    EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), "k", nullptr, 0, 0), 4);
    // Last-match mode measures the same way and returns the needed size 4 without a buffer.
    EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), "k", nullptr, 0, VFILE_LAST_MATCH), 4);

    // A value of 1 MiB is read whole.
    WriteFile(path, "a=1\nk=" + kMiB);
    // One byte more than the value, for the NUL: 1048577 bytes, which is also the result expected.
    std::string big(kMiB.size() + 1, '@');
    EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), "k", big.data(), static_cast<int>(big.size()), 0),
              static_cast<int>(big.size()));
    EXPECT_EQ(big, kMiB + '\0');
}

// Each case returns -1 under "file_get_key_value". A null buffer is refused only with a nonzero
// size, negative flags are refused, and a file that cannot be opened gives VERR_OPEN.
TEST(FileGetKeyValue, BadInput) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "conf";
    WriteFile(path, "k=v\n");
    const std::string missing = dir / "missing";
    char buf[8];
    struct Case {
        const char* name;
        const char* path;
        const char* key;
        char* buf;
        int cb;
        int flags;
        uint32_t code;
    };
    const Case kCases[] = {
        {"null path", nullptr, "k", buf, 8, 0, VERR_BAD_PARAM},
        {"null key", path.c_str(), nullptr, buf, 8, 0, VERR_BAD_PARAM},
        {"null buffer with a size", path.c_str(), "k", nullptr, 8, 0, VERR_BAD_PARAM},
        {"negative flags", path.c_str(), "k", buf, 8, -1, VERR_BAD_PARAM},
        {"missing file", missing.c_str(), "k", buf, 8, 0, VERR_OPEN},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ClearSlot();
        EXPECT_EQ(VLIBCFileGetKeyValue(c.path, c.key, c.buf, c.cb, c.flags), -1);
        EXPECT_EQ(VLIBCErrorCodeGet(), c.code);
        EXPECT_STREQ(VLIBCErrorFileGet(), "file_get_key_value");
    }
}

// Lines without the key stay byte for byte, including CRLF ends, invalid UTF-8, embedded NULs,
// comments and sections. The first keyed line becomes the formatted pair with a plain "\n" end and
// later ones are dropped. A missing key is appended, after a newline when the last line lacked
// one. fmt takes the key and then the value; null gives key=value and a newline.
TEST(FileSetKeyValue, Rewrites) {
    struct Case {
        const char* name;
        std::string before;
        const char* key;
        const char* value;
        const char* fmt;
        std::string after;
    };
    const Case kCases[] = {
        {"replaces in place", "a=1\nk=old\nb=2\n", "k", "new", nullptr, "a=1\nk=new\nb=2\n"},
        {"duplicates go, first place kept", "k=1\na=2\nk=3\nb=4\n", "k", "v", nullptr,
         "k=v\na=2\nb=4\n"},
        {"appends a missing key", "a=1\n", "k", "v", nullptr, "a=1\nk=v\n"},
        {"starts a new line after an open last line", "a=1", "k", "v", nullptr, "a=1\nk=v\n"},
        {"empty file", "", "k", "v", nullptr, "k=v\n"},
        {"bare key replaced", "x\nk\ny\n", "k", "v", nullptr, "x\nk=v\ny\n"},
        {"quoted format", "k=old\n", "k", "a b", "%s=\"%s\"\n", "k=\"a b\"\n"},
        {"quoted key matched", "\"k\" = \"old\"\n", "k", "v", nullptr, "k=v\n"},
        {"comments and sections kept", "#k=c\n;k=d\n[s]\n  k = old\n", "k", "v", nullptr,
         "#k=c\n;k=d\n[s]\nk=v\n"},
        {"indented hash is another key", "  #k=1\n", "k", "v", nullptr, "  #k=1\nk=v\n"},
        {"other lines byte for byte", "a=1\r\n\xff\xfe\nx\0y\n  \n"s, "k", "v", nullptr,
         "a=1\r\n\xff\xfe\nx\0y\n  \nk=v\n"s},
        {"CRLF line replaced", "a=1\r\nk=2\r\n", "k", "v", nullptr, "a=1\r\nk=v\n"},
        {"1 MiB line kept", "k=1\n" + kMiB + "\n", "k", "2", nullptr, "k=2\n" + kMiB + "\n"},
        {"last line without newline replaced", "a=1\nk=2", "k", "3", nullptr, "a=1\nk=3\n"},
    };
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "conf";
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, c.before);
        // Success is reported as 1, not 0.
        ASSERT_EQ(VLIBCFileSetKeyValue(path.c_str(), c.key, c.value, c.fmt), 1);
        EXPECT_EQ(ReadFile(path), c.after);
        // Only the target remains in the directory, so no temporary file is left behind.
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"conf"});
    }
}

TEST(FileSetKeyValue, ReadsBackWhatItWrote) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "msg";
    // The quoted format keeps the leading, doubled and trailing blanks. The reader then returns
    // them with the quotes stripped: 12 bytes plus the NUL gives 13.
    ASSERT_EQ(VLIBCFileSetKeyValue(path.c_str(), "extramsg", " two  words ", "%s=\"%s\"\n"), 1);
    // Appends a second pair to the file that the first call created, leaving the first line as
    // written.
    ASSERT_EQ(VLIBCFileSetKeyValue(path.c_str(), "other", "x", nullptr), 1);
    char buf[32];
    ASSERT_EQ(VLIBCFileGetKeyValue(path.c_str(), "extramsg", buf, sizeof buf, 0), 13);
    EXPECT_STREQ(buf, " two  words ");
    EXPECT_EQ(ReadFile(path), "extramsg=\" two  words \"\nother=x\n");
}

// A missing target is created with just the one pair, and no temporary file is left beside it.
TEST(FileSetKeyValue, CreatesAMissingFile) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "new.conf";
    ASSERT_EQ(VLIBCFileSetKeyValue(path.c_str(), "k", "v", nullptr), 1);
    EXPECT_EQ(ReadFile(path), "k=v\n");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"new.conf"});
}

TEST(FileSetKeyValue, KeepsOwnerGroupAndMode) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "conf";
    WriteFile(path, "k=1\n");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const bool root = ::geteuid() == 0;
    // Only root may hand a file to other ids, so the ownership change and its check run only then.
    // Otherwise the test compares the test user's own ids before and after.
    if (root) {
        ASSERT_EQ(::chown(path.c_str(), 1234, 5678), 0);
    }
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    ASSERT_EQ(VLIBCFileSetKeyValue(path.c_str(), "k", "2", nullptr), 1);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // Masking with 07777 drops the file-type bits, so only the permission and set-id bits are
    // compared.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    if (root) {
        EXPECT_EQ(after.st_uid, 1234u);
        EXPECT_EQ(after.st_gid, 5678u);
    }
    // A new file was renamed over the old one, not the old one rewritten.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(ReadFile(path), "k=2\n");
}

// Each failure returns -1 and records "file_set_key_value". The directory keeps exactly its two
// entries and conf is unchanged, so nothing partial or temporary survives. A directory as the
// target and a missing parent directory both fail at open.
TEST(FileSetKeyValue, Failures) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string conf = dir / "conf";
    WriteFile(conf, "k=1\n");
    const std::string subdir = dir / "sub";
    ASSERT_EQ(::mkdir(subdir.c_str(), 0755), 0);
    const std::string noParent = dir / "missing/conf";
    struct Case {
        const char* name;
        const char* path;
        const char* key;
        const char* value;
        uint32_t code;
    };
    const Case kCases[] = {
        {"null path", nullptr, "k", "v", VERR_BAD_PARAM},
        {"null key", conf.c_str(), nullptr, "v", VERR_BAD_PARAM},
        {"null value", conf.c_str(), "k", nullptr, VERR_BAD_PARAM},
        {"target is a directory", subdir.c_str(), "k", "v", VERR_OPEN},
        {"directory missing", noParent.c_str(), "k", "v", VERR_OPEN},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ClearSlot();
        EXPECT_EQ(VLIBCFileSetKeyValue(c.path, c.key, c.value, nullptr), -1);
        EXPECT_EQ(VLIBCErrorCodeGet(), c.code);
        EXPECT_STREQ(VLIBCErrorFileGet(), "file_set_key_value");
        EXPECT_EQ(dir.Names(), (std::vector<std::string>{"conf", "sub"}));
        EXPECT_EQ(ReadFile(conf), "k=1\n");
    }
}

TEST(FileCheckKeyValue, Answers) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "veskinfo.conf";
    // "long" holds 511 bytes and "toolong" holds 512. The first is compared and the second makes
    // the lookup fail, so the size limit lies between them.
    WriteFile(path, "runha=\"YES\"\nsupport_xa=no\nlong=" + std::string(511, 'y') +
                        "\ntoolong=" + std::string(512, 'y') + "\nutf=\xc3\x89\n");
    const std::string missing = dir / "missing";
    struct Case {
        const char* name;
        const char* path;
        const char* key;
        const char* expected;
        int dflt;
        int want;
    };
    const std::string y511(511, 'Y');
    const std::string y512(512, 'Y');
    // "runha" is stored quoted and uppercase; once the quotes are stripped and ASCII case is
    // ignored, it equals "yes". An absent key gives the caller's default. A failed lookup (missing
    // file, too-long value, null argument) gives 0 whatever the default. The two UTF-8 letters
    // differ in a byte that is not folded.
    const Case kCases[] = {
        {"equal ignoring case", path.c_str(), "runha", "yes", 0, 1},
        {"differs", path.c_str(), "support_xa", "yes", 1, 0},
        {"absent key gives the default 1", path.c_str(), "support_ha", "yes", 1, 1},
        {"absent key gives the default 0", path.c_str(), "support_ha", "yes", 0, 0},
        {"missing file is 0 whatever the default", missing.c_str(), "runha", "yes", 1, 0},
        {"511-byte value compared", path.c_str(), "long", y511.c_str(), 0, 1},
        {"512-byte value fails the lookup", path.c_str(), "toolong", y512.c_str(), 1, 0},
        {"only ASCII folds", path.c_str(), "utf", "\xc3\xa9", 1, 0},
        {"null path", nullptr, "runha", "yes", 1, 0},
        {"null key", path.c_str(), nullptr, "yes", 1, 0},
        {"null expected", path.c_str(), "runha", nullptr, 1, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VLIBCFileCheckKeyValue(c.path, c.key, c.expected, c.dflt), c.want);
    }
    // The null key's refusal is recorded under the checker's own name, not under the lookup's.
    ClearSlot();
    (void)VLIBCFileCheckKeyValue(path.c_str(), nullptr, "yes", 1);
    EXPECT_EQ(VLIBCErrorCodeGet(), static_cast<uint32_t>(VERR_BAD_PARAM));
    EXPECT_STREQ(VLIBCErrorFileGet(), "file_check_key_value");
}

// A failed lookup is logged at debug priority with the lookup's error slot;
// an absent key or a plain answer logs nothing.
TEST(FileCheckKeyValue, LogsFailedLookups) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "veskinfo.conf";
    // At 512 bytes "toolong" fails the lookup with a length error, while "support_ha" is simply
    // absent.
    WriteFile(path, "toolong=" + std::string(512, 'y') + "\nrunha=yes\n");
    const std::string missing = dir / "missing";
    struct Case {
        const char* name;
        const char* path;
        const char* key;
        const char* want;  // regular expression of the one line, or null for none
    };
    const Case kCases[] = {
        {"missing file", missing.c_str(), "runha",
         R"(file_check_key_value:\d+ VLIBCFileGetKeyValue\(runha\) failed \[0x0900 file_get_key_value:\d+\])"},
        {"value too long", path.c_str(), "toolong",
         R"(file_check_key_value:\d+ VLIBCFileGetKeyValue\(toolong\) failed \[0x0100 file_get_key_value:\d+\])"},
        {"absent key", path.c_str(), "support_ha", nullptr},
        {"found", path.c_str(), "runha", nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no captured lines, so the checks below see only this call's
        // output.
        LogCaptureClear();
        (void)VLIBCFileCheckKeyValue(c.path, c.key, "yes", 1);
        const auto& lines = LogCaptureLines();
        if (!c.want) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].priority, LOG_DEBUG);
        // regex_match must cover the whole line: the checker's location, the key, and then in
        // brackets the lookup's error code and location taken from the slot.
        EXPECT_TRUE(std::regex_match(lines[0].text, std::regex(c.want))) << lines[0].text;
    }
}

}  // namespace
