"""KPTI setting sync before an update ("updater -k pre", row 6) on one
simulated HA node: the web API, the HA tool and the cluster messenger are
stand-ins; the messenger plays the peer by writing the answer file the peer's
HA software would deliver."""
import json
import re

import pytest

from devsim import Dir, Reply

UPDATER = "/root/updater"
WEBAPI = "/usr/vesk/bin/veskwebapi"
TOOL = "/usr/vesk/veskha/sbin/veskha"
MESSENGER = "/usr/bin/crm_node"
PKG_TOOL = "/usr/local/bin/veskha"
PKG_MESSENGER = "/usr/local/bin/crm_node"
PKG_INFO = "/var/packages/HighAvailability/INFO"
HA_CONF = "/usr/vesk/etc/packages/HighAvailability/ha.conf"
GET_ARGS = ["--exec", "api=VESK.Core.Hardware.SpectreMeltdown", "method=get", "version=1"]
SET_ARGS = ("--exec api=VESK.Core.Hardware.SpectreMeltdown method=set version=1 "
            "enable_spectre_meltdown_mitigation=")

START = "Start synchronizing KPTI setting"
RETRIEVING = "Retrieving KPTI setting"
SETTING_REMOTE = "Setting remote KPTI"
LOCAL_FAILED = "Failed to get local KPTI setting"
REMOTE_FAILED = "Failed to set remote KPTI"
SUCCEEDED = "Succeeded in synchronizing KPTI setting"
BAD_LOCAL = "Failed to check KPTI resposne"

# The messenger as the peer: the requester's pid from columns 9-16 of the
# request names the answer file.
PEER = r'''
pid=$(printf '%s' "$4" | cut -b 9-16 | tr -d ' ')
printf '%s' "$ANSWER" > /tmp/ha/ha.webapi.return.$pid
'''


def setting(value):
    return json.dumps({"success": True, "data": {"enable_spectre_meltdown_mitigation": value}})


def kpti_node(make_device, updater_bin, *, running=True, active=True, host1=True,
              stack=True, support="yes", package=False, files=None):
    """An HA node on build 25000 (the last build the sync runs for)."""
    all_files = {
        "/etc.defaults/VERSION": 'majorversion="7"\nbuildnumber="25000"\nsmallfixnumber="0"\n',
        "/etc.defaults/veskinfo.conf": f'support_spectre_meltdown_mitigation="{support}"\n',
        "/tmp/ha": Dir(),
        "/var/lib/ha": Dir(),
        "/tmp/ha/info_hd.remote": "disks\n",
        HA_CONF: "host0=node-a\n" + ("host1=node-b\n" if host1 else ""),
        "/tmp/ha/ha_node_status": "node-a: ONLINE\nnode-b: ONLINE\n",
    }
    if running:
        all_files["/tmp/.ha.running"] = ""
    if active:
        all_files["/tmp/ha_role_active"] = ""
    if stack:
        # Pid 1, the device's init, is always alive.
        all_files.update({"/run/corosync.pid": "1\n", "/run/pacemaker.pid": "1\n"})
    if package:
        all_files[PKG_INFO] = 'package="HighAvailability"\n'
    all_files.update(files or {})
    dev = make_device(files=all_files)
    dev.install(updater_bin, UPDATER)
    # The HA peer-preparation rows run first: an unhealthy status keeps them out.
    for tool in (TOOL, PKG_TOOL, "/var/packages/HighAvailability/target/sbin/veskha"):
        dev.standin(tool, match=[("^--status$", Reply(stdout="degraded\n")),
                                 ("^--remote-name$", Reply(stdout="node-b\n"))])
    return dev


def webapi(dev, stdout, rc=0):
    return dev.standin(WEBAPI, stdout=stdout, rc=rc)


def peer(dev, answer, path=MESSENGER):
    quoted = "'" + answer.replace("'", "'\\''") + "'"
    return dev.standin(path, script=PEER.replace('"$ANSWER"', quoted))


_LINE = re.compile(r"^updater_hook_pre_lib:\d+ (.*)$")


def kpti_logs(r):
    """The texts of the sync's messages (all errors), line numbers left out."""
    out = []
    for rec in r.logs:
        m = _LINE.match(rec.message)
        if m and not m[1].startswith("HA is not healthy("):
            assert rec.priority == 3, rec
            out.append(m[1])
    return out


