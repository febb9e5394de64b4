// Inside the key vault: guarded memory and the pieces that take their files
// and keys as arguments, so that tests can give them their own.
#pragma once

#include <sodium.h>

#include <cstddef>

#include "conf/conf.h"

namespace pki {

inline constexpr char kNetifNumPath[] = "/proc/sys/kernel/vesk_internal_netif_num";
inline constexpr char kMacAddressesPath[] = "/proc/sys/kernel/vesk_mac_addresses";
inline constexpr char kCpuinfoPath[] = "/proc/cpuinfo";
inline constexpr auto& kDefaultsConfPath = kVESKDefaultsConfPath;
// At most 35 characters of serial number are used.
inline constexpr size_t kSerialBufSize = 36;
inline constexpr unsigned kNetifMax = 65535;

// Guarded memory for keys, nonces and vault content: guard pages around it,
// never swapped, and wiped by sodium_free on every way out of the scope.
class Secret {
public:
    explicit Secret(size_t n)
        : n_(n), p_(sodium_init() >= 0 ? static_cast<unsigned char*>(sodium_malloc(n)) : nullptr) {}
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() {
        if (p_) sodium_free(p_);
    }
    unsigned char* get() const { return p_; }
    size_t size() const { return n_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    size_t n_;
    unsigned char* p_;
};

// Wipes a plain buffer at scope exit: the stack copies of key inputs.
class Wipe {
public:
    Wipe(void* p, size_t n) : p_(p), n_(n) {}
    Wipe(const Wipe&) = delete;
    Wipe& operator=(const Wipe&) = delete;
    ~Wipe() { sodium_memzero(p_, n_); }

private:
    void* p_;
    size_t n_;
};

// The digests' output lengths: 16 to 64 bytes.
[[nodiscard]] bool DigestLenOk(size_t len);

// PKIVaultMacDigest and PKIVaultCpuinfoDigest on files of the caller's.
[[nodiscard]] bool MacDigestAt(const char* szNumPath, const char* szMacPath, unsigned char* out,
                               size_t len);
[[nodiscard]] bool CpuinfoDigestAt(const char* szPath, unsigned char* out, size_t len);

// Opens the vault at szPath with key and nonce into out (496 bytes). With
// blReport every failure is logged (the legacy load); without it only a
// short read and a failed close are (the current-key check).
[[nodiscard]] bool VaultOpenAt(const char* szPath, const unsigned char* key,
                               const unsigned char* nonce, unsigned char* out, bool blReport);
// Seals the 496 bytes of plain with key and nonce and replaces the vault at
// szPath with the result, as PKIVaultFlush does.
[[nodiscard]] bool VaultSealAt(const char* szPath, const unsigned char* plain,
                               const unsigned char* key, const unsigned char* nonce);

}  // namespace pki
