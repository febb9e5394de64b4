// The PKI key vault: a small encrypted key store in the file "Sone.9" at the
// root of the boot partition. Its key and nonce are never stored: they are
// derived from the hardware identity (serial number, MAC addresses of the
// internal interfaces, processor), so the vault opens only on the device
// that wrote it. Older systems took the processor from the text of
// "/proc/cpuinfo" (the legacy key); newer ones take it from CPUID (the
// current key). The pre-hook moves a legacy vault to the current key.
//
// Every derived value stays in memory only, in libsodium's guarded memory or
// wiped as soon as it is used; nothing derived is logged or written except
// the sealed vault.
#pragma once

#include <cstddef>

#include "hooks/updater_hook.h"

inline constexpr char kPKIVaultPath[] = "/tmp/bootmnt/Sone.9";
// The vault content is opaque here: decrypted with one key, encrypted with
// the other, never interpreted.
inline constexpr size_t kPKIVaultContentSize = 496;
// Poly1305 tag (16 bytes) followed by the XSalsa20 ciphertext of the content.
inline constexpr size_t kPKIVaultFileSize = 512;
inline constexpr size_t kPKIVaultKeySize = 32;
inline constexpr size_t kPKIVaultNonceSize = 24;
inline constexpr size_t kPKIVaultDigestSize = 16;

// UpdateVeskPKIVaultKey (declared with the hook actions): the pre-hook. Mounts
// the boot partition, leaves a vault that opens with the current key alone,
// re-seals one that opens with the legacy key and then deletes the package
// copies of the PKI client library, and unmounts. 0 on success or nothing to
// do, -1 on failure (logged).

// Mounts the boot partition at "/tmp/bootmnt" under the boot lock: up to 5
// attempts, a stale mount cleared between them. true when mounted.
[[nodiscard]] bool PKIVaultOpen();
// Unmounts it and releases the boot lock: up to 5 attempts. true on success.
bool PKIVaultClose();

// true when the vault exists, is a regular file of 512 bytes and opens with
// the current key. Logs only a failed derivation, a short read and a failed
// close.
[[nodiscard]] bool PKIVaultIsCurrent();
// Opens the vault with the legacy key into buf (size must be 496). true on
// success; every failure is logged.
[[nodiscard]] bool PKIVaultLoadLegacy(unsigned char* buf, size_t size);
// Seals buf (size must be 496) with the current key and replaces the vault
// with it: the new vault is written to a temporary file beside it (0400,
// synced) and renamed over it, then the directory is synced. On failure the
// old vault is untouched and no temporary file is left. true on success.
[[nodiscard]] bool PKIVaultFlush(const unsigned char* buf, size_t size);

// The current key: BLAKE2b-256 of the serial, MAC and CPU digests.
[[nodiscard]] bool PKIVaultGetKey(unsigned char* key);
// The legacy key: BLAKE2b-256 of the serial, MAC and cpuinfo digests.
[[nodiscard]] bool PKIVaultGetLegacyKey(unsigned char* key);
// The nonce: BLAKE2b of the serial number with output length 24.
[[nodiscard]] bool PKIVaultGetNonce(unsigned char* nonce);

// The digests: unkeyed BLAKE2b with an output length from 16 to 64 bytes
// (any other length fails). true on success.
//
// The serial number the device answers to: with "support_xa" exactly "yes",
// the cluster's while HA runs and none on a dual-head model; else the
// device's own.
[[nodiscard]] bool PKIVaultSerialDigest(unsigned char* out, size_t len);
// The first n MAC addresses of "vesk_mac_addresses", 6 bytes each, where n is
// "vesk_internal_netif_num" (1..65535).
[[nodiscard]] bool PKIVaultMacDigest(unsigned char* out, size_t len);
// The processor signature (CPUID leaf 1, EAX, little-endian) and brand string.
[[nodiscard]] bool PKIVaultCpuDigest(unsigned char* out, size_t len);
// Every line of "/proc/cpuinfo" except the clock and bogomips lines.
[[nodiscard]] bool PKIVaultCpuinfoDigest(unsigned char* out, size_t len);