def run_hooks(dev, timeout=60):
    return dev.run([UPDATER, "-k", "pre"], timeout=timeout)


def request_pid(call):
    """The requester's pid of an "API_REQ " message, checked for its layout."""
    argv = call.argv
    assert argv[1:3] == ["--node", "node-b"] and argv[3] == "--mesg", argv
    text = argv[4]
    assert text[:8] == "API_REQ " and re.fullmatch(r" *\d+", text[8:16]), text
    return int(text[8:16])


# ---- when the sync has nothing to do ------------------------------------------------------------

@pytest.mark.parametrize("node, expected", [
    ({"running": False, "active": False}, []),                      # standalone device
    ({"active": False}, []),                                        # passive node
    ({"host1": False}, [START, "Cluster without passive server, skip synchronizing KPTI setting"]),
    ({"support": "no"}, [START, "Do not support KPTI"]),
])
def test_nothing_to_sync(make_device, updater_bin, node, expected):
    dev = kpti_node(make_device, updater_bin, **node)
    api = webapi(dev, setting(True))
    messenger = peer(dev, '{"success":true}')
    r = run_hooks(dev)
    assert r.rc == 0, r.stderr_text
    assert kpti_logs(r) == expected
    assert api.calls == [] and messenger.calls == []


# ---- the peer confirms ---------------------------------------------------------------------------

@pytest.mark.parametrize("value, word", [(True, "enabled"), (False, "disabled")])
def test_setting_is_sent_to_the_peer(make_device, updater_bin, value, word):
    dev = kpti_node(make_device, updater_bin)
    api = webapi(dev, setting(value) + "\n")
    messenger = peer(dev, '{"success": true, "data": {}}')
    r = run_hooks(dev)
    assert r.rc == 0, r.stderr_text
    assert kpti_logs(r) == [START, RETRIEVING, f"KPTI setting: {word}", SETTING_REMOTE, SUCCEEDED]
    assert [c.argv for c in api.calls] == [[WEBAPI, *GET_ARGS]]
    [call] = messenger.calls
    pid = request_pid(call)
    assert call.argv[4] == f"API_REQ {pid:8d}{SET_ARGS}{'true' if value else 'false'}"
    assert len(call.argv[4]) <= 511
    # The answer stays where the peer left it.
    assert dev.exists(f"/tmp/ha/ha.webapi.return.{pid}")
    assert [c.argv for c in dev.get_standin(TOOL).calls if c.argv[1] == "--remote-name"] == \
        [[TOOL, "--remote-name"]]


def test_package_layout_uses_its_tools(make_device, updater_bin):
    dev = kpti_node(make_device, updater_bin, package=True)
    webapi(dev, setting(True))
    messenger = peer(dev, '{"success":true}', path=PKG_MESSENGER)
    builtin = peer(dev, '{"success":true}', path=MESSENGER)
    r = run_hooks(dev)
    assert r.rc == 0, r.stderr_text
    assert kpti_logs(r)[-1] == SUCCEEDED
    assert len(messenger.calls) == 1 and builtin.calls == []
    assert [c.argv for c in dev.get_standin(PKG_TOOL).calls] == [[PKG_TOOL, "--remote-name"]]


def test_local_answer_of_exactly_one_block(make_device, updater_bin):
    text = setting(True)
    text += " " * (1024 - len(text))
    dev = kpti_node(make_device, updater_bin)
    webapi(dev, text)
    peer(dev, '{"success":true}')
    r = run_hooks(dev)
    assert r.rc == 0, r.stderr_text
    assert kpti_logs(r)[-1] == SUCCEEDED


@pytest.mark.parametrize("name, sent_to", [
    ("node-b\n", "node-b"),
    ("node-b", "node-"),          # the last character always goes as the line end
    ("node-b\nsecond\n", "node-b"),
])
def test_peer_name_from_the_first_line(make_device, updater_bin, name, sent_to):
    dev = kpti_node(make_device, updater_bin)
    webapi(dev, setting(True))
    dev.standin(TOOL, match=[("^--status$", Reply(stdout="degraded\n")),
                             ("^--remote-name$", Reply(stdout=name))])
    messenger = peer(dev, '{"success":true}')
    r = run_hooks(dev)
    assert r.rc == 0, r.stderr_text
    assert messenger.calls[0].argv[2] == sent_to


