// The key vault's digests on files of the test's own: what takes part in the
// MAC and cpuinfo digests, the output lengths, and the CPU digest's inputs.
// Every expected digest is computed here with libsodium's one-shot BLAKE2b.
#include <cpuid.h>
#include <sodium.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hooks/pki_vault.h"
#include "hooks/pki_vault_internal.h"
#include "scratch_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Unkeyed BLAKE2b of n bytes at p with a len-byte output, the reference every expected digest is
// checked against; if libsodium rejects the length, the test fails and the zeroed buffer is
// returned.
Bytes B2(const void* p, size_t n, size_t len) {
    Bytes out(len);
    EXPECT_EQ(
        crypto_generichash(out.data(), len, static_cast<const unsigned char*>(p), n, nullptr, 0),
        0);
    return out;
}

// Hashes every byte of the string, embedded NULs included, so binary input built in a std::string
// works as well.
Bytes B2(const std::string& s, size_t len) { return B2(s.data(), s.size(), len); }

class PKIVaultDeriveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // sodium_init must succeed before B2 calls crypto_generichash.
        ASSERT_GE(sodium_init(), 0);
        ASSERT_TRUE(dir_.ok());
    }
    // MacDigestAt on a count file and an address list of this text.
    bool Mac(const std::string& count, const std::string& macs, Bytes& out) {
        // Both files are rewritten on every call, so each case sees only its own text; the digest
        // length is out's size, so callers size out first.
        WriteFile(dir_ / "netif_num", count);
        WriteFile(dir_ / "mac_addresses", macs);
        return pki::MacDigestAt((dir_ / "netif_num").c_str(), (dir_ / "mac_addresses").c_str(),
                                out.data(), out.size());
    }
    ScratchDir dir_;
};

TEST_F(PKIVaultDeriveTest, MacDigestTakesTheFirstCountAddresses) {
    // The two addresses the case texts spell, as raw bytes: the digest covers these six-byte
    // values one after another, not the hex text, which is why capital digits hash the same.
    const unsigned char two[] = {0x00, 0x11, 0x32, 0x0a, 0x0b, 0x01,
                                 0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5};
    struct Case {
        const char* name;
        const char* count;
        const char* macs;
        size_t used;  // bytes of `two` hashed; 0: the digest fails
    };
    // Taken together, the count may lack its line end but each address line needs one; an address
    // is exactly twelve hex digits; at least count lines must exist and lines past the count are
    // ignored; a count that is zero, negative, not a number, empty or over 65535 fails.
    const Case kCases[] = {
        {"two of two", "2\n", "0011320a0b01\na0b1c2d3e4f5\n", 12},
        {"capital digits", "2\n", "0011320A0B01\nA0B1C2D3E4F5\n", 12},
        {"lines beyond the count", "1\n", "0011320a0b01\na0b1c2d3e4f5\nffffffffffff\n", 6},
        {"count without line end", "2", "0011320a0b01\na0b1c2d3e4f5\n", 12},
        {"fewer lines than the count", "3\n", "0011320a0b01\na0b1c2d3e4f5\n", 0},
        {"11 digits", "2\n", "0011320a0b01\na0b1c2d3e4f\n", 0},
        {"13 digits", "1\n", "0011320a0b01f\n", 0},
        {"last line without its end", "2\n", "0011320a0b01\na0b1c2d3e4f5", 0},
        {"not hexadecimal", "1\n", "0011320a0bz1\n", 0},
        {"no interface", "0\n", "0011320a0b01\n", 0},
        {"negative count", "-1\n", "0011320a0b01\n", 0},
        {"count not a number", "two\n", "0011320a0b01\n", 0},
        {"empty count", "", "0011320a0b01\n", 0},
        {"count above 65535", "65536\n", "0011320a0b01\n", 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Bytes out(16, 0xEE);
        const bool ok = Mac(c.count, c.macs, out);
        // Success is expected exactly when used is nonzero; for example, "lines beyond the count"
        // hashes 6 bytes, the first address only.
        ASSERT_EQ(ok, c.used != 0);
        if (ok) {
            EXPECT_EQ(out, B2(two, c.used, 16));
        }
    }
}

TEST_F(PKIVaultDeriveTest, MacDigestUpToTheLargestCount) {
    std::string macs;
    std::string raw;
    for (unsigned i = 0; i < pki::kNetifMax; ++i) {
        char line[16];
        // Line i is "02" followed by i in ten hex digits: i = 0x1234 gives "020000001234", which
        // parses to 02 00 00 00 12 34, the bytes appended to raw.
        std::snprintf(line, sizeof line, "02%010x\n", i);
        macs += line;
        const unsigned char b[6] = {
            0x02, 0, 0, 0, static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i)};
        raw.append(reinterpret_cast<const char*>(b), sizeof b);
    }
    Bytes out(16);
    // The count 65535 must take in all kNetifMax lines written, while the previous test shows
    // 65536 is refused.
    ASSERT_TRUE(Mac("65535\n", macs, out));
    EXPECT_EQ(out, B2(raw, 16));
}

