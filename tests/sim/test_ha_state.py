"""HA state queries on a simulated device: the flag files and their cache,
the cluster daemons, the node-status file and the configuration with its
cache, the host name and the cluster serial number. The probe program runs
the queries inside the device (tests/sim/helpers/identity_probe.cpp)."""
import os
import re
import shlex

import pytest

from devsim import Dir
from support import PROBE_ENV, run_probe as run

# The build's program behind the `probe` fixture.
PROBE_PROGRAM = "identity_probe"

HA_CONF = "/usr/vesk/etc/packages/HighAvailability/ha.conf"
RUNNING = {"/etc.defaults/veskinfo.conf": 'support_ha="yes"\n', "/etc/veskinfo.conf": 'runha="yes"\n'}
STACK_UP = {"/run/corosync.pid": "1\n", "/run/pacemaker.pid": "1\n"}
LOCK_DIR = {"/run/vesksdk/lock": Dir()}


def ha_logs(r):
    """The HA lines as "<LEVEL> <tag>: <text>", line numbers left out."""
    out = []
    for rec in r.logs:
        m = re.fullmatch(r"\[HA-(ERROR|INFO)\] ([a-z_]+):\d+: (.*)", rec.message)
        if m:
            assert rec.priority == (3 if m[1] == "ERROR" else 6), rec
            out.append(f"{m[1]} {m[2]}: {m[3]}")
    return out


def test_negative_answer_is_cached_in_the_not_running_flag(make_device, probe):
    dev = make_device(files={"/etc.defaults/veskinfo.conf": "support_ha=yes\n",
                             "/etc/veskinfo.conf": "runha=no\n"})
    out, _ = run(dev, probe, "ha_is_running")
    assert out == ["ha_is_running=0"]
    assert dev.read("/tmp/.ha.not.running") == b""
    assert not dev.exists("/tmp/.ha.running")
    # The flag stands until reboot: the changed setting is not read again.
    dev.write("/etc/veskinfo.conf", b"runha=yes\n")
    out, _ = run(dev, probe, "ha_is_running", "ha_is_active_role")
    assert out == ["ha_is_running=0", "ha_is_active_role=0"]
    dev.remove("/tmp/.ha.not.running")
    out, _ = run(dev, probe, "ha_is_running")
    assert out == ["ha_is_running=1"]
    assert not dev.exists("/tmp/.ha.not.running")
    assert not dev.exists("/tmp/.ha.running")


@pytest.mark.parametrize("name, files, want, not_running_after", [
    ("running flag", {"/tmp/.ha.running": ""}, 1, False),
    ("running flag wins over not-running", {"/tmp/.ha.running": "", "/tmp/.ha.not.running": ""}, 1, True),
    ("running flag is a directory, settings say yes", {"/tmp/.ha.running": Dir(), **RUNNING}, 1, False),
    ("running flag is a directory, no settings", {"/tmp/.ha.running": Dir()}, 0, True),
    ("settings in capitals", {"/etc.defaults/veskinfo.conf": "support_ha=YES\n",
                              "/etc/veskinfo.conf": "runha=Yes\n"}, 1, False),
    ("model without HA", {"/etc.defaults/veskinfo.conf": "support_ha=no\n",
                          "/etc/veskinfo.conf": "runha=yes\n"}, 0, True),
])
def test_is_running(make_device, probe, name, files, want, not_running_after):
    dev = make_device(files=files)
    out, _ = run(dev, probe, "ha_is_running")
    assert out == [f"ha_is_running={want}"]
    assert dev.exists("/tmp/.ha.not.running") == not_running_after
    assert dev.exists("/tmp/.ha.running") == ("/tmp/.ha.running" in files)


@pytest.mark.parametrize("role, want", [("", 1), (Dir(), 0), (None, 0)])
def test_active_role(make_device, probe, role, want):
    files = {"/tmp/.ha.running": ""}
    if role is not None:
        files["/tmp/ha_role_active"] = role
    dev = make_device(files=files)
    out, _ = run(dev, probe, "ha_is_active_role")
    assert out == [f"ha_is_active_role={want}"]


