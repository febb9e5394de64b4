"""HA peer preparation ("updater -k pre", rows 2 to 4): the active node puts
one more branch into the HA message handler, copies the handler to the peer
through the peer's rsync service and, with the built-in HA layout, tells the
peer to run the new branch; every node that runs HA copies the peer's disk
information file.

Two nodes (tools/devsim/ha_pair.py) show the whole exchange with a real rsync
daemon and our message agents; single devices with stand-ins show each
decision and the exact commands."""
import os
import re

import pytest

from devsim import Reply
from support import read_file
from updater_fixtures import hook_logs
from ha_pair import (HA_CONF, HA_SRC, HANDLER, INFO, INFO_REMOTE, LAYOUTS, NODE_STATUS, RSYNC, SIM,
                     UPDATER, ha_pair, tool_replies)  # noqa: F401  (ha_pair is a fixture)

BUILTIN, PACKAGE = LAYOUTS["builtin"], LAYOUTS["package"]
INFO_COPY = "/var/lib/ha/info_hd.remote"
# Past every keyed row: only the VM-cluster row and the three HA rows run.
BUILD = 42000

# The branches as the handler shows them once sed has put them in: each
# backslash-n of the script became a line end, each double backslash one
# backslash.
UPDT_PRE_BRANCH = r'''"UPDT_PRE")
log "[UPDT_PRE]"
{
while [ 1 ]; do
if ([ -f /user@example.com ] || [ -f /upd@te_passv.pat ]) && [ "" != "$(/bin/crm status|grep standby|grep "\<$($HA_PREFIX/sbin/veskha --local-name)\>")" ]; then
break
fi
sleep 1
done
count=0
while [ 1 ]; do
if [ -f /tmp/ha/ha_remote_busy ]; then
/bin/rm /tmp/ha/ha_remote_busy
fi
if [ $count -ge 10 ]; then
if [ "" != "$(/bin/crm status|grep Online|grep "\<$($HA_PREFIX/sbin/veskha --local-name)\>")" ]; then
break
fi
count=0
else
count=$(( count + 1 ))
sleep 1
fi
done
}&
;;
'''

P_CHKREQ_BRANCH = r'''"P_CHKREQ")
log "[check patch_new]"
{
err_msg="veskupgrade --check-pat fail"
pid=$(cut -b 9-16 "$1" | tr -d " ")
patch_path=$(cut -b 17-512 "$1")
resp_file=/tmp/ha/.ha.patch.check.$$
echo "P_CHKRES" > $resp_file
echo "$pid" >> $resp_file
ret=0
patch_size=$(/bin/stat --printf="%s" "$patch_path")
if [ "6.2.2" = "$(/usr/vesk/bin/veskgetkeyvalue /etc.defaults/VERSION productversion)" ]; then
/bin/echo $patch_size > /tmp/server.pat.size
else
/bin/echo $((patch_size/2)) > /tmp/server.pat.size
fi 
response=$(veskwebapi --exec api=VESK.Core.Upgrade method=status 2>/dev/null | jq -c '.' -)
rm -f /tmp/server.pat.size
allow_upgrade=$(echo $response | jq -c '.data.allow_upgrade')
if [ "true" != "$allow_upgrade" ]; then
veskha_log error "$response"
if echo "$response" | grep "no enough volume space"; then
/bin/df -h | veskha_log notice
ret=2
else
ret=1
fi
else
response=$(/usr/vesk/sbin/veskupgrade --check-pat "$patch_path")
if [ "0" != "$?" ]; then
veskha_log notice "check patch failed"
veskha_log notice "$response"
ret=3
fi
fi
if [ "$ret" != "0" ]; then
veskha_log notice "check-pat failed: $err_msg"
/bin/df -h | veskha_log notice
rm -f "$patch_path"
fi
echo -n "$ret" >> $resp_file
crm_node --node="$REMOTE_HOST" --mesg="-fIlE-:$resp_file"
rm -f "$resp_file"
rm -f "$1"
}&
;;
'''


def handler_source():
    return read_file(os.path.join(HA_SRC, "handle_ais.sh"))


def with_branch(handler, before, branch):
    """The handler with branch inserted in front of the line of before."""
    lines = handler.splitlines(keepends=True)
    i = next(n for n, line in enumerate(lines) if line.startswith(before))
    return "".join(lines[:i]) + branch + "".join(lines[i:])




