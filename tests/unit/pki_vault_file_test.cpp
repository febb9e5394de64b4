// The vault file with keys of the test's own: the sealed layout, what the
// reader logs for each kind of bad vault, and rewrites that fail at each
// step, which must leave the old vault byte-identical and no temporary file.
// The failures are injected in a forked child with a seccomp filter that
// makes one system call fail, or with a file-size limit.
#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fault_inject.h"
#include "file_test_util.h"
#include "hooks/pki_vault.h"
#include "hooks/pki_vault_internal.h"
#include "log_capture.h"

namespace {

using Logged = std::vector<std::pair<int, std::string>>;

// Turns captured log lines into (priority, text) pairs, so a whole log compares with EXPECT_EQ
// against a Logged list.
Logged Lines() {
    Logged out;
    for (const auto& l : LogCaptureLines()) out.emplace_back(l.priority, l.text);
    return out;
}

// kPKIVaultContentSize bytes where byte i is seed + 7 * i modulo 256, e.g. seed 3 gives 3, 10, 17,
// ...; different seeds differ in byte 0, so a reread shows which content was written.
std::string Content(unsigned char seed) {
    std::string s(kPKIVaultContentSize, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(seed + 7 * i);
    return s;
}

const unsigned char* U(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

class PKIVaultFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        ASSERT_TRUE(dir_.ok());
        // Fixed key bytes 1, 2, 3, ... and nonce bytes 0xA0 onward make every seal reproducible,
        // so Sealed can rebuild the exact expected file.
        for (size_t i = 0; i < sizeof key_; ++i) key_[i] = static_cast<unsigned char>(i + 1);
        for (size_t i = 0; i < sizeof nonce_; ++i) nonce_[i] = static_cast<unsigned char>(0xA0 + i);
        path_ = dir_ / "Sone.9";
        // Lines logged before this test are cleared so each test checks only its own.
        LogCaptureClear();
    }
    // crypto_secretbox_easy writes the 16-byte tag, then the ciphertext; the tests compare whole
    // files against this buffer of kPKIVaultFileSize bytes, so the nonce is not stored in the
    // file.
    std::string Sealed(const std::string& plain, const unsigned char* key) const {
        std::string out(kPKIVaultFileSize, '\0');
        EXPECT_EQ(crypto_secretbox_easy(reinterpret_cast<unsigned char*>(out.data()), U(plain),
                                        plain.size(), nonce_, key),
                  0);
        return out;
    }
    ScratchDir dir_;
    unsigned char key_[kPKIVaultKeySize];
    unsigned char nonce_[kPKIVaultNonceSize];
    std::string path_;
};

TEST_F(PKIVaultFileTest, SealedVaultIsTagThenCiphertextMode0400) {
    const std::string plain = Content(3);
    ASSERT_TRUE(pki::VaultSealAt(path_.c_str(), U(plain), key_, nonce_));
    // The file must match the test's own seal byte for byte.
    EXPECT_TRUE(ReadFile(path_) == Sealed(plain, key_));
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    // Read-only to the owner and 512 bytes long: the 496 content bytes plus the tag.
    EXPECT_EQ(st.st_mode & 07777, 0400u);
    EXPECT_EQ(st.st_size, 512);

    // Over an existing read-only vault, and back out again.
    const std::string next = Content(9);
    // The second seal goes over a file whose 0400 mode forbids writing, and must still succeed and
    // read back as the new content.
    ASSERT_TRUE(pki::VaultSealAt(path_.c_str(), U(next), key_, nonce_));
    unsigned char out[kPKIVaultContentSize] = {};
    ASSERT_TRUE(pki::VaultOpenAt(path_.c_str(), key_, nonce_, out, true));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), sizeof out), next);
    // Only the vault remains, so the rewrite leaves no temporary file, and nothing is logged on
    // success.
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{"Sone.9"});
    EXPECT_EQ(Lines(), Logged{});
}

