"""The demo ("make demo") end to end: the pre-update hooks on the active node
of an HA pair, then the update, and nothing of the host left behind."""
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO = os.path.join(HERE, "..", "..", "tools", "demo.py")


# devsim_session in the tests: skipped like every simulator test without root.
def run_demo(updater_bin, *args):
    build = os.path.dirname(updater_bin)
    return subprocess.run([sys.executable, DEMO, "--build-dir", build, *args],
                          capture_output=True, text=True, timeout=300)


def test_full_update_of_an_ha_node(devsim_session, updater_bin):
    if not os.path.isfile(os.path.join(os.path.dirname(updater_bin), "vault_probe")):
        pytest.skip("the vault probe is not built yet")
    r = run_demo(updater_bin)
    assert r.returncode == 0, r.stdout + r.stderr
    out = r.stdout
    for line in [
        "the peer's copy is byte-identical",
        "messages the peer received: 'UPDT_PRE', 'API_REQ ",
        "KPTI mitigation: active node true, peer true (was false)",
        "re-keyed to the current key (512 bytes); package library copies left: 0 of 4",
        "Succeeded in synchronizing KPTI setting",
        "Congratulations!! The update has been completed!!",
        "host: device state removed, loop devices released, no mounts left: yes",
    ]:
        assert line in out, out
    assert out.count("exit status: 0") == 2, out


def test_refused_package(devsim_session, updater_bin):
    r = run_demo(updater_bin, "--refuse")
    assert r.returncode == 0, r.stdout + r.stderr
    assert "exit status: 10 (the update was refused)" in r.stdout, r.stdout