def test_cluster_stack_needs_both_daemons(make_device, probe):
    dev = make_device(files={"/tmp/.ha.running": "", **STACK_UP})
    out, r = run(dev, probe, "ha_is_cluster_stack_up")
    assert out == ["ha_is_cluster_stack_up=1"]
    assert ha_logs(r) == []

    # Only corosync: pacemaker's pid file names no process of this device.
    dev.write("/run/pacemaker.pid", b"99999\n")
    out, r = run(dev, probe, "ha_is_cluster_stack_up", "ha_get_cluster_state")
    assert out == ["ha_is_cluster_stack_up=0", "ha_get_cluster_state=4"]
    assert ha_logs(r) == ["ERROR ha: ERROR. corosync:1. pcmk:0.",
                          "ERROR ha: ERROR. corosync:1. pcmk:0."]
    # The HA log opens the system log with LOG_PID under LOG_USER.
    rec = next(x for x in r.logs if "corosync:1" in x.message)
    assert rec.facility == 1 and rec.pid is not None

    dev.remove("/run/corosync.pid")
    dev.remove("/run/pacemaker.pid")
    out, r = run(dev, probe, "ha_is_cluster_stack_up")
    assert out == ["ha_is_cluster_stack_up=0"]
    assert ha_logs(r) == []


CLUSTER_CASES = [
    # name, host0/host1 configuration, node-status file,
    # states of selectors 3 and 4, of 1 and 2 (local is nodeA), cluster, passive
    ("both online", "host0=nodeA\nhost1=nodeB\n", "nodeA: ONLINE\nnodeB: ONLINE\n", (3, 3), (3, 3), 1, 1),
    ("peer offline and unclean", "host0=nodeA\nhost1=nodeB\n", "nodeA: ONLINE\nnodeB: OFFLINE UNCLEAN\n",
     (3, 6), (3, 6), 2, 1),
    ("both online and standby", "host0=nodeA\nhost1=nodeB\n",
     "nodeA: ONLINE STANDBY\nnodeB: ONLINE STANDBY\n", (4, 4), (4, 4), 2, 1),
    ("host1 not configured", "host0=nodeA\n", "nodeA: ONLINE\n", (3, 2), (3, 2), 5, 0),
    ("node failed", "host0=nodeA\nhost1=nodeB\n", "nodeA: ONLINE\nnodeB: ONLINE ONFAIL\n", (3, 7), (3, 7), 3, -1),
    ("local node is host1", "host0=nodeB\nhost1=nodeA\n", "nodeA: ONLINE\nnodeB: OFFLINE\n", (6, 3), (3, 6), 2, 1),
    ("peer not listed", "host0=nodeA\nhost1=nodeB\n", "nodeA: ONLINE\n", (3, 0), (3, 0), 2, 1),
    ("lines without colon, repeated node", "host0=nodeA\nhost1=nodeB\n",
     "nodeB ONLINE\nnodeA: OFFLINE\nnodeB: PENDING\nnodeA: ONLINE\n", (3, 0), (3, 0), 2, 1),
    ("offline with pending", "host0=nodeA\nhost1=nodeB\n", "nodeA: ONLINE\nnodeB: OFFLINE PENDING\n",
     (3, 5), (3, 5), 2, 1),
]


@pytest.mark.parametrize("name, conf, status, hosts, local_remote, cluster, passive", CLUSTER_CASES,
                         ids=[c[0] for c in CLUSTER_CASES])
def test_node_and_cluster_states(make_device, probe, name, conf, status, hosts, local_remote, cluster, passive):
    dev = make_device(hostname="nodeA", files={
        "/tmp/.ha.running": "", **STACK_UP, **LOCK_DIR, HA_CONF: conf, "/tmp/ha/ha_node_status": status})
    out, r = run(dev, probe, "ha_get_node_state", "3", "ha_get_node_state", "4", "ha_get_node_state", "1",
                 "ha_get_node_state", "2", "ha_get_cluster_state", "ha_has_passive_server", "ha_get_node_state", "0")
    assert out == [f"ha_get_node_state 3={hosts[0]}", f"ha_get_node_state 4={hosts[1]}",
                   f"ha_get_node_state 1={local_remote[0]}", f"ha_get_node_state 2={local_remote[1]}",
                   f"ha_get_cluster_state={cluster}", f"ha_has_passive_server={passive}",
                   "ha_get_node_state 0=0"]
    infos = [line for line in ha_logs(r) if line.startswith("INFO")]
    assert infos[0].startswith("INFO node: node:3. crmst:0x")