TEST_F(PKIVaultFileTest, BadVaultsAndWhatEachReaderLogs) {
    unsigned char other[kPKIVaultKeySize];
    std::memset(other, 0x5A, sizeof other);
    const std::string good = Sealed(Content(1), key_);
    std::string tampered = good;
    // Flipping one bit of a ciphertext byte makes the authentication tag fail.
    tampered[100] ^= 1;
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        Logged loud;   // the legacy load
        Logged quiet;  // the current-key check
    };
    // A loud open logs one line naming the failure, with the errno text where a system call
    // failed; a quiet open logs nothing in any case. Decryption failures log at LOG_ERR, the
    // others at LOG_CRIT.
    const Case kCases[] = {
        {"absent",
         [](const std::string&) {},
         {{LOG_CRIT, "unable to load the Vault (open), No such file or directory"}},
         {}},
        {"511 bytes",
         [&](const std::string& p) { WriteFile(p, good.substr(0, 511)); },
         {{LOG_CRIT, "invalid Vault: st_size"}},
         {}},
        {"513 bytes",
         [&](const std::string& p) { WriteFile(p, good + "x"); },
         {{LOG_CRIT, "invalid Vault: st_size"}},
         {}},
        {"empty",
         [&](const std::string& p) { WriteFile(p, ""); },
         {{LOG_CRIT, "invalid Vault: st_size"}},
         {}},
        {"directory",
         [](const std::string& p) { ::mkdir(p.c_str(), 0700); },
         {{LOG_CRIT, "invalid Vault: !S_ISREG"}},
         {}},
        {"other key",
         [&](const std::string& p) { WriteFile(p, Sealed(Content(1), other)); },
         {{LOG_ERR, "fail to decrypt vault"}},
         {}},
        {"one bit changed",
         [&](const std::string& p) { WriteFile(p, tampered); },
         {{LOG_ERR, "fail to decrypt vault"}},
         {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's file or directory, so "absent" really finds nothing there.
        std::filesystem::remove_all(path_);
        c.make(path_);
        for (const bool loud : {true, false}) {
            SCOPED_TRACE(loud ? "loud" : "quiet");
            LogCaptureClear();
            unsigned char out[kPKIVaultContentSize] = {};
            EXPECT_FALSE(pki::VaultOpenAt(path_.c_str(), key_, nonce_, out, loud));
            EXPECT_EQ(Lines(), loud ? c.loud : c.quiet);
            // A failed open must leave out all zeros, even when decryption was attempted.
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out), sizeof out),
                      std::string(sizeof out, '\0'));
        }
    }
}

TEST(PKIVaultSizes, OtherThan496FailAtOnce) {
    LogCaptureClear();
    unsigned char buf[kPKIVaultContentSize + 1] = {};
    // Only kPKIVaultContentSize is accepted; 512, the file size, is refused like the rest. buf has
    // one spare byte so 497 stays in bounds, and neither these calls nor the null-buffer calls log
    // anything.
    for (size_t size : {size_t{0}, size_t{495}, size_t{497}, size_t{512}}) {
        SCOPED_TRACE(size);
        EXPECT_FALSE(PKIVaultLoadLegacy(buf, size));
        EXPECT_FALSE(PKIVaultFlush(buf, size));
    }
    EXPECT_FALSE(PKIVaultLoadLegacy(nullptr, kPKIVaultContentSize));
    EXPECT_FALSE(PKIVaultFlush(nullptr, kPKIVaultContentSize));
    EXPECT_EQ(Lines(), Logged{});
}

// ---- failing rewrites ---------------------------------------------------------------------------

constexpr int kExitSkip = 250;
// Exit codes that let the parent tell a true or false result, or a skipped setup, from a crash or
// any other exit.
constexpr int kExitTrue = 200;
constexpr int kExitFalse = 201;

// Runs op in a child after prepare. The child hands its log lines back
// through shared memory, as its system calls may be the ones failing.
struct ChildResult {
    // Stays -1 when mmap, fork or waitpid fails or the child does not exit normally.
    int status = -1;
    Logged lines;
};

ChildResult RunInChild(const std::function<bool()>& prepare, const std::function<bool()>& op) {
    constexpr size_t kShared = 8192;
    // An anonymous shared mapping lets the child's writes outlive it and reach the parent, without
    // files or pipes whose system calls could be made to fail.
    void* mem = ::mmap(nullptr, kShared, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) return {};
    char* shared = static_cast<char*>(mem);
    // Zeroed so that the parent's std::string ends where the child's writing ends.
    std::memset(shared, 0, kShared);
    const pid_t pid = ::fork();
    if (pid == 0) {
        LogCaptureClear();
        // prepare installs the failures in the child only, so the test process keeps working
        // system calls; _exit skips atexit handlers and stdio flushing in the child.
        if (!prepare()) ::_exit(kExitSkip);
        const bool r = op();
        // "<priority><text>\n" per line.
        size_t at = 0;
        for (const auto& l : LogCaptureLines()) {
            // Keeps room for the priority character, the newline and a final NUL; a line that does
            // not fit, and every line after it, is dropped.
            if (at + l.text.size() + 3 >= kShared) break;
            // One character per priority, which holds for syslog priorities 0 to 7.
            shared[at++] = static_cast<char>('0' + l.priority);
            std::memcpy(shared + at, l.text.data(), l.text.size());
            at += l.text.size();
            shared[at++] = '\n';
        }
        ::_exit(r ? kExitTrue : kExitFalse);
    }
    ChildResult res;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        res.status = WEXITSTATUS(status);
    // Reads back "<digit><text>\n" records: "2unable to flush...\n" becomes {LOG_CRIT, "unable to
    // flush..."}, LOG_CRIT being 2.
    const std::string text(shared);
    for (size_t pos = 0; pos < text.size();) {
        const size_t end = text.find('\n', pos);
        res.lines.emplace_back(text[pos] - '0', text.substr(pos + 1, end - pos - 1));
        pos = end + 1;
    }
    ::munmap(mem, kShared);
    return res;
}

