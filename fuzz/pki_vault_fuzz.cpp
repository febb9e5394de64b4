// The key vault: the MAC and cpuinfo digests over files the input writes
// (any count, any lines), and the vault itself: what is sealed opens to the
// same content with the same key and nonce, opens with no other key, and a
// vault file of any other bytes is refused without harm.
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "hooks/pki_vault.h"
#include "hooks/pki_vault_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = sodium_init() >= 0;
    FUZZ_CHECK(ready);
    fuzz::Input in(data, size);
    const uint8_t mode = in.Byte();
    const size_t len = 8 + in.Byte() % 64;  // below, inside and above 16..64
    unsigned char out[80];

    const std::string num = fuzz::Path("netif_num");
    const std::string macs = fuzz::Path("mac_addresses");
    const std::string cpu = fuzz::Path("cpuinfo");
    if (mode % 3 == 0) {
        fuzz::Write(num, in.Text('\n'));
        fuzz::Write(macs, in.Rest());
        const bool ok = pki::MacDigestAt(num.c_str(), macs.c_str(), out, len);
        if (!pki::DigestLenOk(len)) FUZZ_CHECK(!ok);
        return 0;
    }
    if (mode % 3 == 1) {
        fuzz::Write(cpu, in.Rest());
        unsigned char again[80];
        const bool ok = pki::CpuinfoDigestAt(cpu.c_str(), out, len);
        if (!pki::DigestLenOk(len)) FUZZ_CHECK(!ok);
        if (ok) {
            FUZZ_CHECK(pki::CpuinfoDigestAt(cpu.c_str(), again, len));
            FUZZ_CHECK(std::memcmp(out, again, len) == 0);
        }
        return 0;
    }

    unsigned char key[kPKIVaultKeySize] = {};
    unsigned char nonce[kPKIVaultNonceSize] = {};
    for (auto& b : key) b = in.Byte();
    for (auto& b : nonce) b = in.Byte();
    const std::string vault = fuzz::Path("Sone.9");
    unsigned char plain[kPKIVaultContentSize] = {};
    unsigned char opened[kPKIVaultContentSize];
    if (mode & 0x10) {
        // Any file in the vault's place.
        std::remove(vault.c_str());
        fuzz::Write(vault, in.Rest());
        (void)pki::VaultOpenAt(vault.c_str(), key, nonce, opened, mode & 0x20);
        return 0;
    }
    const std::string rest = in.Rest();
    std::memcpy(plain, rest.data(), std::min(rest.size(), sizeof plain));
    std::remove(vault.c_str());
    FUZZ_CHECK(pki::VaultSealAt(vault.c_str(), plain, key, nonce));
    struct stat st {};
    FUZZ_CHECK(::stat(vault.c_str(), &st) == 0 &&
               st.st_size == static_cast<off_t>(kPKIVaultFileSize));
    FUZZ_CHECK(pki::VaultOpenAt(vault.c_str(), key, nonce, opened, false));
    FUZZ_CHECK(std::memcmp(plain, opened, sizeof plain) == 0);
    key[mode % sizeof key] ^= 1;
    FUZZ_CHECK(!pki::VaultOpenAt(vault.c_str(), key, nonce, opened, false));
    return 0;
}