def test_node_state_logs_the_flags(make_device, probe):
    dev = make_device(hostname="nodeA", files={
        "/tmp/.ha.running": "", **STACK_UP, **LOCK_DIR, HA_CONF: "host0=nodeA\nhost1=nodeB\n",
        "/tmp/ha/ha_node_status": "nodeA: ONLINE STANDBY\n"})
    out, r = run(dev, probe, "ha_get_node_state", "1")
    assert out == ["ha_get_node_state 1=4"]
    assert ha_logs(r) == ["ERROR conf: Failed to get value from hash",  # host1 not yet cached
                          "INFO node: node:1. crmst:0x14"]
    # Both names now come from the cache.
    assert dev.read_text("/tmp/.ha.conf") == 'host0="nodeA"\nhost1="nodeB"\n'


def test_local_name_matching_neither_host(make_device, probe):
    dev = make_device(hostname="nodeC", files={
        "/tmp/.ha.running": "", **STACK_UP, **LOCK_DIR, HA_CONF: "host0=nodeA\nhost1=nodeB\n",
        "/tmp/ha/ha_node_status": "nodeA: ONLINE\nnodeB: ONLINE\n"})
    out, r = run(dev, probe, "ha_get_node_state", "1", "ha_get_node_state", "2", "ha_get_cluster_state")
    assert out == ["ha_get_node_state 1=0", "ha_get_node_state 2=0", "ha_get_cluster_state=1"]
    assert "INFO node: Failed to check node 1" in ha_logs(r)
    assert "INFO node: Failed to check node 2" in ha_logs(r)


@pytest.mark.parametrize("files, want", [
    ({}, ["ha_get_node_state 1=1", "ha_get_node_state 2=2", "ha_get_node_state 3=1",
          "ha_get_node_state 4=2", "ha_get_cluster_state=4", "ha_has_passive_server=-1"]),
    ({"/tmp/.ha.running": ""}, ["ha_get_node_state 1=1", "ha_get_node_state 2=2", "ha_get_node_state 3=1",
                                "ha_get_node_state 4=2", "ha_get_cluster_state=4", "ha_has_passive_server=-1"]),
], ids=["HA not running", "cluster engine down"])
def test_states_while_down(make_device, probe, files, want):
    dev = make_device(files={**files, HA_CONF: "host0=nodeA\nhost1=nodeB\n",
                             "/tmp/ha/ha_node_status": "nodeA: ONLINE\nnodeB: ONLINE\n"})
    out, _ = run(dev, probe, "ha_get_node_state", "1", "ha_get_node_state", "2", "ha_get_node_state", "3",
                 "ha_get_node_state", "4", "ha_get_cluster_state", "ha_has_passive_server")
    assert out == want


def test_node_status_file_edges(make_device, probe):
    long = "x" * (1 << 20)
    dev = make_device(files={"/tmp/ha/ha_node_status":
                             f"nodeA: {long} ONLINE {long}\nno colon here ONFAIL\nnodeB: STANDBY\nnodeB: PENDING\n"})
    out, r = run(dev, probe, "ha_read_node_status", "nodeA", "ha_read_node_status", "nodeB",
                 "ha_read_node_status", "no colon here ONFAIL", "ha_read_node_status", "nodeC")
    assert out == ["ha_read_node_status=0x4", "ha_read_node_status=0x40", "ha_read_node_status=0x0",
                   "ha_read_node_status=0x0"]
    dev.remove("/tmp/ha/ha_node_status")
    out, r = run(dev, probe, "ha_read_node_status", "nodeA")
    assert out == ["ha_read_node_status=0x0"]
    assert ha_logs(r) == ["ERROR node: Failed to open /tmp/ha/ha_node_status: No such file or directory"]


