// The HA configuration values, served through the "/tmp/.ha.conf" cache.
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "file/file.h"
#include "file/fixed_file.h"
#include "ha/ha_internal.h"
#include "list/list.h"
#include "raii.h"
#include "string/string.h"

static constexpr const char kHATag[] = "conf";

namespace {

constexpr const char* kConfKeys[] = {
    "drbd_if",
    "drbd_if_origin",
    "drbd_ip0",
    "drbd_ip1",
    "drbd_netmask",
    "drbd_bond_mode_origin",
    "drbd_mtu_origin",
    "host0",
    "host1",
    "ip0",
    "ip1",
    "ping_serv_ip",
    "corosync_key",
    "ha_sn",
    "ha_sn_custom",
    "ha_model",
    "ha_unique",
    "ha_hostname",
    "ha_if_main",
    "ha_gateway",
    "begin_time",
    "is_hybrid",
    "model_group",
    "model0",
    "model1",
    "maxdisks0",
    "maxdisks1",
    "sn0",
    "sn1",
    "lan_num",
    "ha_if",
    "ha_ip",
    "ha_netmask",
    "ha_if_enabled",
    "ha_bond_if",
    "ha_bond_ip",
    "ha_bond_netmask",
    "ha_bond_if_enabled",
    "ha_mac_",
    "mac0_",
    "mac1_",
};
constexpr int kConfTypeCount = sizeof(kConfKeys) / sizeof(kConfKeys[0]);
static_assert(kConfTypeCount == HA_CONF_MAC1_ + 1);

// Owner of the library's hash; the operations that grow it may replace the
// block, so it hands out the address of the pointer.
struct HashOwner {
    SzHash* p = nullptr;
    ~HashOwner() { VLIBCSzHashFree(p); }
};

// Looks key up in a key/value file with "=" as separator. 1 with the value in
// value (kConfValueSize bytes), 0 when it is not there or does not fit.
int LookUp(const char* path, const char* key, char* value) {
    HashOwner hash{VLIBCSzHashAlloc(0)};
    if (!hash.p) return 0;

    // The whole file is read, so of two lines with the key the last one wins.
    if (VLIBCFileGetKeys(path, nullptr, &hash.p, "=") < 0) return 0;
    const char* found = VLIBCSzHashGetValue(hash.p, key);
    if (!found) {
        HA_ERR("Failed to get value from hash");
        return 0;
    }
    if (std::strlen(found) >= ha::kConfValueSize) {
        HA_ERR("%s", std::strerror(ENOBUFS));
        return 0;
    }
    std::snprintf(value, ha::kConfValueSize, "%s", found);
    return 1;
}

// Host-relative aliases of the HA library would be resolved here; the
// queries only use the real types, which map to themselves.
int MapConfType(int type) { return type < 0 ? -1 : type; }

}  // namespace

int ha::ConfKeyName(int type, int idx, char* key, size_t cb) {
    if (!key || cb == 0 || type < 0 || type >= kConfTypeCount) return -1;
    bool fit;
    if (type >= HA_CONF_HA_IF) {
        if (idx > kConfMaxIfIndex) return -1;
        fit = VLIBCFormatFit(key, cb, "%s%d", kConfKeys[type], idx);
    } else {
        fit = VLIBCFormatFit(key, cb, "%s", kConfKeys[type]);
    }
    return fit ? 0 : -1;
}

int ha::ConfGetAt(const char* confPath, const char* cachePath, int type, int idx, char* buf,
                  int size) {
    if (!buf || size <= 0) {
        HA_ERR("%s", std::strerror(EINVAL));
        return -1;
    }
    const int real = MapConfType(type);
    if (real < 0) {
        HA_ERR("Failed to map conf type %d to real conf type", type);
        return -1;
    }
    char key[kConfKeySize];
    if (ConfKeyName(real, idx, key, sizeof(key)) != 0) {
        HA_ERR("Failed to get the key of conf type %d, idx %d", type, idx);
        return -1;
    }

    char value[kConfValueSize];
    const bool cached = ConfTypeCached(real);
    // The cache sits in /tmp: only a file of ours is read or rewritten.
    // A missing cache is made by the writer below (by a rename, never
    // through a link); anything not ours there is replaced first.
    bool present = false, usable = false;
    if (cached) {
        UniqueFd fd(VLIBCFixedFileOpen(cachePath, O_RDONLY));
        present = static_cast<bool>(fd);
        usable = present || errno == ENOENT || VLIBCFixedFileEnsure(cachePath, 0644) == 0;
    }
    bool found = present && LookUp(cachePath, key, value);
    if (!found) {
        if (!LookUp(confPath, key, value)) return -1;
        // Quoted, so that a value with blanks or quotes at its ends reads back
        // unchanged: reading trims once and removes one pair of quotes.
        if (usable && VLIBCFileSetKeyValue(cachePath, key, value, "%s=\"%s\"\n") != 1) {
            HA_ERR("Failed to set key");
        }
    }
    std::snprintf(buf, static_cast<size_t>(size), "%s", value);
    return 0;
}

int ha_conf_get(int type, int idx, char* buf, int size) {
    return ha::ConfGetAt(ha::kHAConf, ha::kHAConfCache, type, idx, buf, size);
}
