// Drives the key vault step by step inside a simulated device, for the
// simulator tests. Each argument is one step; each step prints one line
// "<step> <result>" and the probe goes on whatever the result. Derived
// values are printed only by the steps that ask for them.
//
//   hook                     UpdateVeskPKIVaultKey: its result
//   open  close  current     PKIVaultOpen / PKIVaultClose / PKIVaultIsCurrent: "1" or "0"
//   serial nonce mac cpu cpuinfo key legacykey
//                            the derived value in hex, or "fail"
//   seal=KIND                the test content sealed with the KIND key ("legacy" or
//                            "current") and the device's nonce: 512 bytes in hex
//   plain=KIND[,PATH]        the vault at PATH (default the boot partition's)
//                            opened with the KIND key: the content in hex, or "fail"
//   stat=PATH                "mode=<octal> size=<n> ino=<n>", or "missing"
//   ls=DIR                   the sorted names in DIR, comma-separated ("-" when empty)
//   semval                   the boot semaphore's value, "none" without a set
//   mounted=DIR              "<device> <fstype>" of the top mount on DIR, or "none"
//   devmount=DEV,DIR         VESKBootDevMount without the lock: a stale mount
//   flagpipe                 replaces the install-flag file with a pipe that
//                            keeps every byte written to it
//   flagwrites               the bytes written to the pipe since the last look
//   clock                    CLOCK_MONOTONIC in microseconds
//
// The test content is 496 bytes, byte i = (37 * i + 11) mod 256.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "hooks/pki_vault.h"
#include "hooks/pki_vault_internal.h"
#include "probe_util.h"
#include "vlibc.h"

namespace {

int g_flagPipe = -1;

std::string Hex(const unsigned char* p, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 0xf];
    }
    return s;
}

std::string Derived(bool (*fn)(unsigned char*, size_t), size_t len) {
    pki::Secret out(len);
    return out && fn(out.get(), len) ? Hex(out.get(), len) : "fail";
}

std::string Derived(bool (*fn)(unsigned char*), size_t len) {
    pki::Secret out(len);
    return out && fn(out.get()) ? Hex(out.get(), len) : "fail";
}

bool KeyOf(const std::string& kind, unsigned char* key) {
    if (kind == "legacy") return PKIVaultGetLegacyKey(key);
    if (kind == "current") return PKIVaultGetKey(key);
    return false;
}

std::string Seal(const std::string& kind) {
    pki::Secret key(kPKIVaultKeySize);
    pki::Secret nonce(kPKIVaultNonceSize);
    if (!key || !nonce || !KeyOf(kind, key.get()) || !PKIVaultGetNonce(nonce.get())) return "fail";
    unsigned char plain[kPKIVaultContentSize];
    for (size_t i = 0; i < sizeof plain; ++i) plain[i] = static_cast<unsigned char>(37 * i + 11);
    unsigned char sealed[kPKIVaultFileSize];
    if (crypto_secretbox_easy(sealed, plain, sizeof plain, nonce.get(), key.get()) != 0)
        return "fail";
    return Hex(sealed, sizeof sealed);
}

std::string Plain(const std::string& kind, const std::string& path) {
    pki::Secret key(kPKIVaultKeySize);
    pki::Secret nonce(kPKIVaultNonceSize);
    pki::Secret plain(kPKIVaultContentSize);
    if (!key || !nonce || !plain || !KeyOf(kind, key.get()) || !PKIVaultGetNonce(nonce.get()))
        return "fail";
    if (!pki::VaultOpenAt(path.c_str(), key.get(), nonce.get(), plain.get(), false)) return "fail";
    return Hex(plain.get(), plain.size());
}

std::string Stat(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return "missing";
    char buf[96];
    std::snprintf(buf, sizeof buf, "mode=%04o size=%lld ino=%llu", st.st_mode & 07777,
                  static_cast<long long>(st.st_size), static_cast<unsigned long long>(st.st_ino));
    return buf;
}

std::string SemVal() {
    const int id = semget(kBootSemKey, 1, 0);
    if (id < 0) return "none";
    return std::to_string(semctl(id, 0, GETVAL));
}

// The kernel's file only keeps the last byte written; a pipe keeps them all,
// so a second release shows as a second "0".
std::string FlagPipe() {
    (void)unlink(kBootInstallFlagPath);
    if (mkfifo(kBootInstallFlagPath, 0600) != 0) return "error";
    g_flagPipe = open(kBootInstallFlagPath, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    return g_flagPipe >= 0 ? "ok" : "error";
}

std::string FlagWrites() {
    if (g_flagPipe < 0) return "error";
    std::string s;
    char buf[256];
    ssize_t n;
    while ((n = read(g_flagPipe, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s.empty() ? "-" : s;
}

std::string Step(const std::string& step) {
    const size_t eq = step.find('=');
    const std::string op = step.substr(0, eq);
    const std::string arg = eq == std::string::npos ? "" : step.substr(eq + 1);
    const size_t comma = arg.find(',');
    const std::string a0 = arg.substr(0, comma);
    const std::string a1 = comma == std::string::npos ? "" : arg.substr(comma + 1);

    if (op == "hook") return std::to_string(UpdateVeskPKIVaultKey());
    if (op == "open") return PKIVaultOpen() ? "1" : "0";
    if (op == "close") return PKIVaultClose() ? "1" : "0";
    if (op == "current") return PKIVaultIsCurrent() ? "1" : "0";
    if (op == "serial") return Derived(PKIVaultSerialDigest, kPKIVaultDigestSize);
    if (op == "nonce") return Derived(PKIVaultGetNonce, kPKIVaultNonceSize);
    if (op == "mac") return Derived(PKIVaultMacDigest, kPKIVaultDigestSize);
    if (op == "cpu") return Derived(PKIVaultCpuDigest, kPKIVaultDigestSize);
    if (op == "cpuinfo") return Derived(PKIVaultCpuinfoDigest, kPKIVaultDigestSize);
    if (op == "key") return Derived(PKIVaultGetKey, kPKIVaultKeySize);
    if (op == "legacykey") return Derived(PKIVaultGetLegacyKey, kPKIVaultKeySize);
    if (op == "seal") return Seal(arg);
    if (op == "plain") return Plain(a0, a1.empty() ? kPKIVaultPath : a1);
    if (op == "stat") return Stat(arg);
    if (op == "ls") return Ls(arg);
    if (op == "semval") return SemVal();
    if (op == "mounted") return Mounted(arg);
    if (op == "devmount") return std::to_string(VESKBootDevMount(a0.c_str(), a1.c_str()));
    if (op == "flagpipe") return FlagPipe();
    if (op == "flagwrites") return FlagWrites();
    if (op == "clock") {
        struct timespec ts {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return std::to_string(ts.tv_sec * 1000000LL + ts.tv_nsec / 1000);
    }
    return "unknown-step";
}

}  // namespace

int main(int argc, char** argv) {
    // The vault's messages go to the device's log under this name.
    openlog("vault_probe", 0, LOG_USER);
    if (sodium_init() < 0) return 1;
    for (int i = 1; i < argc; ++i) {
        std::printf("%s %s\n", argv[i], Step(argv[i]).c_str());
        std::fflush(stdout);
    }
    return 0;
}