def test_local_hostname_sources(make_device, probe):
    dev = make_device(hostname="nodeA.example.com", files={
        **LOCK_DIR, "/tmp/.ha.hostname.original": "nodeX\nsecond\n",
        "/var/lib/ha/ha.hostname.original": "nodeY"})
    out, _ = run(dev, probe, "ha_get_local_hostname")
    assert out == ["ha_get_local_hostname rc=1 name=[nodeX\\n]"]  # the line end stays
    dev.remove("/tmp/.ha.hostname.original")
    out, _ = run(dev, probe, "ha_get_local_hostname")
    assert out == ["ha_get_local_hostname rc=1 name=[nodeY]"]
    # An empty first line falls through to the system host name, cut at ".".
    dev.write("/tmp/.ha.hostname.original", b"")
    out, _ = run(dev, probe, "ha_get_local_hostname")
    assert out == ["ha_get_local_hostname rc=1 name=[nodeA]"]
    # The host name is read under the host lock, whose directory is the
    # system's to make.
    dev.remove("/var/lib/ha/ha.hostname.original")
    dev.remove("/tmp/.ha.hostname.original")
    dev.remove("/run/vesksdk/lock")
    out, r = run(dev, probe, "ha_get_local_hostname")
    assert out == ["ha_get_local_hostname rc=-1 name=[]"]
    assert len(ha_logs(r)) == 1
    assert re.fullmatch(r"ERROR util: Failed to get hostname\.\[0x0900 file_lock_check_dir:\d+\]", ha_logs(r)[0])


@pytest.mark.parametrize("plant", [
    pytest.param("printf 'nodeA: ONLINE\\nnodeX\\n' > \"$p\" && chown 1000 \"$p\"", id="another user's file"),
    pytest.param("printf 'nodeA: ONLINE\\nnodeX\\n' > \"$p\" && chmod 666 \"$p\"", id="writable by others"),
    pytest.param('ln -s /etc/victim "$p"', id="link to a root file"),
    pytest.param('mkfifo "$p" && chown 1000 "$p"', id="another user's fifo"),
])
def test_planted_node_status_and_host_name_are_not_read(make_device, probe, plant):
    # Planted as root, then given away: what uid 1000 could leave there.
    dev = make_device(hostname="nodeA.example.com", files={
        **LOCK_DIR, "/etc/victim": "nodeA: ONLINE\nnodeX\n", "/var/lib/ha/ha.hostname.original": "nodeY"})
    paths = ["/tmp/ha/ha_node_status", "/tmp/.ha.hostname.original"]
    r = dev.run("mkdir -p /tmp/ha\n" + "".join(f"p={p}\n{plant}\n" for p in paths))
    assert r.rc == 0, r.stderr_text
    out, r = run(dev, probe, "ha_read_node_status", "nodeA", "ha_get_local_hostname")
    assert out == ["ha_read_node_status=0x0", "ha_get_local_hostname rc=1 name=[nodeY]"]
    for p in paths:
        assert any(p in x.message for x in r.logs), (p, r.logs)


@pytest.mark.parametrize("held, rc, least, most", [
    ("-s", 1, 0.0, 1.5),   # a reader's lock does not keep another reader out
    ("-x", -1, 5.0, 7.0),  # a writer's lock: retried every 50 ms for 5 seconds
], ids=["shared", "exclusive"])
def test_host_name_is_read_under_a_shared_host_lock_with_a_5_second_limit(make_device, probe, held, rc,
                                                                          least, most):
    dev = make_device(hostname="nodeA", files={**LOCK_DIR, "/run/vesksdk/lock/lock_host": ""})
    # Another process holds the host lock for longer than the limit.
    script = (f"flock {held} /run/vesksdk/lock/lock_host sleep 9 & p=$!; sleep 0.5; "
              f"s=$(date +%s.%N); {shlex.quote(probe)} ha_get_local_hostname; e=$(date +%s.%N); "
              "echo \"took $s $e\"; kill $p")
    r = dev.run(script, timeout=60, env=PROBE_ENV)
    out = r.stdout_text.splitlines()
    name = "nodeA" if rc == 1 else ""
    assert out[0] == f"ha_get_local_hostname rc={rc} name=[{name}]"
    _, start, end = out[1].split()
    assert least <= float(end) - float(start) < most
    if rc == -1:
        assert len(ha_logs(r)) == 1
        assert re.fullmatch(r"ERROR util: Failed to get hostname\.\[0x0400 file_lock:\d+\]", ha_logs(r)[0])


