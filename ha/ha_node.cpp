// Node and cluster states from the node-status file of the cluster engine.
#include <sys/types.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "ha/ha_internal.h"
#include "raii.h"

static constexpr const char kHATag[] = "node";

namespace {

// Pairs a status word with the flag bit it sets.
struct StatusWord {
    std::string_view word;
    int flag;
};
constexpr StatusWord kStatusWords[] = {
    {"UNCLEAN", HA_NODE_UNCLEAN}, {"ONLINE", HA_NODE_ONLINE}, {"OFFLINE", HA_NODE_OFFLINE},
    {"STANDBY", HA_NODE_STANDBY}, {"ONFAIL", HA_NODE_ONFAIL}, {"PENDING", HA_NODE_PENDING},
};

}  // namespace

// Matches each word as a substring anywhere in text, so ": ONLINE STANDBY" gives ONLINE|STANDBY; a
// repeated word adds nothing and empty text gives 0.
int ha::NodeStatusFlagsOf(std::string_view text) {
    int flags = 0;
    for (const auto& w : kStatusWords) {
        if (text.find(w.word) != std::string_view::npos) flags |= w.flag;
    }
    return flags;
}

// Each line is "name:status"; the name must equal the whole text before the first colon, and lines
// without a colon are skipped. Returns 0 for a null argument or when no line names the node.
int ha::NodeStatusReadStream(FILE* fp, const char* name) {
    if (!fp || !name) return 0;
    const std::string_view want(name);
    int flags = 0;
    LineBuf line;
    ssize_t n;
    while ((n = line.Read(fp)) >= 0) {
        const std::string_view text(line.p, static_cast<size_t>(n));
        const size_t colon = text.find(':');
        if (colon == std::string_view::npos) continue;
        // A later line for the node replaces what an earlier one said.
        if (text.substr(0, colon) == want) flags = NodeStatusFlagsOf(text.substr(colon + 1));
    }
    return flags;
}

// ONFAIL is checked first and OFFLINE before ONLINE, so OFFLINE|ONLINE gives OFFLINE_OTHER.
// OFFLINE|STANDBY also gives OFFLINE_OTHER and ONLINE|STANDBY gives ONLINE_OTHER. Flags with
// neither ONLINE nor OFFLINE, such as 0 or PENDING alone, give UNKNOWN.
int ha::NodeStateOfFlags(int flags) {
    if (flags & HA_NODE_ONFAIL) return HA_NODE_STATE_ONFAIL;
    if (flags == HA_NODE_OFFLINE || flags == (HA_NODE_OFFLINE | HA_NODE_UNCLEAN)) {
        return HA_NODE_STATE_OFFLINE;
    }
    if (flags & HA_NODE_OFFLINE) return HA_NODE_STATE_OFFLINE_OTHER;
    if (flags & HA_NODE_ONLINE) {
        return flags == HA_NODE_ONLINE ? HA_NODE_STATE_ONLINE : HA_NODE_STATE_ONLINE_OTHER;
    }
    return HA_NODE_STATE_UNKNOWN;
}

// The order of the tests decides ties: e=NOT_RUNNING with f=ONFAIL gives NOT_RUNNING, not FAILED.
// ONLINE with NO_NODE, either way round, gives SINGLE.
int ha::ClusterStateOf(int e, int f) {
    if (e == HA_NODE_STATE_NOT_RUNNING || f == HA_NODE_STATE_NOT_RUNNING) {
        return HA_CLUSTER_STATE_NOT_RUNNING;
    }
    if (e == HA_NODE_STATE_ONLINE && f == HA_NODE_STATE_ONLINE) return HA_CLUSTER_STATE_HEALTHY;
    if (e == HA_NODE_STATE_ONFAIL || f == HA_NODE_STATE_ONFAIL) return HA_CLUSTER_STATE_FAILED;
    if ((e == HA_NODE_STATE_NO_NODE && f == HA_NODE_STATE_ONLINE) ||
        (e == HA_NODE_STATE_ONLINE && f == HA_NODE_STATE_NO_NODE)) {
        return HA_CLUSTER_STATE_SINGLE;
    }
    return HA_CLUSTER_STATE_OTHER;
}

