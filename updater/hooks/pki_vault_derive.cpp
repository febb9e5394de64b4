// Key, nonce and digests of the key vault, derived from the hardware
// identity. Every value is an unkeyed BLAKE2b hash of its inputs fed in a
// fixed order; none is logged, and the failing component fails the whole
// derivation (the callers say which derivation failed).
#include <cpuid.h>
#include <sodium.h>
#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>

#include "hooks/pki_vault.h"
#include "hooks/pki_vault_internal.h"
#include "raii.h"
#include "vlibc.h"

static_assert(crypto_secretbox_KEYBYTES == kPKIVaultKeySize);
static_assert(crypto_secretbox_NONCEBYTES == kPKIVaultNonceSize);

namespace {

// One BLAKE2b state, wiped whatever way the scope is left: it holds what has
// been hashed so far.
class Hash {
public:
    Hash(unsigned char* out, size_t len) : out_(out), len_(len) {
        ok_ = out && pki::DigestLenOk(len) && crypto_generichash_init(&st_, nullptr, 0, len) == 0;
    }
    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;
    ~Hash() { sodium_memzero(&st_, sizeof st_); }
    void Add(const void* p, size_t n) {
        if (ok_ && n > 0)
            ok_ = crypto_generichash_update(&st_, static_cast<const unsigned char*>(p), n) == 0;
    }
    [[nodiscard]] bool Finish() { return ok_ && crypto_generichash_final(&st_, out_, len_) == 0; }
    bool ok() const { return ok_; }

private:
    crypto_generichash_state st_{};
    unsigned char* out_;
    size_t len_;
    bool ok_ = false;
};

// The serial number the vault is bound to, into a 36-byte buffer.
bool SerialGet(char* szSerial) {
    char szXa[255] = {};
    // Only the exact "yes" counts: "Yes" is a device without the feature.
    if (VLIBCFileGetKeyValue(pki::kDefaultsConfPath, "support_xa", szXa, sizeof szXa, 0) > 0 &&
        std::strcmp(szXa, "yes") == 0) {
        // The cluster's serial while HA runs; none at all on a dual-head
        // model; else the device's own.
        return VESKBoxInfoGetSerialNumber(szSerial, static_cast<int>(pki::kSerialBufSize)) == 0;
    }
    return VESKBoxInfoGetHwSerialNumber(szSerial, static_cast<int>(pki::kSerialBufSize)) == 0;
}

// A line of the MAC list: 12 hexadecimal digits and the line end.
constexpr ssize_t kMacLineLen = 13;
constexpr size_t kMacLen = 6;

using KeyPart = bool (*)(unsigned char*, size_t);

// key = BLAKE2b-256(serial digest, MAC digest, third digest), 16 bytes each.
bool ComposeKey(unsigned char* key, KeyPart third) {
    pki::Secret parts(3 * kPKIVaultDigestSize);
    if (!key || !parts) return false;
    unsigned char* p = parts.get();
    if (!PKIVaultSerialDigest(p, kPKIVaultDigestSize) ||
        !PKIVaultMacDigest(p + kPKIVaultDigestSize, kPKIVaultDigestSize) ||
        !third(p + 2 * kPKIVaultDigestSize, kPKIVaultDigestSize))
        return false;
    Hash h(key, kPKIVaultKeySize);
    h.Add(p, parts.size());
    return h.Finish();
}

}  // namespace

bool pki::DigestLenOk(size_t len) {
    return len >= crypto_generichash_BYTES_MIN && len <= crypto_generichash_BYTES_MAX;
}

bool PKIVaultSerialDigest(unsigned char* out, size_t len) {
    char szSerial[pki::kSerialBufSize] = {};
    pki::Wipe wipe(szSerial, sizeof szSerial);
    Hash h(out, len);
    if (!h.ok() || !SerialGet(szSerial)) return false;
    h.Add(szSerial, std::strlen(szSerial));
    return h.Finish();
}

bool PKIVaultGetNonce(unsigned char* nonce) {
    // Its own output length, so the nonce is not a prefix of the digest.
    return PKIVaultSerialDigest(nonce, kPKIVaultNonceSize);
}

