// The version records read from a root directory and from a package, and the
// decision of the minimum-version gate.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>

#include "log_capture.h"
#include "scratch_dir.h"
#include "updater.h"
#include "updater_util.h"
#include "vlibc.h"

namespace {

// A scratch directory of the test's own as a small tree: paths relative to
// its root, files written with their directories.
class TempTree {
public:
    const std::string& root() const { return dir_.path(); }
    // Joins rel to the root through ScratchDir's operator/.
    std::string Path(const std::string& rel) const { return dir_ / rel; }
    void Write(const std::string& rel, const std::string& text) const {
        const std::string p = Path(rel);
        (void)std::system(("mkdir -p " + ShellArg(p.substr(0, p.rfind('/')))).c_str());
        std::ofstream(p, std::ios::binary) << text;
    }

private:
    ScratchDir dir_;
};

// The lines this thread logged since it was made (the test binary keeps the
// system log to itself), each with its "updater_util:<line> " prefix and its
// error priority checked and cut, joined by newlines.
class LogCapture {
public:
    // Clearing on construction means a LogCapture has to be made right before the call it is meant
    // to observe.
    LogCapture() { LogCaptureClear(); }
    std::string Text() const {
        static const std::regex kPrefix("^updater_util:[0-9]+ ");
        std::string out;
        for (const auto& l : LogCaptureLines()) {
            if (!out.empty()) out += '\n';
            std::smatch m;
            // Lines at another priority, or without the expected prefix, are marked in the text so
            // that a mismatch shows up in the comparison.
            if (l.priority != LOG_ERR) out += "NOT LOG_ERR: ";
            out +=
                std::regex_search(l.text, m, kPrefix) ? m.suffix().str() : "NO PREFIX: " + l.text;
        }
        return out;
    }
};

// want with "{root}" replaced by the scratch directory.
std::string AtRoot(std::string want, const std::string& root) {
    // Replaces every occurrence; 6 is the length of "{root}".
    for (size_t pos; (pos = want.find("{root}")) != std::string::npos;) want.replace(pos, 6, root);
    return want;
}

// Complete model identity and version records, both quoted. The combined version these give is 6 *
// 100 + 2 = 602.
const std::string kInfo = "unique=\"vesk_x86_vs920\"\nos_name=\"NAS\"\n";
const std::string kVersion =
    "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"3\"\n"
    "productversion=\"6.2\"\nbuildnumber=\"25556\"\n";

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// ---------------------------------------------------------------------------
// UPDTGetSysVersionInfo

struct SysCase {
    const char* name;
    std::string info;     // etc.defaults/veskinfo.conf; "-" = missing
    std::string version;  // etc.defaults/VERSION; "-" = missing
    // combined is major * 100 + minor % 100; for example 6 and 123 give 623.
    int major, minor, combined, build, phase;
    std::string product, unique, os;
    const char* want_log;  // only a product version that cannot be read is worth a line
};

// want_err is the error code the reader must store; the tests use 8 for the model identity file
// and 6 for VERSION.
struct SysBadCase {
    const char* name;
    std::string info;     // etc.defaults/veskinfo.conf; "-" = missing
    std::string version;  // etc.defaults/VERSION; "-" = missing
    int want_err;
    const char* want_log;
};

// The double slash comes from joining the root with a path that starts with '/'.
constexpr const char kNoCompany[] = "fail to read company in {root}//etc.defaults/veskinfo.conf";
constexpr const char kNoMajor[] = "fail to read major version in {root}//etc.defaults/VERSION";

void WriteSys(const TempTree& t, const std::string& info, const std::string& version) {
    // "-" leaves that file unwritten.
    if (info != "-") t.Write("etc.defaults/veskinfo.conf", info);
    if (version != "-") t.Write("etc.defaults/VERSION", version);
}

// Length limits that pass: product version up to 32 characters (33 reads empty and logs), os name
// up to 8 (9 falls back to the default, as does a missing one), unique up to 128. Numbers are read
// from their leading digits, a non-numeric build phase reads 0, and the first of duplicated keys
// wins.
TEST(UpdtGetSysVersionInfo, ReadsTheRecord) {
    const std::string u128 = Repeat('u', 128);
    const SysCase kCases[] = {
        {"complete", kInfo, kVersion, 6, 2, 602, 25556, 3, "6.2", "vesk_x86_vs920", "NAS", ""},
        {"no product version is no error", kInfo,
         "majorversion=6\nminorversion=0\nbuildphase=0\nbuildnumber=7321\n", 6, 0, 600, 7321, 0, "",
         "vesk_x86_vs920", "NAS", ""},
        {"product version of 33 characters reads empty", kInfo,
         "majorversion=6\nminorversion=0\nbuildphase=0\nbuildnumber=7321\nproductversion=" +
             Repeat('9', 33) + "\n",
         6, 0, 600, 7321, 0, "", "vesk_x86_vs920", "NAS",
         "fail to read porduct version in {root}//etc.defaults/VERSION"},
        {"product version of 32 characters fits", kInfo,
         "majorversion=6\nminorversion=0\nbuildphase=0\nbuildnumber=7321\nproductversion=" +
             Repeat('9', 32) + "\n",
         6, 0, 600, 7321, 0, Repeat('9', 32), "vesk_x86_vs920", "NAS", ""},
        {"os_name missing gives VOS", "unique=m\n", kVersion, 6, 2, 602, 25556, 3, "6.2", "m",
         "VOS", ""},
        {"os_name of 9 characters gives VOS", "unique=m\nos_name=ABCDEFGHI\n", kVersion, 6, 2, 602,
         25556, 3, "6.2", "m", "VOS", ""},
        {"os_name of 8 characters fits", "unique=m\nos_name=ABCDEFGH\n", kVersion, 6, 2, 602, 25556,
         3, "6.2", "m", "ABCDEFGH", ""},
        {"unique of 128 characters fits", "unique=" + u128 + "\n", kVersion, 6, 2, 602, 25556, 3,
         "6.2", u128, "VOS", ""},
        {"buildphase not a number reads 0", kInfo,
         "majorversion=6\nminorversion=2\nbuildphase=GM\nbuildnumber=25556\n", 6, 2, 602, 25556, 0,
         "", "vesk_x86_vs920", "NAS", ""},
        {"minor version counts modulo 100", kInfo,
         "majorversion=6\nminorversion=123\nbuildphase=0\nbuildnumber=25556\n", 6, 123, 623, 25556,
         0, "", "vesk_x86_vs920", "NAS", ""},
        {"text after the digits is ignored", kInfo,
         "majorversion=7x\nminorversion=1.5\nbuildphase=2-rc\nbuildnumber=42218-p1\n", 7, 1, 701,
         42218, 2, "", "vesk_x86_vs920", "NAS", ""},
        {"first of duplicated keys wins", "unique=first\nunique=second\n",
         "majorversion=6\nmajorversion=7\nminorversion=2\nbuildphase=0\nbuildnumber=100\n"
         "buildnumber=200\n",
         6, 2, 602, 100, 0, "", "first", "VOS", ""},
        {"version 1.0 is the lowest valid", kInfo,
         "majorversion=1\nminorversion=0\nbuildphase=0\nbuildnumber=1\n", 1, 0, 100, 1, 0, "",
         "vesk_x86_vs920", "NAS", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TempTree t;
        ASSERT_FALSE(t.root().empty());
        WriteSys(t, c.info, c.version);
        UPDTSysVersionInfo info;
        // The sentinel must survive a successful read: err is written only on failure.
        int err = -77;
        LogCapture log;
        ASSERT_EQ(UPDTGetSysVersionInfo(t.root().c_str(), &info, &err), 0);
        EXPECT_EQ(err, -77);
        EXPECT_EQ(log.Text(), AtRoot(c.want_log, t.root()));
        EXPECT_EQ(info.iMajor, c.major);
        EXPECT_EQ(info.iMinor, c.minor);
        EXPECT_EQ(info.iVersion, c.combined);
        EXPECT_EQ(info.iBuildNumber, c.build);
        EXPECT_EQ(info.iBuildPhase, c.phase);
        EXPECT_EQ(info.szProductVersion, c.product);
        EXPECT_EQ(info.szUnique, c.unique);
        EXPECT_EQ(info.szOsName, c.os);
    }
}

// Limits that fail: unique over 128 or bare, major version of 5 characters, build phase of 17,
// build number of 9. Values that are read but fail validation (build number 0 or not a number,
// major version 0 or empty) are logged with their raw text, then major and minor.
TEST(UpdtGetSysVersionInfo, RefusesBadValues) {
    const SysBadCase kCases[] = {
        {"settings file missing", "-", kVersion, 8, kNoCompany},
        {"unique missing", "os_name=VOS\n", kVersion, 8, kNoCompany},
        {"unique of 129 characters", "unique=" + Repeat('u', 129) + "\n", kVersion, 8, kNoCompany},
        {"unique bare key without value", "unique\n", kVersion, 8, kNoCompany},
        {"VERSION missing", kInfo, "-", 6, kNoMajor},
        {"majorversion missing", kInfo, "minorversion=2\nbuildphase=0\nbuildnumber=1\n", 6,
         kNoMajor},
        {"majorversion of 5 characters", kInfo,
         "majorversion=00006\nminorversion=2\nbuildphase=0\nbuildnumber=1\n", 6, kNoMajor},
        {"minorversion missing", kInfo, "majorversion=6\nbuildphase=0\nbuildnumber=1\n", 6,
         "fail to read minor version in {root}//etc.defaults/VERSION"},
        {"buildphase missing", kInfo, "majorversion=6\nminorversion=2\nbuildnumber=1\n", 6,
         "fail to read buildphase in {root}//etc.defaults/VERSION"},
        {"buildphase of 17 characters", kInfo,
         "majorversion=6\nminorversion=2\nbuildphase=" + Repeat('1', 17) + "\nbuildnumber=1\n", 6,
         "fail to read buildphase in {root}//etc.defaults/VERSION"},
        {"buildnumber missing", kInfo, "majorversion=6\nminorversion=2\nbuildphase=0\n", 6,
         "fail to read buildnumber in {root}//etc.defaults/VERSION"},
        {"buildnumber of 9 characters", kInfo,
         "majorversion=6\nminorversion=2\nbuildphase=0\nbuildnumber=123456789\n", 6,
         "fail to read buildnumber in {root}//etc.defaults/VERSION"},
        {"buildnumber 0", kInfo, "majorversion=6\nminorversion=2\nbuildphase=0\nbuildnumber=0\n", 6,
         "bad buildnumber or version of system in [{root}]: 0, 6, 2"},
        {"buildnumber not a number", kInfo,
         "majorversion=6\nminorversion=2\nbuildphase=0\nbuildnumber=abc\n", 6,
         "bad buildnumber or version of system in [{root}]: abc, 6, 2"},
        {"majorversion 0", kInfo, "majorversion=0\nminorversion=99\nbuildphase=0\nbuildnumber=1\n",
         6, "bad buildnumber or version of system in [{root}]: 1, 0, 99"},
        {"majorversion empty quotes", kInfo,
         "majorversion=\"\"\nminorversion=2\nbuildphase=0\nbuildnumber=1\n", 6,
         "bad buildnumber or version of system in [{root}]: 1, , 2"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TempTree t;
        WriteSys(t, c.info, c.version);
        UPDTSysVersionInfo info;
        int err = -77;
        LogCapture log;
        EXPECT_EQ(UPDTGetSysVersionInfo(t.root().c_str(), &info, &err), -1);
        EXPECT_EQ(err, c.want_err);
        EXPECT_EQ(log.Text(), AtRoot(c.want_log, t.root()));
    }
}

// The model identity file is read first, so its error code 8 wins when both files are missing.
TEST(UpdtGetSysVersionInfo, ModelIdentityIsReadBeforeTheVersion) {
    // No VERSION either: the missing settings file is what gets reported.
    TempTree t;
    UPDTSysVersionInfo info;
    int err = 0;
    EXPECT_EQ(UPDTGetSysVersionInfo(t.root().c_str(), &info, &err), -1);
    EXPECT_EQ(err, 8);
}

// A directory in place of the settings file fails just like a missing one.
TEST(UpdtGetSysVersionInfo, SettingsFileThatIsADirectory) {
    TempTree t;
    ASSERT_EQ(::mkdir(t.Path("etc.defaults").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(t.Path("etc.defaults/veskinfo.conf").c_str(), 0755), 0);
    t.Write("etc.defaults/VERSION", kVersion);
    UPDTSysVersionInfo info;
    int err = 0;
    EXPECT_EQ(UPDTGetSysVersionInfo(t.root().c_str(), &info, &err), -1);
    EXPECT_EQ(err, 8);
}

// Each null argument gives -1 and one "bad parameters" line; a non-null err is left untouched.
TEST(UpdtGetSysVersionInfo, MissingArgumentsLeaveTheErrorCodeAlone) {
    TempTree t;
    t.Write("etc.defaults/veskinfo.conf", kInfo);
    t.Write("etc.defaults/VERSION", kVersion);
    UPDTSysVersionInfo info;
    int err = -77;
    LogCapture log;
    EXPECT_EQ(UPDTGetSysVersionInfo(nullptr, &info, &err), -1);
    EXPECT_EQ(UPDTGetSysVersionInfo(t.root().c_str(), nullptr, &err), -1);
    EXPECT_EQ(err, -77);
    EXPECT_EQ(UPDTGetSysVersionInfo(t.root().c_str(), &info, nullptr), -1);
    EXPECT_EQ(log.Text(), "bad parameters\nbad parameters\nbad parameters");
}

// ---------------------------------------------------------------------------
// UPDTGetPatchVersionInfo

const std::string kPatch =
    "unique=\"vesk_x86_vs920\"\nmajorversion=\"7\"\nminorversion=\"0\"\nbuildphase=\"1\"\n"
    "productversion=\"7.0\"\nbuildnumber=\"41890\"\nextractsize=\"1048576\"\n"
    "packageextractsize=\"2048\"\nindexdbextractsize=\"3072\"\n"
    "veskhdpackimgextractsize=\"4096\"\n";

// Walks kPatch line by line. The key has to match from the start of the line together with its
// '=', so "extractsize" does not touch "packageextractsize=".
std::string PatchWith(const std::string& key, const std::string& line) {
    // kPatch with the line of key replaced by line ("" drops it).
    std::string out;
    size_t pos = 0;
    while (pos < kPatch.size()) {
        // kPatch ends in a newline, so every line, the last included, has its end found.
        size_t end = kPatch.find('\n', pos);
        std::string l = kPatch.substr(pos, end - pos);
        pos = end + 1;
        if (l.compare(0, key.size() + 1, key + "=") == 0) {
            if (!line.empty()) out += line + "\n";
        } else {
            out += l + "\n";
        }
    }
    return out;
}

struct PatchCase {
    const char* name;
    std::string version;
    int want_err;
    const char* want_log;
};

// A missing or over-long unique gives error 9 and logs nothing; every other failure gives 7. A
// major version "six" passes the read and fails only the validation that follows. Here the path
// has a single slash: the root plus "/VERSION".
TEST(UpdtGetPatchVersionInfo, RefusesBadValues) {
    const PatchCase kCases[] = {
        {"unique missing", PatchWith("unique", ""), 9, ""},
        {"unique of 129 characters", PatchWith("unique", "unique=" + Repeat('u', 129)), 9, ""},
        {"majorversion missing", PatchWith("majorversion", ""), 7,
         "Fail to read new major version"},
        {"majorversion of 5 characters", PatchWith("majorversion", "majorversion=00007"), 7,
         "Fail to read new major version"},
        {"majorversion not a number", PatchWith("majorversion", "majorversion=six"), 7,
         "bad buildnumber or version of patch in [{root}/VERSION]: 41890, six, 0"},
        {"minorversion missing", PatchWith("minorversion", ""), 7,
         "Fail to read new minor version"},
        {"buildphase missing", PatchWith("buildphase", ""), 7, "Fail to read new build phase"},
        {"buildnumber missing", PatchWith("buildnumber", ""), 7, "Fail to read new build number"},
        {"buildnumber 0", PatchWith("buildnumber", "buildnumber=0"), 7,
         "bad buildnumber or version of patch in [{root}/VERSION]: 0, 7, 0"},
        {"buildnumber of 9 characters", PatchWith("buildnumber", "buildnumber=100000000"), 7,
         "Fail to read new build number"},
        {"extractsize missing", PatchWith("extractsize", ""), 7, "Fail to get patch size"},
        {"packageextractsize missing", PatchWith("packageextractsize", ""), 7,
         "Fail to get package size"},
        {"indexdbextractsize missing", PatchWith("indexdbextractsize", ""), 7,
         "Fail to get indexdb size"},
        {"veskhdpackimgextractsize missing", PatchWith("veskhdpackimgextractsize", ""), 7,
         "Fail to get veskhdpack size"},
        {"size of 128 characters", PatchWith("extractsize", "extractsize=" + Repeat('1', 128)), 7,
         "Fail to get patch size"},
        {"unique read before the versions", "majorversion=7\n", 9, ""},
        {"only comments", "# unique=x\n;majorversion=7\n", 9, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TempTree t;
        t.Write("VERSION", c.version);
        UPDTPatchVersionInfo info;
        int err = 0;
        LogCapture log;
        EXPECT_EQ(UPDTGetPatchVersionInfo(t.root().c_str(), &info, &err), -1);
        EXPECT_EQ(err, c.want_err);
        EXPECT_EQ(log.Text(), AtRoot(c.want_log, t.root()));
    }
}

// The four sizes are read as 64-bit values, and the combined version is 7 * 100 + 0 = 700.
TEST(UpdtGetPatchVersionInfo, ReadsTheRecordAndTheSizes) {
    TempTree t;
    t.Write("VERSION", kPatch);
    UPDTPatchVersionInfo info;
    int err = -77;
    ASSERT_EQ(UPDTGetPatchVersionInfo(t.root().c_str(), &info, &err), 0);
    EXPECT_EQ(err, -77);
    EXPECT_STREQ(info.szUnique, "vesk_x86_vs920");
    EXPECT_STREQ(info.szProductVersion, "7.0");
    EXPECT_EQ(info.iMajor, 7);
    EXPECT_EQ(info.iMinor, 0);
    EXPECT_EQ(info.iBuildPhase, 1);
    EXPECT_EQ(info.iBuildNumber, 41890);
    EXPECT_EQ(info.iVersion, 700);
    EXPECT_EQ(info.llExtractSize, 1048576);
    EXPECT_EQ(info.llPackageExtractSize, 2048);
    EXPECT_EQ(info.llIndexdbExtractSize, 3072);
    EXPECT_EQ(info.llVeskhdpackImgExtractSize, 4096);
}

// The sizes are read from leading digits and saturate at INT64_MAX; a non-number reads 0 and a
// unit suffix is ignored. Blanks around the key, the equals sign and the value are trimmed, and
// quotes are stripped. A missing product version is no error, while an over-long one reads empty
// and logs a line.
TEST(UpdtGetPatchVersionInfo, LenientValues) {
    struct Case {
        const char* name;
        std::string version;
        int64_t extract;
        std::string product;
        int phase;
        const char* want_log;
    };
    const Case kCases[] = {
        {"size of 127 digits saturates",
         PatchWith("extractsize", "extractsize=" + Repeat('9', 127)), INT64_MAX, "7.0", 1, ""},
        {"size beyond 32 bits", PatchWith("extractsize", "extractsize=8589934592"), 8589934592LL,
         "7.0", 1, ""},
        {"size not a number reads 0", PatchWith("extractsize", "extractsize=big"), 0, "7.0", 1, ""},
        {"size with unit suffix", PatchWith("extractsize", "extractsize=1024K"), 1024, "7.0", 1,
         ""},
        {"product version missing", PatchWith("productversion", ""), 1048576, "", 1, ""},
        {"product version of 33 characters",
         PatchWith("productversion", "productversion=" + Repeat('7', 33)), 1048576, "", 1,
         "Fail to read new product version"},
        {"buildphase not a number", PatchWith("buildphase", "buildphase=beta"), 1048576, "7.0", 0,
         ""},
        {"blanks around the equals sign", PatchWith("extractsize", "  extractsize =  12  "), 12,
         "7.0", 1, ""},
        {"first of duplicated keys wins", PatchWith("extractsize", "extractsize=5\nextractsize=6"),
         5, "7.0", 1, ""},
        {"blanks kept inside quotes", PatchWith("extractsize", "extractsize=\"  77  \""), 77, "7.0",
         1, ""},
        {"no newline at the end", kPatch.substr(0, kPatch.size() - 1), 1048576, "7.0", 1, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TempTree t;
        t.Write("VERSION", c.version);
        UPDTPatchVersionInfo info;
        int err = 0;
        LogCapture log;
        ASSERT_EQ(UPDTGetPatchVersionInfo(t.root().c_str(), &info, &err), 0);
        EXPECT_EQ(log.Text(), c.want_log);
        EXPECT_EQ(info.llExtractSize, c.extract);
        EXPECT_EQ(info.szProductVersion, c.product);
        EXPECT_EQ(info.iBuildPhase, c.phase);
    }
}

// The file must be a non-empty regular file that its owner can read. A link is followed, so a link
// to a good file passes, while a dangling link fails like a missing file. Each failure gives -1,
// error 7 and one line naming the file.
TEST(UpdtGetPatchVersionInfo, VersionFileMustBeANonEmptyOwnerReadableRegularFile) {
    struct Case {
        const char* name;
        void (*make)(const TempTree&);
        int want_rc;
    };
    const Case kCases[] = {
        {"missing", [](const TempTree&) {}, -1},
        {"empty", [](const TempTree& t) { t.Write("VERSION", ""); }, -1},
        {"directory", [](const TempTree& t) { (void)::mkdir(t.Path("VERSION").c_str(), 0755); },
         -1},
        {"dangling link",
         [](const TempTree& t) { (void)::symlink("nowhere", t.Path("VERSION").c_str()); }, -1},
        {"not readable by its owner",
         [](const TempTree& t) {
             t.Write("VERSION", kPatch);
             (void)::chmod(t.Path("VERSION").c_str(), 0044);
         },
         -1},
        {"link to a good file",
         [](const TempTree& t) {
             t.Write("real", kPatch);
             (void)::symlink("real", t.Path("VERSION").c_str());
         },
         0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TempTree t;
        c.make(t);
        UPDTPatchVersionInfo info;
        int err = 0;
        LogCapture log;
        EXPECT_EQ(UPDTGetPatchVersionInfo(t.root().c_str(), &info, &err), c.want_rc);
        // err started at 0, so success is checked by it staying 0.
        EXPECT_EQ(err, c.want_rc == 0 ? 0 : 7);
        EXPECT_EQ(log.Text(), c.want_rc == 0 ? "" : AtRoot("the file [{root}/VERSION]", t.root()));
    }
}

TEST(UpdtGetPatchVersionInfo, MissingArgumentsLeaveTheErrorCodeAlone) {
    TempTree t;
    t.Write("VERSION", kPatch);
    UPDTPatchVersionInfo info;
    int err = -77;
    LogCapture log;
    EXPECT_EQ(UPDTGetPatchVersionInfo(nullptr, &info, &err), -1);
    EXPECT_EQ(UPDTGetPatchVersionInfo(t.root().c_str(), nullptr, &err), -1);
    EXPECT_EQ(err, -77);
    EXPECT_EQ(UPDTGetPatchVersionInfo(t.root().c_str(), &info, nullptr), -1);
    EXPECT_EQ(log.Text(), "bad parameters\nbad parameters\nbad parameters");
}

// ---------------------------------------------------------------------------
// The gate

UPDTSysVersionInfo Sys(int major, int minor, int build, int phase = 0, const char* product = "") {
    UPDTSysVersionInfo s{};
    s.iMajor = major;
    s.iMinor = minor;
    // Mirrors how the reader combines major and minor.
    s.iVersion = major * 100 + minor % 100;
    s.iBuildNumber = build;
    s.iBuildPhase = phase;
    std::snprintf(s.szProductVersion, sizeof s.szProductVersion, "%s", product);
    return s;
}

UPDTPatchVersionInfo Patch(int major, int build, const char* product = "7.0") {
    UPDTPatchVersionInfo p{};
    p.iMajor = major;
    // Minor stays 0, so the combined version is major * 100, and the build phase stays 0.
    p.iVersion = major * 100;
    p.iBuildNumber = build;
    std::snprintf(p.szProductVersion, sizeof p.szProductVersion, "%s", product);
    return p;
}

struct GateCase {
    const char* name;
    UPDTSysVersionInfo sys;
    UPDTPatchVersionInfo patch;
    bool installer;
    bool on_disk;
    int want_rc;
    int want_err;
    // The message the gate hands back for the user, checked against the text constants below.
    const char* want_message;     // for the message file; null: none
    // The update log line for an accepted upgrade.
    const char* want_update_log;  // "" when refused
    const char* want_syslog;
};

constexpr const char k21[] = "Please upgrade to VOS 2.1 first.";
constexpr const char k43[] = "Please upgrade to VOS 4.3 first.";
constexpr const char k50[] = "Please upgrade to VOS 5.0 first.";
constexpr const char k52[] = "Please upgrade to VOS 5.2-5565 first.";
constexpr const char k60[] = "Please upgrade to VOS 6.0-7321 first.";

// Major version below 2 on either side gives error 13, in the installer as well. Outside the
// installer, a system build below 7321 is refused with error 20 and a tier message: combined
// version up to 200 is told 2.1, up to 402 4.3, below 500 5.0. From 5.0 on, a build below 5565 is
// told 5.2-5565 and any other 6.0-7321. After that, a lower new build gives error 10, and an equal
// one is refused only when neither flag is set.
TEST(UpdtVersionGate, TiersAndBuildComparison) {
    const GateCase kCases[] = {
        // Major versions below 2, also in the installer.
        {"system major 1", Sys(1, 9, 9000), Patch(7, 41890), false, false, -1, 13, nullptr, "",
         "orgMajorVersion=1, patch version: 7"},
        {"patch major 1", Sys(6, 2, 25556), Patch(1, 41890), false, false, -1, 13, nullptr, "",
         "orgMajorVersion=6, patch version: 1"},
        {"major 1 in the installer", Sys(1, 0, 9000), Patch(7, 41890), true, true, -1, 13, nullptr,
         "", "orgMajorVersion=1, patch version: 7"},
        // The tier table, running system below build 7321.
        {"2.0 is told 2.1", Sys(2, 0, 1000), Patch(7, 41890), false, false, -1, 20, k21, "",
         "orgVOSVersion=200"},
        {"2.1 is told 4.3", Sys(2, 1, 1000), Patch(7, 41890), false, false, -1, 20, k43, "",
         "orgVOSVersion=201"},
        {"4.2 is told 4.3", Sys(4, 2, 3000), Patch(7, 41890), false, false, -1, 20, k43, "",
         "orgVOSVersion=402"},
        {"4.3 is told 5.0", Sys(4, 3, 3800), Patch(7, 41890), false, false, -1, 20, k50, "",
         "orgVOSVersion=403"},
        {"4.99 is told 5.0", Sys(4, 99, 4500), Patch(7, 41890), false, false, -1, 20, k50, "",
         "orgVOSVersion=499"},
        {"5.0 build 5564 is told 5.2-5565", Sys(5, 0, 5564), Patch(7, 41890), false, false, -1, 20,
         k52, "", "orgVOSVersion=500"},
        {"5.0 build 5565 is told 6.0-7321", Sys(5, 0, 5565), Patch(7, 41890), false, false, -1, 20,
         k60, "", "orgVOSVersion=500"},
        {"6.1 build 7320 is told 6.0-7321", Sys(6, 1, 7320), Patch(7, 41890), false, false, -1, 20,
         k60, "", "orgVOSVersion=601"},
        {"6.1 build 7320 with a package just as old", Sys(6, 1, 7320), Patch(6, 7320), false, false,
         -1, 20, k60, "", "orgVOSVersion=601"},
        {"on-disk flag alone keeps the tiers", Sys(5, 2, 5644), Patch(7, 41890), false, true, -1,
         20, k60, "", "orgVOSVersion=502"},
        // From build 7321 on only the build comparison applies.
        {"build 7321 passes the tiers", Sys(6, 0, 7321), Patch(7, 41890), false, false, 0, 0,
         nullptr, "Upgrade from version 6.0.0.7321 to version 7.0.41890",
         "orgBuildNumber = 7321, newBuildNumber=41890"},
        {"installer skips the tiers", Sys(5, 0, 5000), Patch(7, 41890), true, true, 0, 0, nullptr,
         "Upgrade from version 5.0.0.5000 to version 7.0.41890",
         "orgBuildNumber = 5000, newBuildNumber=41890"},
        {"installer without the on-disk flag skips them too", Sys(2, 0, 10), Patch(7, 41890), true,
         false, 0, 0, nullptr, "Upgrade from version 2.0.0.10 to version 7.0.41890",
         "orgBuildNumber = 10, newBuildNumber=41890"},
        {"same build refused on a running system", Sys(6, 2, 25556, 0, "6.2"), Patch(6, 25556),
         false, false, -1, 10, nullptr, "", "orgBuildNumber = 25556, newBuildNumber=25556"},
        {"same build allowed on disk", Sys(6, 2, 25556, 0, "6.2"), Patch(6, 25556, "6.2"), false,
         true, 0, 0, nullptr, "Upgrade from version 6.2.25556 to version 6.2.25556",
         "orgBuildNumber = 25556, newBuildNumber=25556"},
        {"same build allowed in the installer", Sys(6, 2, 25556, 0, "6.2"), Patch(6, 25556, "6.2"),
         true, false, 0, 0, nullptr, "Upgrade from version 6.2.25556 to version 6.2.25556",
         "orgBuildNumber = 25556, newBuildNumber=25556"},
        {"older build refused in the installer", Sys(6, 2, 25556), Patch(7, 25555), true, true, -1,
         10, nullptr, "", "orgBuildNumber = 25556, newBuildNumber=25555"},
        {"older build refused on a running system", Sys(6, 2, 25556), Patch(7, 25555), false, false,
         -1, 10, nullptr, "", "orgBuildNumber = 25556, newBuildNumber=25555"},
        // The update log line.
        {"product version of the system", Sys(6, 2, 25556, 3, "6.2.3-u2"), Patch(7, 41890), false,
         false, 0, 0, nullptr, "Upgrade from version 6.2.3-u2.25556 to version 7.0.41890",
         "orgBuildNumber = 25556, newBuildNumber=41890"},
        {"numbers without a product version", Sys(6, 2, 25556, 3), Patch(7, 41890), false, false, 0,
         0, nullptr, "Upgrade from version 6.2.3.25556 to version 7.0.41890",
         "orgBuildNumber = 25556, newBuildNumber=41890"},
        {"package without a product version", Sys(6, 2, 25556), Patch(7, 41890, ""), false, false,
         0, 0, nullptr, "Upgrade from version 6.2.0.25556 to version .41890",
         "orgBuildNumber = 25556, newBuildNumber=41890"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Left uninitialised: the gate must fill every checked field, the null message included.
        UPDTVersionVerdict v;
        LogCapture log;
        // The return value matches the verdict's iResult.
        EXPECT_EQ(UPDTVersionGate(&c.sys, &c.patch, c.installer, c.on_disk, &v), c.want_rc);
        EXPECT_EQ(v.iResult, c.want_rc);
        EXPECT_EQ(v.iError, c.want_err);
        if (c.want_message)
            EXPECT_STREQ(v.szUserMessage, c.want_message);
        else
            EXPECT_EQ(v.szUserMessage, nullptr);
        EXPECT_STREQ(v.szUpdateLog, c.want_update_log);
        EXPECT_EQ(log.Text(), c.want_syslog);
    }
}

// A null record gives -1 with iError 0; a null verdict gives -1 as well.
TEST(UpdtVersionGate, MissingRecords) {
    const UPDTSysVersionInfo s = Sys(6, 2, 25556);
    const UPDTPatchVersionInfo p = Patch(7, 41890);
    UPDTVersionVerdict v;
    EXPECT_EQ(UPDTVersionGate(nullptr, &p, false, false, &v), -1);
    EXPECT_EQ(v.iError, 0);
    EXPECT_EQ(UPDTVersionGate(&s, nullptr, false, false, &v), -1);
    EXPECT_EQ(v.iError, 0);
    EXPECT_EQ(UPDTVersionGate(&s, &p, false, false, nullptr), -1);
}

// Each null argument gives -1 and one "bad parameters" line; a non-null err is left untouched.
TEST(UpdtCheckVersion, MissingRecordsLeaveTheErrorCodeAlone) {
    const UPDTSysVersionInfo s = Sys(6, 2, 25556);
    const UPDTPatchVersionInfo p = Patch(7, 41890);
    int err = -77;
    LogCapture log;
    EXPECT_EQ(UPDTCheckVersion(nullptr, &p, false, false, &err), -1);
    EXPECT_EQ(UPDTCheckVersion(&s, nullptr, false, false, &err), -1);
    EXPECT_EQ(err, -77);
    EXPECT_EQ(UPDTCheckVersion(&s, &p, false, false, nullptr), -1);
    EXPECT_EQ(log.Text(), "bad parameters\nbad parameters\nbad parameters");
}

// ---------------------------------------------------------------------------
// CheckPackageSize, up to the first read of the running system: the package's
// own failures come back before anything of the device is looked at.

TEST(CheckPackageSize, PackageFailuresComeFirst) {
    struct Case {
        const char* name;
        const char* version;  // null: no VERSION file
        int want;
        int64_t want_extract;  // the record is cleared, then filled as far as read
    };
    const Case kCases[] = {
        {"no VERSION", nullptr, 7, 0},
        {"no model identity", "majorversion=7\n", 9, 0},
        {"build number 0",
         "unique=m\nmajorversion=7\nminorversion=0\nbuildphase=0\nbuildnumber=0\n"
         "extractsize=1\npackageextractsize=1\nindexdbextractsize=1\n"
         "veskhdpackimgextractsize=1\n",
         7, 1},
    };
    // The run settings are shared, so the package directory is saved here and restored after the
    // cases.
    UPDTRunSettings* settings = UPDTRunSettingsGet();
    char saved[sizeof settings->szPackageDir];
    std::memcpy(saved, settings->szPackageDir, sizeof saved);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TempTree t;
        if (c.version) t.Write("VERSION", c.version);
        std::snprintf(settings->szPackageDir, sizeof settings->szPackageDir, "%s",
                      t.root().c_str());
        UPDTPatchVersionInfo patch;
        // Filling with 0x5A shows any field the call leaves unwritten: the record must be cleared
        // first and then filled only as far as reading got.
        std::memset(&patch, 0x5A, sizeof patch);
        // The package's error code comes back directly: 7 for the VERSION file or its values, 9
        // for the model identity.
        EXPECT_EQ(CheckPackageSize(false, settings->szPackageDir, &patch), c.want);
        EXPECT_EQ(patch.llExtractSize, c.want_extract);
        EXPECT_EQ(patch.iBuildNumber, 0);
    }
    std::memcpy(settings->szPackageDir, saved, sizeof saved);
    // A null record is refused with -1.
    EXPECT_EQ(CheckPackageSize(false, settings->szPackageDir, nullptr), -1);
}

}  // namespace
