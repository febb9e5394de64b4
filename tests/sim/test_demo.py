"""The demo ("make demo") end to end: the pre-update hooks on the active node
of an HA pair, then the update, and nothing of the host left behind."""
import os
import shutil
import subprocess
import sys

from support import built, scratch_dir

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO = os.path.join(HERE, "..", "..", "tools", "demo.py")


# devsim_session in the tests: skipped like every simulator test without root.
def run_demo(updater_bin, *args):
    build = os.path.dirname(updater_bin)
    return subprocess.run([sys.executable, DEMO, "--build-dir", build, *args],
                          capture_output=True, text=True, timeout=300)


def test_full_update_of_an_ha_node(devsim_session, updater_bin):
    built("vault_probe")
    r = run_demo(updater_bin)
    assert r.returncode == 0, r.stdout + r.stderr
    out = r.stdout
    for line in [
        "the peer's copy is byte-identical",
        "messages the peer received: 'UPDT_PRE', 'API_REQ ",
        "KPTI mitigation: active node true, peer true (was false)",
        "re-keyed: opens with the current key, content kept; package library copies left: 0 of 4",
        "Succeeded in synchronizing KPTI setting",
        "Congratulations!! The update has been completed!!",
        "host: device state removed, loop devices released, no mounts left: yes",
    ]:
        assert line in out, out
    assert out.count("exit status: 0") == 2, out
    assert "NOT DONE" not in out and "step not done" not in r.stderr, out + r.stderr


def test_refused_package(devsim_session, updater_bin):
    r = run_demo(updater_bin, "--refuse")
    assert r.returncode == 0, r.stdout + r.stderr
    assert "exit status: 10 (the update was refused)" in r.stdout, r.stdout


def test_a_step_that_did_not_happen_fails_the_demo(devsim_session, updater_bin):
    """Without its key vault probe the demo cannot show the re-keying: it
    says so, names the step and fails, whatever else went well. The build
    lies below /tmp with a blank in its path, which a device shows empty."""
    with scratch_dir("/tmp", prefix="demo build ") as top:
        for name in ("updater", "cksum_list"):
            shutil.copy2(os.path.join(os.path.dirname(updater_bin), name), top)
        r = run_demo(os.path.join(top, "updater"))
    assert r.returncode == 1, r.stdout + r.stderr
    assert f"demo: step not done: key vault: {top}/vault_probe is not built" in r.stderr, r.stderr
    # the rest ran, and the summary shows only what was seen
    assert "Congratulations!! The update has been completed!!" in r.stdout, r.stdout
    assert "key vault: not shown (no legacy vault to re-key)" in r.stdout
    assert "re-keyed" not in r.stdout