def handler_processes(pids):
    """Those of the host pids that run the message handler."""
    found = []
    for pid in pids:
        try:
            if read_file(f"/proc/{pid}/cmdline", binary=True).startswith(
                    b"/bin/sh\0" + HANDLER.encode() + b"\0"):
                found.append(pid)
        except OSError:
            pass
    return found


STOPPED = ["updater_hook: failed to execute action: 0",
           "updater_hook: upgrade flow is interruptted by hard type pre-hook, err=255"]


def rsync_argv(layout, addr):
    return [RSYNC, "--port=874", "-ltsRcp", f"--password-file={layout.password_file}", HANDLER,
            f"root@{addr}::veskha_root"]


# ---- two nodes ----------------------------------------------------------------------------------

def test_builtin_layout_prepares_the_peer(ha_pair):
    pair = ha_pair(layout="builtin", build=BUILD)
    active, peer = pair.active_node, pair.peer_node
    pair.start_peer()
    r = pair.run_active([UPDATER, "-k", "pre"])
    assert r.rc == 0, r.stderr_text
    assert hook_logs(r) == []

    handler = pair.active.read(HANDLER)
    assert handler.decode() == with_branch(handler_source(), '"STRUCT  ")', UPDT_PRE_BRANCH)
    # The peer holds the same file, made executable as it was.
    assert pair.peer.read(HANDLER) == handler
    assert os.stat(pair.peer.host_path(HANDLER)).st_mode & 0o777 == 0o755
    # It came through the daemon, as the module's user root, who had to give
    # the password.
    rsyncd_log = pair.peer.read_text("/var/log/rsyncd.log")
    assert re.search(r"\] rsync to veskha_root/ from root@", rsyncd_log), rsyncd_log
    assert re.search(r"\] recv \S+ \[[0-9.]+\] veskha_root \(root\) tmp/ha/handle_ais\.sh "
                     + str(len(handler)) + "\n", rsyncd_log), rsyncd_log
    assert pair.rsync.argvs == [rsync_argv(BUILTIN, peer.addr)]

    # The peer was told, and the inserted branch took the message: our own
    # UPDT_PRE branch behind it never ran.
    assert [c.argv for c in active.crm_node[0].calls] == [
        ["/bin/crm_node", "--node=host1", "--mesg=UPDT_PRE"]]
    assert [m["text"] for m in peer.received()] == ["UPDT_PRE"]
    assert peer.sim("log") == "[UPDT_PRE]\n"
    assert peer.sim("branches") == ""
    assert [c.argv for c in active.tools[0].calls] == [
        [BUILTIN.tool, "--status"], [BUILTIN.tool, "--remote-name"],
        [BUILTIN.tool, "--remote-drbdip"]]

    # Row 4 copied the peer's disk information on the active node.
    assert pair.active.read(INFO_COPY) == pair.active.read(INFO_REMOTE)

    # The branch's wait loop goes on in the background on the peer; it ends
    # with the peer's services.
    looping = handler_processes(pair.peer_handle.pids())
    assert looping
    stopped = pair.stop_peer()
    assert stopped.stopped and stopped.rc == 0, stopped.stderr_text
    assert handler_processes(looping) == []



def test_peer_refusing_the_password_stops_the_run(ha_pair):
    pair = ha_pair(layout="builtin", build=BUILD)
    pair.active.write(BUILTIN.password_file, "not the password\n", 0o600)
    pair.start_peer()
    r = pair.run_active([UPDATER, "-k", "pre"])
    assert r.rc == 255
    assert hook_logs(r) == [
        "updater_hook_pre_lib: Failed to sync the updated handle ais file to remote"] + STOPPED
    assert "auth failed on module veskha_root" in pair.peer.read_text("/var/log/rsyncd.log")
    assert pair.peer.read_text(HANDLER) == handler_source()
    assert [c.argv for s in pair.active_node.crm_node for c in s.calls] == []
    assert pair.peer_node.received() == []

PATCH = "/var/tmp/patch/upd@te.pat"
CHECK_REQUEST = f"P_CHKREQ{4242:8d}{PATCH}"
# Sends a patch-check request to the peer and waits for its answer file.
ASK_PATCH_CHECK = f"""
crm_node --node=host1 --mesg='{CHECK_REQUEST}' || exit 1
n=0
while ! ls /tmp/ha/.ha.patch.check.* >/dev/null 2>&1; do
    n=$((n + 1)); [ $n -gt 500 ] && exit 2; sleep 0.02
done
cat /tmp/ha/.ha.patch.check.*
"""


