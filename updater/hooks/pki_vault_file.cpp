// The vault file: the current-key check, the legacy load and the rewrite.
// Its messages carry no module prefix, as the system's other readers of the
// vault log them; those about the file itself are critical.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "file/file.h"
#include "hooks/pki_vault.h"
#include "hooks/pki_vault_internal.h"
#include "raii.h"

static_assert(crypto_secretbox_MACBYTES + kPKIVaultContentSize == kPKIVaultFileSize);

namespace {

constexpr mode_t kVaultMode = 0400;

// Reads up to n bytes; fewer only at the end of the file or on an error.
size_t ReadFull(int fd, unsigned char* buf, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::read(fd, buf + done, n - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

struct Sealed {
    const unsigned char* data;
    size_t n;
};

// One write: the vault is small, and a short write to a regular file means
// the filesystem is full.
bool WriteSealed(int fd, void* ctx) {
    const Sealed& s = *static_cast<const Sealed*>(ctx);
    const ssize_t w = ::write(fd, s.data, s.n);
    if (w == static_cast<ssize_t>(s.n)) return true;
    if (w >= 0) errno = ENOSPC;
    return false;
}

// Writes the sealed vault beside szPath and renames it over szPath. Until the
// rename the old vault is untouched; a failure before it removes the
// temporary file.
bool VaultReplace(const char* szPath, const unsigned char* data, size_t n) {
    // Created with the vault's mode rather than changed to it afterwards: a
    // FAT boot partition refuses such a change.
    VFileReplaceOptions opts;
    opts.createMode = kVaultMode;
    opts.openFlags = O_SYNC;
    Sealed sealed{data, n};
    int step = VFILE_REPLACE_NONE;
    if (VLIBCFileReplaceAtomic(szPath, opts, WriteSealed, &sealed, &step) == 0) return true;
    const int err = errno;
    const char* what = "open";
    switch (step) {
        case VFILE_REPLACE_WRITE:
            what = "write";
            break;
        case VFILE_REPLACE_SYNC:
            what = "fsync";
            break;
        case VFILE_REPLACE_CLOSE:
            what = "close";
            break;
        case VFILE_REPLACE_RENAME:
            what = "rename";
            break;
        case VFILE_REPLACE_DIR_SYNC:
            what = "fsync";
            break;
        default:
            break;
    }
    syslog(LOG_CRIT, "unable to flush the Vault (%s), %s", what, std::strerror(err));
    return false;
}

// The current or the legacy key, then the nonce, each logged when it cannot
// be derived.
bool DeriveKeyAndNonce(bool blLegacy, const pki::Secret& key, const pki::Secret& nonce) {
    if (!key || !(blLegacy ? PKIVaultGetLegacyKey(key.get()) : PKIVaultGetKey(key.get()))) {
        syslog(LOG_ERR, blLegacy ? "fail to get legacy key" : "fail to get key");
        return false;
    }
    if (!nonce || !PKIVaultGetNonce(nonce.get())) {
        syslog(LOG_ERR, "fail to get nonce");
        return false;
    }
    return true;
}

}  // namespace

bool pki::VaultOpenAt(const char* szPath, const unsigned char* key, const unsigned char* nonce,
                      unsigned char* out, bool blReport) {
    if (!szPath || !key || !nonce || !out) return false;
    UniqueFd fd(::open(szPath, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (blReport) syslog(LOG_CRIT, "unable to load the Vault (open), %s", std::strerror(errno));
        return false;
    }
    // A failed close changes nothing of the answer; it is only reported.
    const auto closeVault = [&fd] {
        if (::close(fd.release()) != 0)
            syslog(LOG_CRIT, "unable to load the Vault (close), %s", std::strerror(errno));
    };
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        closeVault();
        return false;
    }
    bool ok = false;
    if (!S_ISREG(st.st_mode)) {
        if (blReport) syslog(LOG_CRIT, "invalid Vault: !S_ISREG");
    } else if (st.st_size != static_cast<off_t>(kPKIVaultFileSize)) {
        if (blReport) syslog(LOG_CRIT, "invalid Vault: st_size");
    } else {
        unsigned char sealed[kPKIVaultFileSize] = {};
        if (ReadFull(fd.get(), sealed, sizeof sealed) != sizeof sealed) {
            syslog(LOG_ERR, "unable to read the Vault");
        } else if (crypto_secretbox_open_easy(out, sealed, sizeof sealed, nonce, key) != 0) {
            if (blReport) syslog(LOG_ERR, "fail to decrypt vault");
        } else {
            ok = true;
        }
    }
    closeVault();
    return ok;
}

bool pki::VaultSealAt(const char* szPath, const unsigned char* plain, const unsigned char* key,
                      const unsigned char* nonce) {
    if (!szPath || !plain || !key || !nonce) return false;
    unsigned char sealed[kPKIVaultFileSize] = {};
    if (crypto_secretbox_easy(sealed, plain, kPKIVaultContentSize, nonce, key) != 0) {
        syslog(LOG_CRIT, "unable to flush the Vault (encrypt)");
        return false;
    }
    return VaultReplace(szPath, sealed, sizeof sealed);
}

bool PKIVaultIsCurrent() {
    pki::Secret key(kPKIVaultKeySize);
    pki::Secret nonce(kPKIVaultNonceSize);
    if (!DeriveKeyAndNonce(false, key, nonce)) return false;
    pki::Secret plain(kPKIVaultContentSize);
    return plain && pki::VaultOpenAt(kPKIVaultPath, key.get(), nonce.get(), plain.get(), false);
}

bool PKIVaultLoadLegacy(unsigned char* buf, size_t size) {
    if (!buf || size != kPKIVaultContentSize) return false;
    pki::Secret key(kPKIVaultKeySize);
    pki::Secret nonce(kPKIVaultNonceSize);
    if (!DeriveKeyAndNonce(true, key, nonce)) return false;
    return pki::VaultOpenAt(kPKIVaultPath, key.get(), nonce.get(), buf, true);
}

bool PKIVaultFlush(const unsigned char* buf, size_t size) {
    if (!buf || size != kPKIVaultContentSize) return false;
    pki::Secret key(kPKIVaultKeySize);
    pki::Secret nonce(kPKIVaultNonceSize);
    if (!DeriveKeyAndNonce(false, key, nonce)) return false;
    return pki::VaultSealAt(kPKIVaultPath, buf, key.get(), nonce.get());
}