TEST_F(PKIVaultDeriveTest, MissingIdentityFilesFailTheMacDigest) {
    Bytes out(16);
    WriteFile(dir_ / "mac_addresses", "0011320a0b01\n");
    WriteFile(dir_ / "netif_num", "1\n");
    // Each file is missing in turn while the other exists; the last call, with both present,
    // succeeds, so each failure comes from the absent file alone.
    EXPECT_FALSE(pki::MacDigestAt((dir_ / "absent").c_str(), (dir_ / "mac_addresses").c_str(),
                                  out.data(), 16));
    EXPECT_FALSE(
        pki::MacDigestAt((dir_ / "netif_num").c_str(), (dir_ / "absent").c_str(), out.data(), 16));
    EXPECT_TRUE(pki::MacDigestAt((dir_ / "netif_num").c_str(), (dir_ / "mac_addresses").c_str(),
                                 out.data(), 16));
}

TEST_F(PKIVaultDeriveTest, CpuinfoDigestLeavesOutOnlyTheClockLines) {
    // The kept and dropped lines are interleaved into text; the digest must equal the hash of the
    // kept lines alone, in order, including the last line without its line end.
    const std::string kept[] = {
        "processor\t: 0\n",        "model name\t: Test CPU @ 2.40GHz\n",
        "cpu MHz\t: 1200.000\n",  // one tab: not the clock line
        "BogoMIPS\t: 50.00\n",    // the test is case-sensitive
        "flags\t\t: fpu vme de\n", "\n",
        "power management:",  // the last line, without its end
    };
    // Dropped: "cpu MHz" with two tabs, lowercase "bogomips", and a line with text before "cpu
    // MHz\t\t", which the test expects to be dropped too.
    const std::string left[] = {"cpu MHz\t\t: 2400.000\n", "bogomips\t: 4800.00\n",
                                "xcpu MHz\t\t: 1\n"};
    const std::string text = kept[0] + left[0] + kept[1] + kept[2] + left[1] + kept[3] + kept[4] +
                             left[2] + kept[5] + kept[6];
    std::string want;
    for (const auto& s : kept) want += s;
    const std::string path = dir_ / "cpuinfo";

    WriteFile(path, text);
    Bytes out(16);
    ASSERT_TRUE(pki::CpuinfoDigestAt(path.c_str(), out.data(), out.size()));
    EXPECT_EQ(out, B2(want, 16));

    // Another clock reading opens the same vault; any other change does not.
    std::string later = text;
    // Only the value in a dropped clock line changes, so the digest must stay the same.
    later.replace(later.find("2400.000"), 8, "3100.123");
    WriteFile(path, later);
    Bytes again(16);
    ASSERT_TRUE(pki::CpuinfoDigestAt(path.c_str(), again.data(), again.size()));
    EXPECT_EQ(again, out);
    std::string other = text;
    // A change inside a kept line must change the digest.
    other.replace(other.find("fpu"), 3, "FPU");
    WriteFile(path, other);
    ASSERT_TRUE(pki::CpuinfoDigestAt(path.c_str(), again.data(), again.size()));
    EXPECT_NE(again, out);

    EXPECT_FALSE(pki::CpuinfoDigestAt((dir_ / "absent").c_str(), out.data(), out.size()));
}

