// HA state queries: whether this device is a node of a running
// high-availability cluster, which role it has and what the cluster looks
// like. They only read what the HA software keeps in its flag files, its
// configuration file and its node-status file; the only files they write are
// the caches "/tmp/.ha.not.running" and "/tmp/.ha.conf".
#pragma once

#include <cstddef>

// Configuration types of ha_conf_get. Types HA_CONF_HA_IF and above are
// per-interface keys: the key is the name followed by an index 0..11.
enum HAConfType : int {
    HA_CONF_DRBD_IF = 0,
    HA_CONF_DRBD_IF_ORIGIN = 1,
    HA_CONF_DRBD_IP0 = 2,
    HA_CONF_DRBD_IP1 = 3,
    HA_CONF_DRBD_NETMASK = 4,
    HA_CONF_DRBD_BOND_MODE_ORIGIN = 5,
    HA_CONF_DRBD_MTU_ORIGIN = 6,
    HA_CONF_HOST0 = 7,
    HA_CONF_HOST1 = 8,
    HA_CONF_IP0 = 9,
    HA_CONF_IP1 = 10,
    HA_CONF_PING_SERV_IP = 11,
    HA_CONF_COROSYNC_KEY = 12,  // never cached
    HA_CONF_HA_SN = 13,
    HA_CONF_HA_SN_CUSTOM = 14,
    HA_CONF_HA_MODEL = 15,
    HA_CONF_HA_UNIQUE = 16,
    HA_CONF_HA_HOSTNAME = 17,
    HA_CONF_HA_IF_MAIN = 18,
    HA_CONF_HA_GATEWAY = 19,
    HA_CONF_BEGIN_TIME = 20,
    HA_CONF_IS_HYBRID = 21,
    HA_CONF_MODEL_GROUP = 22,
    HA_CONF_MODEL0 = 23,
    HA_CONF_MODEL1 = 24,
    HA_CONF_MAXDISKS0 = 25,
    HA_CONF_MAXDISKS1 = 26,
    HA_CONF_SN0 = 27,
    HA_CONF_SN1 = 28,
    HA_CONF_LAN_NUM = 29,
    HA_CONF_HA_IF = 30,
    HA_CONF_HA_IP = 31,
    HA_CONF_HA_NETMASK = 32,
    HA_CONF_HA_IF_ENABLED = 33,
    HA_CONF_HA_BOND_IF = 34,
    HA_CONF_HA_BOND_IP = 35,
    HA_CONF_HA_BOND_NETMASK = 36,
    HA_CONF_HA_BOND_IF_ENABLED = 37,
    HA_CONF_HA_MAC_ = 38,
    HA_CONF_MAC0_ = 39,
    HA_CONF_MAC1_ = 40,
};

// Node selectors of ha_get_node_state.
enum HANodeWhich : int {
    HA_NODE_NONE = 0,
    HA_NODE_LOCAL = 1,
    HA_NODE_REMOTE = 2,
    HA_NODE_HOST0 = 3,
    HA_NODE_HOST1 = 4,
};

// Answers of ha_get_node_state.
enum HANodeState : int {
    HA_NODE_STATE_UNKNOWN = 0,      // undecided, not listed, or the local name matched neither host
    HA_NODE_STATE_NOT_RUNNING = 1,  // HA or the cluster engine is down (selectors 1 and 3)
    HA_NODE_STATE_NO_NODE = 2,      // down (selectors 2 and 4), or no host name configured
    HA_NODE_STATE_ONLINE = 3,       // ONLINE and nothing else
    HA_NODE_STATE_ONLINE_OTHER = 4,   // ONLINE with UNCLEAN, STANDBY or PENDING
    HA_NODE_STATE_OFFLINE_OTHER = 5,  // OFFLINE with ONLINE, STANDBY or PENDING
    HA_NODE_STATE_OFFLINE = 6,        // OFFLINE, maybe UNCLEAN, nothing else
    HA_NODE_STATE_ONFAIL = 7,         // ONFAIL
};

// Answers of ha_get_cluster_state.
enum HAClusterState : int {
    HA_CLUSTER_STATE_HEALTHY = 1,      // both nodes ONLINE and nothing else
    HA_CLUSTER_STATE_OTHER = 2,        // any other combination
    HA_CLUSTER_STATE_FAILED = 3,       // a node is ONFAIL
    HA_CLUSTER_STATE_NOT_RUNNING = 4,  // HA or the cluster engine is down
    HA_CLUSTER_STATE_SINGLE = 5,       // one node ONLINE, no host name for the other
};

// Node status flags of the node-status file.
enum : int {
    HA_NODE_UNCLEAN = 0x02,
    HA_NODE_ONLINE = 0x04,
    HA_NODE_OFFLINE = 0x08,
    HA_NODE_STANDBY = 0x10,
    HA_NODE_ONFAIL = 0x20,
    HA_NODE_PENDING = 0x40,
};

// 1 when HA runs on this device, else 0. A negative answer worked out from
// the settings is remembered in "/tmp/.ha.not.running" until reboot.
[[nodiscard]] int ha_is_running();

// 1 when HA runs and this node holds the active role, else 0.
[[nodiscard]] int ha_is_active_role();

// 1 when both cluster daemons (corosync and pacemaker) are alive, else 0.
[[nodiscard]] int ha_is_cluster_stack_up();

// The OR of the HA_NODE_* flags the node-status file gives the node (its last
// line counts); 0 when the node is not listed or name is null.
[[nodiscard]] int ha_read_node_status(const char* name);

// Copies the configuration value of type (with idx for the per-interface
// types, 0..11) into buf as a text of at most size - 1 characters. Every type
// but HA_CONF_COROSYNC_KEY is served from and added to "/tmp/.ha.conf".
// Returns 0, or -1 (bad argument, unknown type, index above 11, key missing,
// value of 1024 bytes or more).
[[nodiscard]] int ha_conf_get(int type, int idx, char* buf, int size);

// The host name the node had when HA was set up, else the system host name up
// to its first ".", in buf (64 bytes). Returns 1 with the name; 0 when the
// system host name is empty; -1 on a null buffer or a failure.
[[nodiscard]] int ha_get_local_hostname(char* buf);

// The cluster's serial number ("ha_sn", or "ha_sn_custom" when custom is set)
// in buf, falling back to the kernel's serial. Returns 0 (also when the
// kernel's serial does not fit: buf is then zero-filled and VERR_BAD_PARAM
// recorded), or -1 on a null buffer, a size of 0 or an unreadable serial.
[[nodiscard]] int ha_get_sn(int custom, char* buf, size_t size);

// An HANodeState for the selector (an HANodeWhich).
[[nodiscard]] int ha_get_node_state(int which);

// An HAClusterState.
[[nodiscard]] int ha_get_cluster_state();

// 1 when the cluster has a passive server (cluster state 1 or 2), 0 when it
// has none (state 5), -1 otherwise.
[[nodiscard]] int ha_has_passive_server();

// The HA log function: "[HA-<ERROR|INFO>] <tag>:<line>: <text>" to the system
// log, which is opened before each message with no identity, LOG_PID |
// LOG_CONS and LOG_USER. prio is LOG_ERR or LOG_INFO.
void ha_log(int prio, const char* tag, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
