"""Two simulated devices as the nodes of a running HA cluster: "host0" the
active node, "host1" the passive peer.

    from devsim.ha_pair import HAPair

    pair = HAPair(session.device, "build/updater", layout="builtin", build=42000)
    pair.start_peer()                          # rsync daemon + message agent
    r = pair.run_active([pair.UPDATER, "-k", "pre"])
    pair.peer.read("/tmp/ha/handle_ais.sh")
    pair.stop_peer()                           # RunResult of the peer's services

Devices share the host's network namespace: each node gets a fresh loopback
address 127.x.y.z of its own (never one with a socket left on port 874 or the
agent port), its message agent listens there, and the peer's rsync daemon
serves the module "veskha_root" (path "/", read-write, user root with a test
password) on port 874. The peer's services run in the background for as long
as the test needs them (Device.start); the active node's agent runs inside
the same run as the command under test (ha/active_run.sh), since an
answer of the peer arrives through it.

Every node has: the HA state files that make HA run (active role only on
host0, both nodes ONLINE, cluster daemons alive while the agent runs, "host0"
and "host1" configured), the HA tool of the layout as a stand-in answering
"--status", "--remote-name", "--remote-drbdip" and "--local-name", the
cluster messenger crm_node ("/bin/crm_node", "/usr/bin/crm_node",
"/usr/local/bin/crm_node") and the web-API tool as stand-ins, our message
handler "/tmp/ha/handle_ais.sh", and the node map "/etc/ha-sim/nodes".
What the handler's branches did is noted under "/tmp/ha/sim" (see
ha/handle_ais.sh); everything the agent received is in
"/tmp/ha/sim/received".
"""
import json
import os
import random
import secrets
import socket
import time

from .tree import Dir, File
from .standin import Reply

HERE = os.path.dirname(os.path.abspath(__file__))
HA_SRC = os.path.join(HERE, "ha")

UPDATER = "/root/updater"
LIB = "/usr/lib/ha-sim"
NODE_MAP = "/etc/ha-sim/nodes"
AGENT_PORT = 5405
RSYNC_PORT = 874

HANDLER = "/tmp/ha/handle_ais.sh"
INFO = "/var/packages/HighAvailability/INFO"
HA_CONF = "/usr/vesk/etc/packages/HighAvailability/ha.conf"
NODE_STATUS = "/tmp/ha/ha_node_status"
INFO_REMOTE = "/tmp/ha/info_hd.remote"
WEBAPI = "/usr/vesk/bin/veskwebapi"
KPTI_STORE = "/var/lib/ha-sim/spectre_meltdown"
CRM_NODE = ("/bin/crm_node", "/usr/local/bin/crm_node")   # /bin is /usr/bin here
RSYNC = "/usr/bin/rsync"
SIM = "/tmp/ha/sim"


class Layout:
    def __init__(self, package, tool, password_file, tools):
        self.package = package
        self.tool = tool                    # the HA tool the pre-hooks run
        self.password_file = password_file  # rsync password file of the active node
        self.tools = tools                  # every path of the HA tool in this layout


LAYOUTS = {
    "builtin": Layout(False, "/usr/vesk/veskha/sbin/veskha",
                      "/usr/vesk/veskha/etc/confsync/rsync.pw",
                      ("/usr/vesk/veskha/sbin/veskha",)),
    "package": Layout(True, "/var/packages/HighAvailability/target/sbin/veskha",
                      "/var/packages/HighAvailability/etc/confsync/rsync.pw",
                      ("/var/packages/HighAvailability/target/sbin/veskha",
                       "/usr/local/bin/veskha")),
}


def _src(name):
    with open(os.path.join(HA_SRC, name)) as f:
        return f.read()


# ---- loopback addresses -------------------------------------------------------------------------

_taken = set()