def test_package_layout_puts_the_patch_check_branch_first(ha_pair):
    pair = ha_pair(layout="package", build=BUILD)
    active, peer = pair.active_node, pair.peer_node
    pair.peer.write(PATCH, b"p" * 1000)
    pair.peer.standin("/usr/vesk/bin/veskgetkeyvalue", stdout="7.1\n")
    check = pair.peer.standin("/usr/vesk/sbin/veskupgrade", stdout="patch ok\n")
    pair.start_peer()

    r = pair.run_active([UPDATER, "-k", "pre"])
    assert r.rc == 0, r.stderr_text
    assert hook_logs(r) == []
    handler = pair.active.read(HANDLER)
    assert handler.decode() == with_branch(handler_source(), '"P_CHKREQ")', P_CHKREQ_BRANCH)
    assert pair.peer.read(HANDLER) == handler
    assert pair.rsync.argvs == [rsync_argv(PACKAGE, peer.addr)]
    assert [c.argv for c in active.tools[0].calls] == [
        [PACKAGE.tool, "--status"], [PACKAGE.tool, "--remote-name"],
        [PACKAGE.tool, "--remote-drbdip"]]
    # Nothing is sent to the peer with this layout.
    assert [c.argv for s in active.crm_node for c in s.calls] == []
    assert peer.received() == []

    # A patch-check request now meets the inserted branch on the peer, which
    # answers in the background with a file message.
    r = pair.run_active(ASK_PATCH_CHECK)
    assert r.rc == 0, r.stderr_text
    assert r.stdout_text == "P_CHKRES\n4242\n0"
    assert [m["text"] for m in peer.received()] == [CHECK_REQUEST]
    (answer,) = active.received()
    assert answer["kind"] == "file" and answer["size"] == len("P_CHKRES\n4242\n0")
    assert re.fullmatch(r"/tmp/ha/\.ha\.patch\.check\.\d+", answer["path"])
    assert peer.sim("log") == "[check patch_new]\n"
    assert peer.sim("branches") == ""
    # half the patch's size for the web service's status query
    assert peer.sim("server.pat.size.seen") == "500\n"
    assert [c.argv for c in check.calls] == [["/usr/vesk/sbin/veskupgrade", "--check-pat", PATCH]]
    assert pair.peer.exists(PATCH)
    assert pair.stop_peer().rc == 0


# ---- one node, every decision -------------------------------------------------------------------

CP = "/bin/cp"
SED = "/bin/sed"
CRM = "/bin/crm_node"
PEER_ADDR = "127.31.0.7"


def sed_script(address, branch):
    """The one sed argument that inserts branch before the line matching
    address: line ends become backslash-n, backslashes are doubled."""
    body = branch.rstrip("\n").replace("\\", "\\\\").replace("\n", "\\n")
    return f"/{address}/ i {body}"


def test_sed_scripts_are_one_argument_each():
    updt_pre = sed_script('"STRUCT  ")', UPDT_PRE_BRANCH)
    p_chkreq = sed_script('"P_CHKREQ")', P_CHKREQ_BRANCH)
    assert (len(updt_pre), len(p_chkreq)) == (567, 1342)
    assert "\n" not in updt_pre + p_chkreq
    assert 'grep "\\\\<$($HA_PREFIX/sbin/veskha --local-name)\\\\>"' in updt_pre
    assert "\\nfi \\nresponse=" in p_chkreq and "$((patch_size/2))" in p_chkreq


# What rsync and crm_node see: how many HA tool processes the hook still
# holds (the pipe of "--remote-drbdip" stays open until the hook returns).
def holding(name, rc=0):
    return Reply(script=f"awk '$2 == \"(veskha)\"' /proc/[0-9]*/stat | wc -l "
                        f"> /tmp/veskha.during.{name}; exit {rc}")


