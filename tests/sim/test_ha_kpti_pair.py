"""KPTI setting sync between two simulated HA nodes ("updater -k pre" on the
active node of a build that still runs row 6): the active node's setting is
asked of the peer as an "API_REQ " message, the peer's handler runs its web
API and sends the answer back as a file message, and the peer ends up with
the active node's setting."""
import re

import pytest

from ha_pair import KPTI_STORE, UPDATER, WEBAPI, ha_pair  # noqa: F401  (ha_pair is a fixture)
from test_ha_peer_prep import hook_logs

SET = ("--exec api=VESK.Core.Hardware.SpectreMeltdown method=set version=1 "
       "enable_spectre_meltdown_mitigation=")


@pytest.mark.parametrize("layout, active, peer, messenger", [
    ("builtin", True, False, "/usr/bin/crm_node"),
    ("package", False, True, "/usr/local/bin/crm_node"),
], ids=["builtin, true to false", "package, false to true"])
def test_peer_takes_the_active_setting(ha_pair, layout, active, peer, messenger):
    pair = ha_pair(layout=layout, build=25000, kpti=(active, peer))
    a, p = pair.active_node, pair.peer_node
    pair.start_peer()
    r = pair.run_active([UPDATER, "-k", "pre"])
    assert r.rc == 0, r.stderr_text
    word = "true" if active else "false"
    assert hook_logs(r) == [
        "updater_hook: execute hook action for version: 25000",
        "updater_hook_pre_lib: Start synchronizing KPTI setting",
        "updater_hook_pre_lib: Retrieving KPTI setting",
        f"updater_hook_pre_lib: KPTI setting: {'enabled' if active else 'disabled'}",
        "updater_hook_pre_lib: Setting remote KPTI",
        "updater_hook_pre_lib: Succeeded in synchronizing KPTI setting",
    ]
    assert (pair.active.read_text(KPTI_STORE), pair.peer.read_text(KPTI_STORE)) == (word, word)

    # The request named the hook's process; the peer ran exactly that call
    # and its answer came back under the same process id.
    (request,) = [c.argv for s in a.crm_node for c in s.calls if "--mesg" in c.argv]
    assert request[:4] == [messenger, "--node", "host1", "--mesg"]
    m = re.fullmatch(r"API_REQ ([ \d]{8})" + re.escape(SET + word), request[4])
    assert m, request
    pid = int(m[1])
    assert [c.argv for c in p.webapi.calls] == [[WEBAPI, *(SET + word).split()]]
    # (the built-in layout's peer preparation told the peer first)
    assert [x["text"] for x in p.received()] == ["UPDT_PRE"] * (layout == "builtin") + [request[4]]
    assert [(x["kind"], x["path"]) for x in a.received()] == [
        ("file", f"/tmp/ha/ha.webapi.return.{pid}")]
    assert pair.active.read_text(f"/tmp/ha/ha.webapi.return.{pid}") == '{"success":true}\n'
    assert p.sim("branches") == "API_REQ \n"
    assert pair.stop_peer().rc == 0