bool pki::MacDigestAt(const char* szNumPath, const char* szMacPath, unsigned char* out,
                      size_t len) {
    Hash h(out, len);
    if (!h.ok() || !szNumPath || !szMacPath) return false;

    unsigned uCount = 0;
    {
        UniqueFile f(::fopen(szNumPath, "re"));
        // Unreadable counts as no interface at all.
        if (!f || std::fscanf(f.get(), "%u", &uCount) != 1) uCount = 0;
    }
    if (uCount < 1 || uCount > kNetifMax) return false;

    UniqueFile f(::fopen(szMacPath, "re"));
    if (!f) return false;
    pki::Secret macs(static_cast<size_t>(uCount) * kMacLen);
    if (!macs) return false;
    char* line = nullptr;
    size_t cap = 0;
    ScopeExit freeLine([&] {
        if (line) sodium_memzero(line, cap);
        std::free(line);
    });
    for (unsigned i = 0; i < uCount; ++i) {
        const ssize_t got = ::getline(&line, &cap, f.get());
        if (got != kMacLineLen || line[kMacLineLen - 1] != '\n') return false;
        unsigned b[kMacLen] = {};
        pki::Wipe wipe(b, sizeof b);
        if (std::sscanf(line, "%02x%02x%02x%02x%02x%02x", &b[0], &b[1], &b[2], &b[3], &b[4],
                        &b[5]) != static_cast<int>(kMacLen))
            return false;
        for (size_t k = 0; k < kMacLen; ++k)
            macs.get()[i * kMacLen + k] = static_cast<unsigned char>(b[k]);
    }
    h.Add(macs.get(), macs.size());
    return h.Finish();
}

bool PKIVaultMacDigest(unsigned char* out, size_t len) {
    return pki::MacDigestAt(pki::kNetifNumPath, pki::kMacAddressesPath, out, len);
}

bool PKIVaultCpuDigest(unsigned char* out, size_t len) {
    Hash h(out, len);
    if (!h.ok()) return false;
    unsigned r[4] = {};
    if (!__get_cpuid(1, &r[0], &r[1], &r[2], &r[3])) return false;
    const uint32_t sig = r[0];
    const unsigned char sigLE[4] = {
        static_cast<unsigned char>(sig), static_cast<unsigned char>(sig >> 8),
        static_cast<unsigned char>(sig >> 16), static_cast<unsigned char>(sig >> 24)};
    // Leaves 0x80000002..4 give 16 bytes each, in register order EAX..EDX.
    char brand[48] = {};
    for (unsigned i = 0; i < 3; ++i) {
        if (!__get_cpuid(0x80000002u + i, &r[0], &r[1], &r[2], &r[3])) return false;
        std::memcpy(brand + 16 * i, r, sizeof r);
    }
    h.Add(sigLE, sizeof sigLE);
    h.Add(brand, ::strnlen(brand, sizeof brand));
    return h.Finish();
}

bool pki::CpuinfoDigestAt(const char* szPath, unsigned char* out, size_t len) {
    Hash h(out, len);
    if (!h.ok() || !szPath) return false;
    UniqueFile f(::fopen(szPath, "re"));
    if (!f) return false;
    LineBuf buf;
    ssize_t got;
    while ((got = buf.Read(f.get())) > 0) {
        char* const line = buf.p;
        // The clock lines change while the system runs; everything else
        // must read as it did when the vault was written.
        if (std::strstr(line, "cpu MHz\t\t:") || std::strstr(line, "bogomips\t:")) continue;
        h.Add(line, static_cast<size_t>(got));
    }
    if (std::ferror(f.get())) return false;
    return h.Finish();
}

bool PKIVaultCpuinfoDigest(unsigned char* out, size_t len) {
    return pki::CpuinfoDigestAt(pki::kCpuinfoPath, out, len);
}

bool PKIVaultGetKey(unsigned char* key) { return ComposeKey(key, PKIVaultCpuDigest); }

bool PKIVaultGetLegacyKey(unsigned char* key) { return ComposeKey(key, PKIVaultCpuinfoDigest); }