TEST_F(PKIVaultFileTest, FailedRewriteLeavesTheOldVault) {
    struct Case {
        const char* name;
        std::vector<Fault> faults;
        int err;
        const char* logged;
    };
    // Each case makes every system call variant the rewrite might use for one step fail with err;
    // the log must name that step and the errno text.
    const Case kCases[] = {
        {"temporary file not created",
         {{SYS_openat, O_CREAT}, {SYS_open, O_CREAT}},
         ENOSPC,
         "unable to flush the Vault (open), No space left on device"},
        {"disk full on write",
         {{SYS_write, 0}, {SYS_pwrite64, 0}},
         ENOSPC,
         "unable to flush the Vault (write), No space left on device"},
        {"sync fails",
         {{SYS_fsync, 0}, {SYS_fdatasync, 0}},
         EIO,
         "unable to flush the Vault (fsync), Input/output error"},
        {"close fails",
         {{SYS_close, 0}},
         EIO,
         "unable to flush the Vault (close), Input/output error"},
        {"rename refused",
         {{SYS_rename, 0}, {SYS_renameat, 0}, {SYS_renameat2, 0}},
         EBUSY,
         "unable to flush the Vault (rename), Device or resource busy"},
    };
    const std::string old = Sealed(Content(1), key_);
    const std::string plain = Content(2);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Clears the directory, including any leftover temporary, then restores the old vault as
        // read-only.
        for (const auto& name : dir_.Names()) std::filesystem::remove_all(dir_ / name);
        WriteFile(path_, old);
        ASSERT_EQ(::chmod(path_.c_str(), 0400), 0);
        const ChildResult r =
            RunInChild([&] { return InstallFaults(c.faults, c.err); },
                       [&] { return pki::VaultSealAt(path_.c_str(), U(plain), key_, nonce_); });
        // The whole test is skipped when the child cannot install the filter.
        if (r.status == kExitSkip) GTEST_SKIP() << "seccomp filters are not available";
        EXPECT_EQ(r.status, kExitFalse);
        // Exactly one LOG_CRIT line, the old vault unchanged and no temporary file left.
        EXPECT_EQ(r.lines, (Logged{{LOG_CRIT, c.logged}}));
        EXPECT_TRUE(ReadFile(path_) == old);
        EXPECT_EQ(dir_.Names(), std::vector<std::string>{"Sone.9"});
    }
    // Without a fault the same child path succeeds; so it does on a
    // filesystem that refuses mode changes, as a FAT boot partition does: the
    // new vault is created with its mode.
    for (const bool blNoChmod : {false, true}) {
        SCOPED_TRACE(blNoChmod ? "mode changes refused" : "no fault");
        // With every chmod variant refused with EPERM, the seal must still succeed and the vault
        // still end up 0400.
        const std::vector<Fault> faults =
            blNoChmod ? std::vector<Fault>{{SYS_fchmod, 0}, {SYS_fchmodat, 0}, {SYS_chmod, 0}}
                      : std::vector<Fault>{};
        WriteFile(path_, old);
        const ChildResult r =
            RunInChild([&] { return InstallFaults(faults, EPERM); },
                       [&] { return pki::VaultSealAt(path_.c_str(), U(plain), key_, nonce_); });
        EXPECT_EQ(r.status, kExitTrue);
        EXPECT_TRUE(ReadFile(path_) == Sealed(plain, key_));
        struct stat st {};
        ASSERT_EQ(::stat(path_.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0400u);
        EXPECT_EQ(dir_.Names(), std::vector<std::string>{"Sone.9"});
    }
}

// A file-size limit stops the write part-way, as a filesystem that fills up
// would.
TEST_F(PKIVaultFileTest, WriteCutShortLeavesTheOldVault) {
    const std::string old = Sealed(Content(1), key_);
    WriteFile(path_, old);
    const std::string plain = Content(2);
    const ChildResult r = RunInChild(
        [] {
            // Ignoring SIGXFSZ makes a write past the limit return an error instead of killing the
            // child.
            std::signal(SIGXFSZ, SIG_IGN);
            // 100 bytes is less than the 512-byte vault, so the new file's write stops part-way;
            // the limit is set in the child only.
            const rlimit lim{100, 100};
            return ::setrlimit(RLIMIT_FSIZE, &lim) == 0;
        },
        [&] { return pki::VaultSealAt(path_.c_str(), U(plain), key_, nonce_); });
    EXPECT_EQ(r.status, kExitFalse);
    // The cut-short write is expected to be logged as running out of space.
    EXPECT_EQ(r.lines,
              (Logged{{LOG_CRIT, "unable to flush the Vault (write), No space left on device"}}));
    EXPECT_TRUE(ReadFile(path_) == old);
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{"Sone.9"});
}

}  // namespace
