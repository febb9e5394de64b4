/*
 * Tests for the HA helpers: the log line format, conf-type-to-key naming, reading configuration
 * values through a cache file, parsing node status text into flag bits, deriving node and cluster
 * states, and copying the kernel's serial text. The HAConf fixture points ConfGetAt at a conf file
 * and a cache file in a scratch dir. The first successful read creates the cache. Later reads look
 * in the cache first and fall back to the conf file on a miss, logging the miss. HALines
 * normalises captured lines and adds an entry for any line whose priority disagrees with its level
 * tag.
 */
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ha/ha_internal.h"
#include "log_capture.h"
#include "scratch_dir.h"
#include "vlibc.h"

namespace {

using Strings = std::vector<std::string>;

// The captured HA lines with their level, tag and line number replaced by
// "<LEVEL> <tag>: <text>", so the tests need no source line numbers.
Strings HALines() {
    // Captures the level, tag and text. The line number after the tag must be present but is
    // dropped.
    static const std::regex kHA(R"(^\[HA-(ERROR|INFO)\] ([a-z_]+):[0-9]+: (.*)$)");
    Strings out;
    for (const auto& l : LogCaptureLines()) {
        std::smatch m;
        if (!std::regex_match(l.text, m, kHA)) {
            // A line of another shape is kept with a marker, so a stray line fails the comparison
            // instead of vanishing.
            out.push_back("unexpected: " + l.text);
            continue;
        }
        const bool info = m[1] == "INFO";
        // INFO must come with LOG_INFO, and ERROR with any other priority.
        if (info != (l.priority == LOG_INFO)) out.push_back("priority mismatch: " + l.text);
        out.push_back(m[1].str() + " " + m[2].str() + ": " + m[3].str());
    }
    return out;
}

TEST(HALog, PrefixLevelAndPriority) {
    LogCaptureClear();
    // The format is "[HA-<LEVEL>] tag:line: text" with printf-style arguments. LOG_ERR gives ERROR
    // and LOG_INFO gives INFO.
    ha_log(LOG_ERR, "conf", 17, "Failed to map conf type %d to real conf type", 99);
    ha_log(LOG_INFO, "node", 3, "node:%d. crmst:0x%x", 1, 0x14);
    ASSERT_EQ(LogCaptureLines().size(), 2u);
    EXPECT_EQ(LogCaptureLines()[0].text,
              "[HA-ERROR] conf:17: Failed to map conf type 99 to real conf type");
    EXPECT_EQ(LogCaptureLines()[0].priority, LOG_ERR);
    EXPECT_EQ(LogCaptureLines()[1].text, "[HA-INFO] node:3: node:1. crmst:0x14");
    EXPECT_EQ(LogCaptureLines()[1].priority, LOG_INFO);
}

TEST(HAConfKey, Names) {
    struct Case {
        const char* name;
        int type;
        int idx;
        const char* want;  // null: the type or index is refused
    };
    // Plain types ignore idx, even 99 or -5. Interface types append it in decimal, so "ha_if0" and
    // "mac0_10". Indexes up to 11 are accepted and 12 is refused. Types outside 0..40 are refused.
    const Case kCases[] = {
        {"first", HA_CONF_DRBD_IF, 0, "drbd_if"},
        {"index ignored", HA_CONF_HOST0, 99, "host0"},
        {"host1", HA_CONF_HOST1, -5, "host1"},
        {"corosync key", HA_CONF_COROSYNC_KEY, 0, "corosync_key"},
        {"custom serial", HA_CONF_HA_SN_CUSTOM, 0, "ha_sn_custom"},
        {"last plain type", HA_CONF_LAN_NUM, 0, "lan_num"},
        {"first interface", HA_CONF_HA_IF, 0, "ha_if0"},
        {"interface 11", HA_CONF_HA_BOND_IF_ENABLED, 11, "ha_bond_if_enabled11"},
        {"mac", HA_CONF_HA_MAC_, 3, "ha_mac_3"},
        {"mac0", HA_CONF_MAC0_, 10, "mac0_10"},
        {"mac1", HA_CONF_MAC1_, 1, "mac1_1"},
        {"interface 12", HA_CONF_HA_IP, 12, nullptr},
        {"type 41", 41, 0, nullptr},
        {"negative type", -1, 0, nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        char key[ha::kConfKeySize] = "untouched";
        const int rc = ha::ConfKeyName(c.type, c.idx, key, sizeof(key));
        if (!c.want) {
            EXPECT_EQ(rc, -1);
            continue;
        }
        ASSERT_EQ(rc, 0);
        EXPECT_STREQ(key, c.want);
    }
    // Every type 0..40 has a name.
    for (int t = 0; t <= 40; ++t) {
        char key[ha::kConfKeySize];
        EXPECT_EQ(ha::ConfKeyName(t, 0, key, sizeof(key)), 0) << t;
    }
}

class HAConf : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        LogCaptureClear();
    }
    // Passes both paths explicitly, so each test controls which conf and cache files are read.
    int Get(int type, int idx, char* buf, int size) {
        return ha::ConfGetAt(conf_.c_str(), cache_.c_str(), type, idx, buf, size);
    }
    ScratchDir dir_;
    std::string conf_ = dir_ / "ha.conf";
    std::string cache_ = dir_ / ".ha.conf";
};