def single_node(make_device, updater_bin, *, running=True, active=True, layout=BUILTIN,
                status="healthy\n", remote_name="host1\n", drbdip=PEER_ADDR, sed=None,
                rsync=None, crm="record", info=True, handler_file=(0o755, 0), info_file=(0o644, 0)):
    files = {"/etc.defaults/VERSION": f'buildnumber="{BUILD}"\n',
             "/etc.defaults/veskinfo.conf": 'support_ha="yes"\n',
             "/etc/veskinfo.conf": f'runha="{"yes" if running else "no"}"\n',
             HANDLER: (handler_source(), *handler_file),
             "/var/lib/ha/.keep": ""}
    if active:
        files["/tmp/ha_role_active"] = ""
    if info:
        files[INFO_REMOTE] = ("disks of the peer\n", *info_file)
    if layout.package:
        files[INFO] = 'package="HighAvailability"\n'
    from devsim import File
    files = {p: File(*c) if isinstance(c, tuple) else c for p, c in files.items()}
    dev = make_device(files=files)
    dev.install(updater_bin, UPDATER)
    progs = {
        "tool": dev.standin(layout.tool, match=tool_replies(status, remote_name, drbdip, None),
                            rc=1),
        "sed": dev.standin(SED, **(sed or Reply(real=True))),
        "rsync": dev.standin(RSYNC, **(rsync or holding("rsync"))),
        "cp": dev.standin(CP, real=True),
    }
    if crm == "record":
        progs["crm"] = dev.standin(CRM, **holding("crm_node"))
    elif crm is not None:
        progs["crm"] = dev.standin(CRM, **crm)
    return dev, progs


def argvs(layout, drbdip, name):
    tool = layout.tool
    script = (sed_script('"P_CHKREQ")', P_CHKREQ_BRANCH) if layout.package
              else sed_script('"STRUCT  ")', UPDT_PRE_BRANCH))
    return {"status": [tool, "--status"], "name": [tool, "--remote-name"],
            "drbd": [tool, "--remote-drbdip"], "sed": [SED, "-i", script, HANDLER],
            "rsync": rsync_argv(layout, drbdip), "crm": [CRM, f"--node={name}", "--mesg=UPDT_PRE"],
            "cp": [CP, INFO_REMOTE, INFO_COPY]}


FULL = ["status", "name", "drbd", "sed", "rsync", "crm", "cp"]
KILLED = Reply(script='kill -KILL "$$"')

# name, device settings, exit status, hook messages, commands run (keys of
# argvs), the handler afterwards ("inserted" or "unchanged")
CASES = [
    ("standalone", dict(running=False), 0, [], [], "unchanged"),
    ("passive node", dict(active=False), 0, [], ["cp"], "unchanged"),
    ("healthy", {}, 0, [], FULL, "inserted"),
    ("healthy and more words", dict(status="healthy 2 nodes online\n"), 0, [], FULL, "inserted"),
    ("not healthy", dict(status="degraded split\n"), 0,
     ["updater_hook_pre_lib: HA is not healthy(degraded), skip run pre hook"],
     ["status", "cp"], "unchanged"),
    ("status prints nothing", dict(status=None), 255,
     ["updater_hook_pre_lib: Failed to get HA status"] + STOPPED, ["status"], "unchanged"),
    ("status only blanks", dict(status=" \n\n"), 255,
     ["updater_hook_pre_lib: Failed to get HA status"] + STOPPED, ["status"], "unchanged"),
    ("no peer name", dict(remote_name=None), 255,
     ["updater_hook_pre_lib: Failed to get remote host name"] + STOPPED,
     ["status", "name"], "unchanged"),
    ("no drbd address", dict(drbdip=None), 255,
     ["updater_hook_pre_lib: Failed to get remote drbd ip"] + STOPPED,
     ["status", "name", "drbd"], "unchanged"),
    # The first line is taken as read, its line end included.
    ("drbd address on two lines", dict(drbdip=PEER_ADDR + "\n127.31.0.8\n"), 0, [], FULL,
     "inserted"),
    # Arguments that would be cut to fit are not run at all.
    ("drbd address too long for the destination", dict(drbdip="1" * 1006), 255,
     ["updater_hook_pre_lib: Failed to sync the updated handle ais file to remote"] + STOPPED,
     ["status", "name", "drbd", "sed"], "inserted"),
    ("peer name too long for the message", dict(remote_name="h" * 1017 + "\n"), 255,
     ["updater_hook_pre_lib: Failed to send ais to remote"] + STOPPED,
     ["status", "name", "drbd", "sed", "rsync"], "inserted"),
    ("longest destination and message that fit",
     dict(drbdip="1" * 1005, remote_name="h" * 1016 + "\n"), 0, [], FULL, "inserted"),
    ("sed exits 4", dict(sed=Reply(rc=4)), 0, [], FULL, "unchanged"),
    ("sed killed", dict(sed=KILLED), 255,
     ["updater_hook_pre_lib: Failed to sed file: /tmp/ha/handle_ais.sh"] + STOPPED,
     ["status", "name", "drbd", "sed"], "unchanged"),
    ("rsync exits 23", dict(rsync=holding("rsync", 23)), 255,
     ["updater_hook_pre_lib: Failed to sync the updated handle ais file to remote"] + STOPPED,
     ["status", "name", "drbd", "sed", "rsync"], "inserted"),
    ("crm_node missing", dict(crm=None), 255,
     ["updater_hook_pre_lib: Failed to send ais to remote"] + STOPPED,
     ["status", "name", "drbd", "sed", "rsync"], "inserted"),
    ("crm_node killed", dict(crm=KILLED), 255,
     ["updater_hook_pre_lib: Failed to send ais to remote"] + STOPPED, FULL[:-1], "inserted"),
    ("crm_node exits 1", dict(crm=Reply(rc=1)), 0, [], FULL, "inserted"),
    ("disk information missing", dict(info=False), 0,
     ["updater_hook_pre_lib: Failed to copy /tmp/ha/info_hd.remote"], FULL, "inserted"),
    # What goes to the peer or into /var/lib must be root's alone.
    *[(f"handler {what}", dict(handler_file=owner), 255,
       ["updater_hook_pre_lib: Failed to sed file: /tmp/ha/handle_ais.sh"] + STOPPED,
       ["status", "name", "drbd"], "unchanged")
      for what, owner in [("another user's", (0o755, 1000)), ("writable by others", (0o777, 0))]],
    *[(f"disk information {what}", dict(info_file=owner), 0,
       ["updater_hook_pre_lib: Failed to copy /tmp/ha/info_hd.remote"], FULL[:-1], "inserted")
      for what, owner in [("another user's", (0o644, 1000)), ("writable by its group", (0o664, 0))]],
    ("package layout", dict(layout=PACKAGE), 0, [],
     ["status", "name", "drbd", "sed", "rsync", "cp"], "inserted"),
    ("package layout, passive node", dict(layout=PACKAGE, active=False), 0, [], ["cp"],
     "unchanged"),
]