// Returns 1 for HEALTHY or OTHER, 0 for SINGLE, and -1 for NOT_RUNNING, FAILED or any other value.
int ha::PassiveServerOf(int clusterState) {
    switch (clusterState) {
        case HA_CLUSTER_STATE_HEALTHY:
        case HA_CLUSTER_STATE_OTHER:
            return 1;
        case HA_CLUSTER_STATE_SINGLE:
            return 0;
        default:
            return -1;
    }
}

// A 0 here may mean a null name, an unreadable status file or a node with no status words; callers
// cannot tell these apart.
int ha_read_node_status(const char* name) {
    if (!name) {
        HA_ERR("%s", std::strerror(EINVAL));
        return 0;
    }
    UniqueFile fp(ha::OpenFixedForRead(ha::kNodeStatus));
    if (!fp) {
        HA_ERR("Failed to open %s: %m", ha::kNodeStatus);
        return 0;
    }
    return ha::NodeStatusReadStream(fp.get(), name);
}

int ha_get_node_state(int which) {
    if (which == HA_NODE_NONE) return HA_NODE_STATE_UNKNOWN;
    // With the engine or stack down, HOST0 and LOCAL report NOT_RUNNING, while HOST1 and REMOTE
    // report NO_NODE.
    if (!ha_is_running() || !ha_is_cluster_stack_up()) {
        switch (which) {
            case HA_NODE_LOCAL:
            case HA_NODE_HOST0:
                return HA_NODE_STATE_NOT_RUNNING;
            case HA_NODE_REMOTE:
            case HA_NODE_HOST1:
                return HA_NODE_STATE_NO_NODE;
            default:
                return HA_NODE_STATE_UNKNOWN;
        }
    }

    char local[64] = "";
    // On failure the local name is emptied, so the comparisons below see an empty string.
    if (ha_get_local_hostname(local) != 1) {
        HA_ERR("Failed to get host name");
        local[0] = '\0';
    }
    char host0[64] = "";
    char host1[64] = "";
    // An unreadable host setting is left empty, which gives NO_NODE below.
    if (ha_conf_get(HA_CONF_HOST0, 0, host0, sizeof(host0)) != 0) host0[0] = '\0';
    if (ha_conf_get(HA_CONF_HOST1, 0, host1, sizeof(host1)) != 0) host1[0] = '\0';

    const char* node = nullptr;
    switch (which) {
        case HA_NODE_HOST0:
            node = host0;
            break;
        case HA_NODE_HOST1:
            node = host1;
            break;
        case HA_NODE_LOCAL:
        case HA_NODE_REMOTE: {
            const char* mine = nullptr;
            const char* other = nullptr;
            // host0 is tried first, so it wins when both settings hold the local name.
            if (std::strcmp(host0, local) == 0) {
                mine = host0;
                other = host1;
            } else if (std::strcmp(host1, local) == 0) {
                mine = host1;
                other = host0;
            } else {
                HA_INFO("Failed to check node %d", which);
                return HA_NODE_STATE_UNKNOWN;
            }
            node = (which == HA_NODE_LOCAL) ? mine : other;
            break;
        }
        default:
            return HA_NODE_STATE_UNKNOWN;
    }
    // An empty host name gives NO_NODE without the status file being read.
    if (!node[0]) return HA_NODE_STATE_NO_NODE;

    const int flags = ha_read_node_status(node);
    HA_INFO("node:%d. crmst:0x%x", which, static_cast<unsigned>(flags));
    return ha::NodeStateOfFlags(flags);
}

int ha_get_cluster_state() {
    // Each ha_get_node_state call checks the engine again, so node states read separately can
    // disagree with this check.
    if (!ha_is_running() || !ha_is_cluster_stack_up()) return HA_CLUSTER_STATE_NOT_RUNNING;
    const int e = ha_get_node_state(HA_NODE_HOST0);
    const int f = ha_get_node_state(HA_NODE_HOST1);
    return ha::ClusterStateOf(e, f);
}

int ha_has_passive_server() { return ha::PassiveServerOf(ha_get_cluster_state()); }