TEST_F(HAConf, ReadsThroughTheCache) {
    // Blanks around '=' and surrounding quotes are dropped when reading the conf file. The cache
    // stores key="value" lines, one appended per key on its first read.
    WriteFile(conf_, "host0=nodeA\nhost1 = \"nodeB\"\nha_if3=eth3\ncorosync_key=secret\n");
    char buf[64];
    ASSERT_EQ(Get(HA_CONF_HOST0, 0, buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "nodeA");
    // The first read wrote the cache file, which did not exist yet.
    EXPECT_EQ(ReadFile(cache_), "host0=\"nodeA\"\n");
    ASSERT_EQ(Get(HA_CONF_HOST1, 0, buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "nodeB");
    ASSERT_EQ(Get(HA_CONF_HA_IF, 3, buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "eth3");
    EXPECT_EQ(ReadFile(cache_), "host0=\"nodeA\"\nhost1=\"nodeB\"\nha_if3=\"eth3\"\n");

    // The corosync key is read but never cached.
    ASSERT_EQ(Get(HA_CONF_COROSYNC_KEY, 0, buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "secret");
    EXPECT_EQ(ReadFile(cache_).find("corosync_key"), std::string::npos);

    // Once cached, a value is served from the cache even after it changed.
    WriteFile(conf_, "host0=nodeZ\n");
    ASSERT_EQ(Get(HA_CONF_HOST0, 0, buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "nodeA");
    // A miss in an existing cache logs before the configuration answers.
    EXPECT_EQ(HALines(), (Strings{"ERROR conf: Failed to get value from hash",
                                  "ERROR conf: Failed to get value from hash"}));
}

// Each value is read from the configuration, then again from the cache the
// first read wrote: both reads give the same text.
TEST_F(HAConf, ValueReadsBackUnchangedThroughTheCache) {
    struct Case {
        const char* name;
        const char* conf;
        const char* want;
    };
    // Only the outer pair of quotes is stripped, and a lone quote stays as text. An inner '='
    // belongs to the value. The last line for a key wins, and a bare key without '=' does not
    // reset it.
    const Case kCases[] = {
        {"blanks inside quotes", "host0=\" node a \"\n", " node a "},
        {"quotes inside quotes", "host0=\"\"x\"\"\n", "\"x\""},
        {"lone quote", "host0=\"\n", "\""},
        {"empty quoted", "host0=\"\"\n", ""},
        {"inner equals", "host0=a=b\n", "a=b"},
        {"tab inside quotes", "host0=\"\tn\t\"\n", "\tn\t"},
        {"the last of two lines wins", "host0=first\nhost0=second\n", "second"},
        {"also over a bare key", "host0=first\nhost0\n host0 = \"third\"\n", "third"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Removing the cache makes the first read of each case go to the conf file and write a
        // fresh cache.
        std::filesystem::remove(cache_);
        WriteFile(conf_, c.conf);
        char buf[64];
        ASSERT_EQ(Get(HA_CONF_HOST0, 0, buf, sizeof(buf)), 0);
        EXPECT_STREQ(buf, c.want);
        // With the conf file emptied and buf filled with '#', the second read can only come from
        // the cache. Getting the same text back checks that the cache writer's quoting survives
        // the reader.
        WriteFile(conf_, "");
        std::memset(buf, '#', sizeof(buf));
        ASSERT_EQ(Get(HA_CONF_HOST0, 0, buf, sizeof(buf)), 0);
        EXPECT_STREQ(buf, c.want);
    }
}

TEST_F(HAConf, CacheThatIsNotARegularFileIsPassedBy) {
    WriteFile(conf_, "host0=nodeA\n");
    // A directory holding files is neither read nor removed; each look at it
    // is logged naming it.
    std::filesystem::create_directories(cache_ + "/inside");
    char buf[64];
    // The read falls back to the conf file and succeeds. Every logged line names the directory,
    // and the directory and its content remain.
    ASSERT_EQ(Get(HA_CONF_HOST0, 0, buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "nodeA");
    const auto lines = HALines();
    ASSERT_FALSE(lines.empty());
    for (const auto& l : lines)
        EXPECT_NE(l.find(cache_ + " is a directory"), std::string::npos) << l;
    EXPECT_TRUE(std::filesystem::is_directory(cache_ + "/inside"));
}

TEST_F(HAConf, CutToTheBuffer) {
    WriteFile(conf_, "ha_sn_custom=0123456789012345678901234567890123456789\n");
    char buf[40];
    std::memset(buf, '#', sizeof(buf));
    // A size of 31 gives 30 characters and the terminator. Byte 31 keeps its '#', so nothing is
    // written past size.
    ASSERT_EQ(Get(HA_CONF_HA_SN_CUSTOM, 0, buf, 31), 0);
    EXPECT_STREQ(buf, "012345678901234567890123456789");  // 30 characters and the end
    EXPECT_EQ(buf[31], '#');
    // A size of 1 leaves room only for the terminator.
    ASSERT_EQ(Get(HA_CONF_HA_SN_CUSTOM, 0, buf, 1), 0);
    EXPECT_STREQ(buf, "");
}

TEST_F(HAConf, ValueOf1024BytesIsNotFound) {
    WriteFile(conf_, "ha_model=" + std::string(1024, 'm') +
                         "\nha_unique=" + std::string(1023, 'u') + "\n");
    char buf[2048];
    // A 1024-byte value is not found and logs strerror(ENOBUFS), while 1023 bytes read whole. The
    // ha_unique read creates the cache, which never gets the long value.
    EXPECT_EQ(Get(HA_CONF_HA_MODEL, 0, buf, sizeof(buf)), -1);
    ASSERT_EQ(Get(HA_CONF_HA_UNIQUE, 0, buf, sizeof(buf)), 0);
    EXPECT_EQ(std::string(buf), std::string(1023, 'u'));
    const std::string enobufs = "ERROR conf: " + std::string(std::strerror(ENOBUFS));
    EXPECT_EQ(HALines(), (Strings{enobufs}));
    // Once the cache exists the long value misses there too.
    EXPECT_EQ(Get(HA_CONF_HA_MODEL, 0, buf, sizeof(buf)), -1);
    // The second attempt first misses the cache, then hits ENOBUFS again in the conf file.
    EXPECT_EQ(HALines(), (Strings{enobufs, "ERROR conf: Failed to get value from hash", enobufs}));
}

TEST_F(HAConf, Refusals) {
    WriteFile(conf_, "host0=nodeA\n");
    char buf[16];
    // A null buffer and a zero size each log strerror(EINVAL). -3 cannot be mapped. 41, and
    // HA_CONF_HA_IF with index 12, fail key naming. The absent host1 misses. No read succeeds, so
    // no cache file is made.
    EXPECT_EQ(Get(HA_CONF_HOST0, 0, nullptr, 16), -1);
    EXPECT_EQ(Get(HA_CONF_HOST0, 0, buf, 0), -1);
    EXPECT_EQ(Get(-3, 0, buf, sizeof(buf)), -1);
    EXPECT_EQ(Get(41, 0, buf, sizeof(buf)), -1);
    EXPECT_EQ(Get(HA_CONF_HA_IF, 12, buf, sizeof(buf)), -1);
    EXPECT_EQ(Get(HA_CONF_HOST1, 0, buf, sizeof(buf)), -1);  // missing key
    const std::string einval = "ERROR conf: " + std::string(std::strerror(EINVAL));
    EXPECT_EQ(HALines(),
              (Strings{einval, einval, "ERROR conf: Failed to map conf type -3 to real conf type",
                       "ERROR conf: Failed to get the key of conf type 41, idx 0",
                       "ERROR conf: Failed to get the key of conf type 30, idx 12",
                       "ERROR conf: Failed to get value from hash"}));
    EXPECT_FALSE(std::filesystem::exists(cache_));
}

TEST(HANodeStatus, FlagsOfTheStatusWords) {
    struct Case {
        const char* name;
        const char* text;
        int want;
    };
    // Each status word is found by a case-sensitive substring search anywhere in the text, even
    // inside "xxONLINEyy". All six words together make 0x7E, so no word sets bit 0.
    const Case kCases[] = {
        {"online", " ONLINE", HA_NODE_ONLINE},
        {"offline unclean", " OFFLINE UNCLEAN\n", HA_NODE_OFFLINE | HA_NODE_UNCLEAN},
        {"inside longer text", "xxONLINEyy,STANDBYPENDING",
         HA_NODE_ONLINE | HA_NODE_STANDBY | HA_NODE_PENDING},
        {"every word", "UNCLEAN ONLINE OFFLINE STANDBY ONFAIL PENDING", 0x7E},
        {"case sensitive", "online Offline", 0},
        {"nothing", "", 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ha::NodeStatusFlagsOf(c.text), c.want);
    }
}

int ReadStatus(const std::string& text, const char* name) {
    // fmemopen takes a non-const buffer, but the stream is opened read-only. The stream is closed
    // before the flags are returned.
    FILE* fp = ::fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    const int flags = ha::NodeStatusReadStream(fp, name);
    std::fclose(fp);
    return flags;
}

TEST(HANodeStatus, Lines) {
    const std::string kMiB(1 << 20, 'x');
    struct Case {
        const char* name;
        std::string text;
        const char* node;
        int want;
    };
    // A line's name is the text before its first colon and must equal the asked name exactly.
    // Lines without a colon are skipped. The last line of a node wins even when it holds no words.
    // Lines of 1 MiB are handled whole: a word beyond the first MiB is found, and no name is taken
    // from a line's tail.
    const Case kCases[] = {
        {"listed", "nodeA: ONLINE\nnodeB: OFFLINE UNCLEAN\n", "nodeB",
         HA_NODE_OFFLINE | HA_NODE_UNCLEAN},
        {"not listed", "nodeA: ONLINE\n", "nodeC", 0},
        {"line without a colon is skipped", "nodeA ONLINE\nnodeA: STANDBY\n", "nodeA",
         HA_NODE_STANDBY},
        {"only the colon-less line", "nodeA ONLINE\n", "nodeA", 0},
        {"the last line of a node wins", "nodeA: ONLINE\nnodeB: ONLINE\nnodeA: OFFLINE\n", "nodeA",
         HA_NODE_OFFLINE},
        {"last line says nothing", "nodeA: ONLINE\nnodeA: \n", "nodeA", 0},
        {"name up to the first colon", "nodeA:x: ONLINE\n", "nodeA", HA_NODE_ONLINE},
        {"name must be whole", "nodeAA: ONLINE\n", "nodeA", 0},
        {"name with a blank is exact", "nodeA : ONLINE\n", "nodeA", 0},
        {"no line end", "nodeA: ONFAIL", "nodeA", HA_NODE_ONFAIL},
        {"1 MiB line", "nodeA: " + kMiB + " ONLINE " + kMiB + "\nnodeB: STANDBY\n", "nodeA",
         HA_NODE_ONLINE},
        {"after a 1 MiB line", "nodeA: " + kMiB + "\nnodeB: STANDBY\n", "nodeB", HA_NODE_STANDBY},
        {"1 MiB without a colon", kMiB + "ONLINE\nnodeA: PENDING\n", "nodeA", HA_NODE_PENDING},
        {"empty name", ": ONLINE\n", "", HA_NODE_ONLINE},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadStatus(c.text, c.node), c.want);
    }
}

TEST(HANodeState, FromFlags) {
    constexpr int U = HA_NODE_UNCLEAN, ON = HA_NODE_ONLINE, OFF = HA_NODE_OFFLINE,
                  SB = HA_NODE_STANDBY, FAIL = HA_NODE_ONFAIL, P = HA_NODE_PENDING;
    struct Case {
        const char* name;
        int flags;
        int want;
    };
    // ONFAIL gives 7 whatever else is set. OFFLINE gives 6 alone or with UNCLEAN, and 5 with
    // ONLINE, STANDBY or PENDING. ONLINE gives 3 alone and 4 with UNCLEAN, STANDBY or PENDING.
    // Anything else gives 0, including STANDBY alone.
    const Case kCases[] = {
        {"not listed", 0, 0},
        {"standby alone", SB, 0},
        {"online", ON, 3},
        {"online unclean", ON | U, 4},
        {"online standby", ON | SB, 4},
        {"online pending", ON | P, 4},
        {"offline online", OFF | ON, 5},
        {"offline standby", OFF | SB, 5},
        {"offline pending", OFF | P, 5},
        {"offline", OFF, 6},
        {"offline unclean", OFF | U, 6},
        {"onfail", FAIL, 7},
        {"online onfail", ON | FAIL, 7},
        {"offline onfail", OFF | FAIL, 7},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ha::NodeStateOfFlags(c.flags), c.want);
    }
}

TEST(HAClusterState, FromNodeStates) {
    struct Case {
        const char* name;
        int e;
        int f;
        int cluster;
        int passive;
    };
    // Checked in this order: any node at 1 gives cluster 4. Otherwise any node at 7 gives 3. One
    // side at 2 with the other at 3 gives 5. Both at 3 gives 1. Every other pair gives 2,
    // including both at 2. The passive server depends on the cluster state alone: 1 and 2 give 1,
    // 3 and 4 give -1, and 5 gives 0.
    const Case kCases[] = {
        {"both online", 3, 3, 1, 1},
        {"online and offline", 3, 6, 2, 1},
        {"both online and standby", 4, 4, 2, 1},
        {"not running", 1, 3, 4, -1},
        {"not running, other side", 3, 1, 4, -1},
        {"onfail", 7, 3, 3, -1},
        {"onfail other", 3, 7, 3, -1},
        {"host1 not configured", 3, 2, 5, 0},
        {"host0 not configured", 2, 3, 5, 0},
        {"neither configured", 2, 2, 2, 1},
        {"one unknown", 0, 3, 2, 1},
        {"not running wins over onfail", 1, 7, 4, -1},
        {"onfail wins over unconfigured", 7, 2, 3, -1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ha::ClusterStateOf(c.e, c.f), c.cluster);
        EXPECT_EQ(ha::PassiveServerOf(c.cluster), c.passive);
    }
}

TEST(HASerial, TextOfTheKernelFile) {
    const std::string k35(35, 'S');
    struct Case {
        const char* name;
        std::string raw;
        size_t size;
        int want;
        std::string text;
    };
    // size is the output buffer's size. At most one trailing line end is removed. A 36-character
    // text in 36 bytes is cut to 35, while 35 characters in 35 bytes, or 11 raw bytes in 10, are
    // refused with 1.
    const Case kCases[] = {
        {"with a line end", "2030ABC123\n", 36, 0, "2030ABC123"},
        {"without", "2030ABC123", 36, 0, "2030ABC123"},
        {"only one line end removed", "X\n\n", 36, 0, "X\n"},
        {"35 characters fit 36 bytes", k35 + "\n", 36, 0, k35},
        {"36 characters are cut to 35", k35 + "T", 36, 0, k35},
        {"35 do not fit 35 bytes", k35, 35, 1, ""},
        {"too small", "2030ABC123\n", 10, 1, ""},
        {"exactly fits", "2030ABC123\n", 11, 0, "2030ABC123"},
        {"empty", "", 8, 0, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        char out[64];
        // The '#' fill shows which bytes were written. On refusal exactly size bytes are zeroed
        // and out[size] keeps its '#'.
        std::memset(out, '#', sizeof(out));
        ASSERT_EQ(ha::SerialTextPut(c.raw.data(), c.raw.size(), out, c.size), c.want);
        if (c.want == 0) {
            EXPECT_EQ(std::string(out), c.text);
        } else {
            EXPECT_EQ(std::string(out, c.size), std::string(c.size, '\0'));
            EXPECT_EQ(out[c.size], '#');
        }
    }
}

}  // namespace