# ---- failures stop the pre-hook run ---------------------------------------------------------------

@pytest.mark.parametrize("output", [
    json.dumps({"success": True, "data": {}}),
    json.dumps({"success": True, "data": {"enable_spectre_meltdown_mitigation": "true"}}),
    json.dumps({"success": True, "data": [True]}),
    json.dumps([{"data": {"enable_spectre_meltdown_mitigation": True}}]),
    "not json",
    "",
], ids=["no-member", "string", "data-not-object", "top-array", "garbage", "empty"])
def test_unusable_local_answer(make_device, updater_bin, output):
    dev = kpti_node(make_device, updater_bin)
    webapi(dev, output)
    messenger = peer(dev, '{"success":true}')
    r = run_hooks(dev)
    assert r.rc == 255
    assert kpti_logs(r) == [START, RETRIEVING, BAD_LOCAL, LOCAL_FAILED]
    assert messenger.calls == []


@pytest.mark.parametrize("answer", [
    '{"success": false}',
    '{"success": 1}',
    '{"success": "true"}',
    '[true]',
    'garbage',
])
def test_peer_refuses(make_device, updater_bin, answer):
    dev = kpti_node(make_device, updater_bin)
    webapi(dev, setting(True))
    messenger = peer(dev, answer)
    r = run_hooks(dev)
    assert r.rc == 255
    pid = request_pid(messenger.calls[0])
    assert kpti_logs(r) == [START, RETRIEVING, "KPTI setting: enabled", SETTING_REMOTE,
                            f"WebAPI failure: /tmp/ha/ha.webapi.return.{pid}", REMOTE_FAILED]


def test_empty_answer_file(make_device, updater_bin):
    dev = kpti_node(make_device, updater_bin)
    webapi(dev, setting(True))
    messenger = peer(dev, "")
    r = run_hooks(dev)
    assert r.rc == 255
    pid = request_pid(messenger.calls[0])
    # An empty file reads as an empty text, which is no JSON object.
    assert kpti_logs(r)[-2:] == [f"WebAPI failure: /tmp/ha/ha.webapi.return.{pid}",
                                 REMOTE_FAILED]


@pytest.mark.parametrize("name", ["", "\n"])
def test_no_peer_name(make_device, updater_bin, name):
    dev = kpti_node(make_device, updater_bin)
    webapi(dev, setting(False))
    dev.standin(TOOL, match=[("^--status$", Reply(stdout="degraded\n")),
                             ("^--remote-name$", Reply(stdout=name))])
    messenger = peer(dev, '{"success":true}')
    r = run_hooks(dev)
    assert r.rc == 255
    assert kpti_logs(r) == [START, RETRIEVING, "KPTI setting: disabled", SETTING_REMOTE,
                            "Failed to get remote host name", "Failed to get remote hostname",
                            REMOTE_FAILED]
    assert messenger.calls == []


def test_silent_peer_of_a_failed_cluster(make_device, updater_bin):
    # Without the cluster daemons the cluster state is "not running": the sync
    # goes on, and with nobody answering gives up after 42 tests 250 ms apart.
    dev = kpti_node(make_device, updater_bin, stack=False)
    webapi(dev, setting(True))
    messenger = dev.standin(MESSENGER, rc=0)
    r = run_hooks(dev, timeout=60)
    assert r.rc == 255
    pid = request_pid(messenger.calls[0])
    assert kpti_logs(r) == [START, RETRIEVING, "KPTI setting: enabled", SETTING_REMOTE,
                            f"No response: /tmp/ha/ha.webapi.return.{pid}", REMOTE_FAILED]
    assert 10.2 <= r.duration < 14, r.duration


def test_messenger_killed_is_a_command_failure(make_device, updater_bin):
    # A messenger that did not exit normally counts as not sent; any exit
    # status of its own counts as sent.
    dev = kpti_node(make_device, updater_bin)
    webapi(dev, setting(True))
    messenger = dev.standin(MESSENGER, script="kill -9 $$")
    r = run_hooks(dev)
    assert r.rc == 255
    assert kpti_logs(r)[-2:] == ["Command failure", REMOTE_FAILED]
    assert len(messenger.calls) == 1