@pytest.mark.parametrize("name, settings, rc, logs, commands, handler", CASES,
                         ids=[c[0] for c in CASES])
def test_single_node(make_device, updater_bin, name, settings, rc, logs, commands, handler):
    layout = settings.get("layout", BUILTIN)
    dev, progs = single_node(make_device, updater_bin, **settings)
    r = dev.run([UPDATER, "-k", "pre"], timeout=60)
    assert r.rc == rc, r.stderr_text
    assert hook_logs(r) == logs

    drbdip = settings.get("drbdip", PEER_ADDR)
    want = argvs(layout, drbdip.splitlines(keepends=True)[0] if drbdip else None,
                 (settings.get("remote_name", "host1\n") or "").strip())
    ran = [c.argv for key in ("tool", "sed", "rsync", "crm", "cp") if key in progs
           for c in progs[key].calls]
    assert ran == [want[k] for k in commands]
    # The commands run with the library's default set-up: the environment
    # reduced to PATH, the working directory "/".
    for key in ("sed", "rsync", "crm", "cp"):
        for c in progs[key].calls if key in progs else ():
            # (LC_CTYPE is the stand-in's own: Python adds it in the C locale)
            assert (sorted(set(c.env) - {"LC_CTYPE"}), c.cwd) == (["PATH"], "/"), key
    # The pipe of "--remote-drbdip" is still open while rsync and crm_node run.
    for prog in ("rsync", "crm_node"):
        if dev.exists(f"/tmp/veskha.during.{prog}"):
            assert dev.read_text(f"/tmp/veskha.during.{prog}") == "1\n", prog

    source = handler_source()
    if handler == "inserted":
        source = (with_branch(source, '"P_CHKREQ")', P_CHKREQ_BRANCH) if layout.package
                  else with_branch(source, '"STRUCT  ")', UPDT_PRE_BRANCH))
    assert dev.read_text(HANDLER) == source
    if "cp" in commands and settings.get("info", True):
        assert dev.read(INFO_COPY) == b"disks of the peer\n"
    else:
        assert not dev.exists(INFO_COPY)