def test_configuration_and_its_cache(make_device, probe):
    long = "v" * 1024
    dev = make_device(files={HA_CONF: f"ha_if0=eth0\nha_mac_11=0011\ncorosync_key=secret\nha_model={long}\n"})
    out, r = run(dev, probe, "ha_conf_get", "30", "0", "64", "ha_conf_get", "38", "11", "64",
                 "ha_conf_get", "38", "12", "64", "ha_conf_get", "12", "0", "64",
                 "ha_conf_get", "15", "0", "2048", "ha_conf_get", "7", "0", "0", "ha_conf_get", "30", "0", "4")
    assert out == ["ha_conf_get rc=0 value=[eth0]", "ha_conf_get rc=0 value=[0011]", "ha_conf_get rc=-1 value=[]",
                   "ha_conf_get rc=0 value=[secret]", "ha_conf_get rc=-1 value=[]",
                   "ha_conf_get rc=-1 value=[]", "ha_conf_get rc=0 value=[eth]"]
    assert dev.read_text("/tmp/.ha.conf") == 'ha_if0="eth0"\nha_mac_11="0011"\n'
    assert ha_logs(r) == [
        "ERROR conf: Failed to get value from hash",  # ha_mac_11, not in the cache yet
        "ERROR conf: Failed to get the key of conf type 38, idx 12",
        "ERROR conf: Failed to get value from hash",  # ha_model, not in the cache
        f"ERROR conf: {os.strerror(105)}",  # ENOBUFS: too long in the configuration
        f"ERROR conf: {os.strerror(22)}",  # EINVAL: size 0
    ]
    # Cached values outlive the configuration.
    dev.remove(HA_CONF)
    out, _ = run(dev, probe, "ha_conf_get", "30", "0", "64", "ha_conf_get", "12", "0", "64")
    assert out == ["ha_conf_get rc=0 value=[eth0]", "ha_conf_get rc=-1 value=[]"]


@pytest.mark.parametrize("name, conf, kernel, steps, want, logs", [
    ("from the configuration", "ha_sn=HA0001\nha_sn_custom=CUST01\n", {"vesk_serial": "HW0001\n"},
     ["0", "32"], "ha_get_sn rc=0 err=0x0000 sn=[HA0001]", []),
    ("custom from the configuration", "ha_sn=HA0001\nha_sn_custom=CUST01\n", {"vesk_serial": "HW0001\n"},
     ["1", "32"], "ha_get_sn rc=0 err=0x0000 sn=[CUST01]", []),
    ("kernel fallback", "", {"vesk_serial": "HW0001\n"}, ["0", "32"], "ha_get_sn rc=0 err=0x0000 sn=[HW0001]",
     ["ERROR conf: Failed to get value from hash", "ERROR ha_get_sn: Failed to get HA serial number from conf."]),
    ("custom kernel fallback", "", {"vesk_serial": "HW0001\n", "vesk_custom_serial": "CU0001\n"}, ["1", "32"],
     "ha_get_sn rc=0 err=0x0000 sn=[CU0001]",
     ["ERROR conf: Failed to get value from hash", "ERROR ha_get_sn: Failed to get HA serial number from conf."]),
    ("kernel serial cut to 35", "", {"vesk_serial": "S" * 40 + "\n"}, ["0", "64"],
     "ha_get_sn rc=0 err=0x0000 sn=[" + "S" * 35 + "]",
     ["ERROR conf: Failed to get value from hash", "ERROR ha_get_sn: Failed to get HA serial number from conf."]),
    ("kernel serial too long for the buffer", "", {"vesk_serial": "HW0001\n"}, ["0", "6"],
     "ha_get_sn rc=0 err=0x0D00 sn=[]",
     ["ERROR conf: Failed to get value from hash", "ERROR ha_get_sn: Failed to get HA serial number from conf."]),
    ("no serial at all", "", {"vesk_custom_serial": None}, ["1", "32"], "ha_get_sn rc=-1 err=0x0000 sn=[]",
     ["ERROR conf: Failed to get value from hash", "ERROR ha_get_sn: Failed to get HA serial number from conf.",
      "ERROR ha_get_sn: Failed to get serial number"]),
    ("size 0", "ha_sn=HA0001\n", {}, ["0", "0"], "ha_get_sn rc=-1 err=0x0000 sn=[]",
     [f"ERROR ha_get_sn: {os.strerror(22)}"]),
])
def test_cluster_serial(make_device, probe, name, conf, kernel, steps, want, logs):
    dev = make_device(files={HA_CONF: conf}, kernel=kernel)
    out, r = run(dev, probe, "ha_get_sn", *steps)
    assert out == [want]
    assert ha_logs(r) == logs