def _bindable(addr, port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        s.bind((addr, port))   # no SO_REUSEADDR: a socket left in TIME_WAIT refuses it too
        return True
    except OSError:
        return False
    finally:
        s.close()


def fresh_loopback(ports=(RSYNC_PORT, AGENT_PORT)):
    """An address of 127.0.0.0/8 that this process has not handed out and
    that has no socket on any of the ports."""
    rng = random.SystemRandom()
    for _ in range(500):
        addr = f"127.{rng.randint(16, 254)}.{rng.randint(0, 255)}.{rng.randint(1, 254)}"
        if addr not in _taken and all(_bindable(addr, p) for p in ports):
            _taken.add(addr)
            return addr
    raise RuntimeError("no free loopback address")


def listening(addr, port):
    """True when a TCP socket of the host listens on addr:port (devices share
    the host's network namespace)."""
    a = socket.inet_aton(addr)
    want = f"{int.from_bytes(a, 'little'):08X}:{port:04X}"
    with open("/proc/net/tcp") as f:
        next(f)
        for line in f:
            fields = line.split()
            if fields[1] == want and fields[3] == "0A":
                return True
    return False


# ---- one node -----------------------------------------------------------------------------------

def tool_replies(status, remote_name, drbdip, local_name):
    """Match rules of the HA tool stand-in; None leaves an answer out (the
    tool then prints nothing)."""
    def out(text):
        return Reply(stdout=text) if text is not None else Reply()
    return [("^--status$", out(status)), ("^--remote-name$", out(remote_name)),
            ("^--remote-drbdip$", out(drbdip)), ("^--local-name$", out(local_name))]


class Node:
    def __init__(self, device, name, addr, layout):
        self.device = device
        self.name = name
        self.addr = addr
        self.layout = layout
        self.tools = []
        self.crm_node = None
        self.webapi = None

    def set_tool(self, status="healthy\n", remote_name=None, drbdip=None, local_name=None):
        """Scripts the HA tool at every path of the layout."""
        rules = tool_replies(status, remote_name, drbdip,
                             local_name if local_name is not None else self.name + "\n")
        self.tools = [self.device.standin(p, match=rules, rc=1) for p in self.layout.tools]
        return self.tools[0]

    def sim(self, name):
        """A record of the handler or the agent ("/tmp/ha/sim/<name>"), "" when absent."""
        path = f"{SIM}/{name}"
        return self.device.read_text(path) if self.device.exists(path) else ""

    def received(self):
        return [json.loads(line) for line in self.sim("received").splitlines()]

    def kpti(self):
        return self.device.read_text(KPTI_STORE)


def node_files(name, layout, build, nodes, active, kpti):
    files = {
        "/etc.defaults/VERSION": f'majorversion="7"\nbuildnumber="{build}"\n',
        "/etc.defaults/veskinfo.conf": 'support_ha="yes"\n'
                                       'support_spectre_meltdown_mitigation="yes"\n',
        "/etc/veskinfo.conf": 'runha="yes"\n',
        "/tmp/.ha.running": "",
        NODE_STATUS: "".join(f"{n}: ONLINE\n" for n in nodes),
        "/var/lib/ha": Dir(),
        HA_CONF: 'host0="host0"\nhost1="host1"\n',
        HANDLER: File(_src("handle_ais.sh"), 0o755),
        NODE_MAP: "".join(f"{n} {a} {AGENT_PORT}\n" for n, a in nodes.items()),
        f"{LIB}/agent.py": _src("agent.py"),
        f"{LIB}/crm_node.py": _src("crm_node.py"),
        f"{LIB}/active_run.sh": File(_src("active_run.sh"), 0o755),
        f"{LIB}/node_services.sh": File(_src("node_services.sh"), 0o755),
    }
    if layout.package:
        files[INFO] = 'package="HighAvailability"\n'
    if active:
        files["/tmp/ha_role_active"] = ""
        files[INFO_REMOTE] = f"disks of the peer of {name}\n"
    if kpti is not None:
        files[KPTI_STORE] = "true" if kpti else "false"
    return files


class HAPair:
    UPDATER = UPDATER

    def __init__(self, make_device, updater_bin, layout="builtin", build=42000,
                 kpti=(None, None)):
        self.layout = LAYOUTS[layout]
        self.password = secrets.token_hex(12)
        addrs = {"host0": fresh_loopback(), "host1": fresh_loopback()}
        self.nodes = {}
        for (name, addr), active, setting in zip(addrs.items(), (True, False), kpti):
            dev = make_device(hostname=name,
                              files=node_files(name, self.layout, build, addrs, active, setting))
            self.nodes[name] = Node(dev, name, addr, self.layout)
        self.active, self.peer = self.nodes["host0"].device, self.nodes["host1"].device
        a, p = self.nodes["host0"], self.nodes["host1"]
        a.set_tool(remote_name="host1\n", drbdip=p.addr)
        p.set_tool(remote_name="host0\n", drbdip=a.addr)
        for node in (a, p):
            dev = node.device
            node.crm_node = [dev.standin(c, script=f'exec /usr/bin/python3 {LIB}/crm_node.py "$@"')
                             for c in CRM_NODE]
            node.webapi = dev.standin(WEBAPI, script=_src("veskwebapi.sh"))
        # The active node holds the password of the peer's rsync service.
        self.active.write(self.layout.password_file, self.password + "\n", 0o600)
        self.peer.write("/etc/rsyncd.secrets", f"root:{self.password}\n", 0o600)
        self.peer.write("/etc/rsyncd.conf", RSYNCD_CONF)
        # rsync of the active node passes through to the real program; only
        # its calls are recorded.
        self.rsync = self.active.standin(RSYNC, real=True)
        self.active.install(updater_bin, UPDATER)
        self.peer_handle = None
        self.peer_result = None

    @property
    def active_node(self):
        return self.nodes["host0"]

    @property
    def peer_node(self):
        return self.nodes["host1"]

    def start_peer(self, timeout=10):
        """Starts the peer's rsync daemon and message agent and waits until
        both listen."""
        p = self.peer_node
        self.peer_handle = self.peer.start([f"{LIB}/node_services.sh", p.name, p.addr])
        end = time.monotonic() + timeout
        while not (listening(p.addr, RSYNC_PORT) and listening(p.addr, AGENT_PORT)):
            if not self.peer_handle.running or time.monotonic() > end:
                r = self.peer_handle.stop(grace=1)
                raise RuntimeError(f"the peer's services did not start: {r.describe()}\n"
                                   f"{r.stderr_text}")
            time.sleep(0.01)
        return self.peer_handle

    def stop_peer(self):
        if self.peer_handle is not None:
            self.peer_result = self.peer_handle.stop(grace=2)
            self.peer_handle = None
        return self.peer_result

    def run_active(self, cmd, timeout=60, env=None):
        """Runs cmd (argument vector or shell text) on the active node while
        its message agent listens."""
        argv = ["/bin/sh", "-c", cmd] if isinstance(cmd, str) else list(cmd)
        return self.active.run([f"{LIB}/active_run.sh", "host0", *argv], timeout=timeout,
                               env=env)


RSYNCD_CONF = """\
uid = root
gid = root
use chroot = no
pid file = /run/rsyncd.pid
log file = /var/log/rsyncd.log
transfer logging = yes

[veskha_root]
	path = /
	read only = no
	auth users = root
	secrets file = /etc/rsyncd.secrets
"""