TEST_F(PKIVaultDeriveTest, CpuDigestIsSignatureThenBrand) {
    unsigned r[4] = {};
    // Leaf 1 EAX is the processor signature; its four bytes are appended lowest first, the order
    // they have in memory on x86.
    ASSERT_TRUE(__get_cpuid(1, &r[0], &r[1], &r[2], &r[3]));
    std::string in;
    for (int shift = 0; shift < 32; shift += 8) in += static_cast<char>((r[0] >> shift) & 0xff);
    char brand[49] = {};
    // Leaves 0x80000002 to 0x80000004 each give 16 brand bytes in EAX, EBX, ECX, EDX order, which
    // is r's order; brand's 49th byte stays zero, so the string always ends.
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
        ASSERT_TRUE(__get_cpuid(0x80000002u + leaf, &r[0], &r[1], &r[2], &r[3]));
        std::memcpy(brand + 16 * leaf, r, 16);
    }
    in += brand;  // up to its first NUL
    // Both ends of the accepted range, each compared with a hash of the same input at that length.
    for (size_t len : {size_t{16}, size_t{64}}) {
        SCOPED_TRACE(len);
        Bytes out(len);
        ASSERT_TRUE(PKIVaultCpuDigest(out.data(), len));
        EXPECT_EQ(out, B2(in, len));
    }
}

TEST_F(PKIVaultDeriveTest, OutputLengthsFrom16To64) {
    WriteFile(dir_ / "netif_num", "1\n");
    WriteFile(dir_ / "mac_addresses", "0011320a0b01\n");
    WriteFile(dir_ / "cpuinfo", "processor\t: 0\n");
    const std::string num = dir_ / "netif_num", macs = dir_ / "mac_addresses",
                      cpuinfo = dir_ / "cpuinfo";
    // One signature for all three digests lets a single loop check the length rules; each lambda
    // ignores the paths it does not use.
    struct Digest {
        const char* name;
        bool (*fn)(const std::string&, const std::string&, const std::string&, unsigned char*,
                   size_t);
    };
    const Digest kDigests[] = {
        {"mac", [](const std::string& n, const std::string& m, const std::string&, unsigned char* o,
                   size_t l) { return pki::MacDigestAt(n.c_str(), m.c_str(), o, l); }},
        {"cpuinfo",
         [](const std::string&, const std::string&, const std::string& c, unsigned char* o,
            size_t l) { return pki::CpuinfoDigestAt(c.c_str(), o, l); }},
        {"cpu", [](const std::string&, const std::string&, const std::string&, unsigned char* o,
                   size_t l) { return PKIVaultCpuDigest(o, l); }},
    };
    for (const auto& d : kDigests) {
        SCOPED_TRACE(d.name);
        Bytes d16(16), d64(64);
        ASSERT_TRUE(d.fn(num, macs, cpuinfo, d16.data(), 16));
        ASSERT_TRUE(d.fn(num, macs, cpuinfo, d64.data(), 64));
        // Each length is its own hash, not a cut of a longer one.
        EXPECT_NE(0, std::memcmp(d16.data(), d64.data(), 16));
        for (size_t len : {size_t{0}, size_t{15}, size_t{65}, size_t{128}}) {
            SCOPED_TRACE(len);
            // One byte more than len, filled with 0xEE, so a write of len bytes or one byte past
            // would both show; for len 0 the pointer still points at a real byte.
            Bytes out(len + 1, 0xEE);
            EXPECT_FALSE(d.fn(num, macs, cpuinfo, out.data(), len));
            EXPECT_EQ(out, Bytes(len + 1, 0xEE));  // nothing written
        }
        // A null output with a valid length is refused too.
        EXPECT_FALSE(d.fn(num, macs, cpuinfo, nullptr, 16));
    }
}

}  // namespace
