"""Pre- and post-update hooks ("updater -k pre|post") on a simulated device:
which rows apply to the running build, how a failing or crashing hook ends
the run, the VM cluster rows with the virtualization package's tools as
stand-ins. Tables of our own run through the probe program
tests/sim/helpers/hook_probe.cpp."""
import re

import pytest

from devsim import Dir, Reply
from updater_fixtures import hook_logs

# The build's program behind the `probe` fixture.
PROBE_PROGRAM = "hook_probe"

ENV = {"ASAN_OPTIONS": "verify_asan_link_order=0"}
UPDATER = "/root/updater"

VERSION = "/etc.defaults/VERSION"
CCCINFO = "/usr/vesk/etc/ccc/cccinfo.conf"
TOOL = "/var/packages/Virtualization/target/bin/veskccctool"
PREPARE = "/usr/vesk/bin/veskcccupgradeprepare"
GUEST = "/var/packages/Virtualization/target/bin/veskcccguest"

EXEC_23722 = "updater_hook: execute hook action for version: 23722"
EXEC_25000 = "updater_hook: execute hook action for version: 25000"
# The key vault row on these devices, which have no boot partition: the mount
# fails, the hook is soft, and the walk goes on.
VAULT_23722 = [EXEC_23722, "updater_hook_pre_lib: UpdateVeskPKIVaultKey fail (open)",
               "updater_hook: failed to execute action: 23722"]
COMPATIBLE = ["ccc: CCC host upgrade preparing...",
              "ccc: New version VOS is compatible with current cluster",
              "ccc: Start to shutdown guests before upgrading"]


def version(build):
    return f'majorversion="7"\nbuildnumber="{build}"\nsmallfixnumber="0"\n'


def hook_device(make_device, updater_bin, build=23000, ccc=False, files=None):
    all_files = {}
    if build is not None:
        all_files[VERSION] = version(build)
    if ccc:
        all_files[CCCINFO] = 'runccc="yes"\n'
    all_files.update(files or {})
    dev = make_device(files=all_files)
    dev.install(updater_bin, UPDATER)
    return dev




def run_hooks(dev, mode):
    return dev.run([UPDATER, "-k", mode], timeout=60)


# ---- which rows apply ---------------------------------------------------------------------------

@pytest.mark.parametrize("build, keyed", [
    (23722, [*VAULT_23722, EXEC_25000]),   # the comparison includes the key
    (23723, [EXEC_25000]),               # the vault row is skipped without a word
    (25000, [EXEC_25000]),
    (25001, []),                         # only the four rows keyed 0
])
def test_rows_apply_up_to_their_build(make_device, updater_bin, build, keyed):
    # With the cluster service on, row 1 shows that the unkeyed rows always run.
    dev = hook_device(make_device, updater_bin, build=build, ccc=True)
    guest = dev.standin(GUEST)
    r = run_hooks(dev, "pre")
    assert r.rc == 0
    assert hook_logs(r) == COMPATIBLE + keyed
    assert guest.argvs == [[GUEST, "-S"]]


@pytest.mark.parametrize("text", [None, "majorversion=7\n", 'buildnumber=""\n', "buildnumber=abc\n"],
                         ids=["missing", "no-key", "empty", "not-a-number"])
def test_unknown_build_runs_every_row(make_device, updater_bin, text):
    dev = hook_device(make_device, updater_bin, build=None,
                      files={VERSION: text} if text is not None else None)
    r = run_hooks(dev, "pre")
    assert r.rc == 0
    logged = ["updater_hook: Failed to get buildnum from /etc.defaults/VERSION"] if text in (
        None, "majorversion=7\n") else []
    assert hook_logs(r) == logged + [*VAULT_23722, EXEC_25000]


# ---- the VM cluster row -------------------------------------------------------------------------

@pytest.mark.parametrize("prepare_rc, rc", [(2, 56), (3, 58), (4, 57), (255, 57)])
def test_cluster_refusal_stops_the_walk(make_device, updater_bin, prepare_rc, rc):
    # Build 23000 is older than the oldest build the new system is compatible with.
    dev = hook_device(make_device, updater_bin, ccc=True)
    tool = dev.standin(TOOL, match=[("^--cluster-size$", Reply(rc=3))], rc=99)
    prepare = dev.standin(PREPARE, rc=prepare_rc)
    r = run_hooks(dev, "pre")
    assert r.rc == rc
    # The HA, vault and KPTI rows never run: no keyed row announces itself.
    assert hook_logs(r) == [
        "ccc: CCC host upgrade preparing...",
        "ccc: New version VOS is INCOMPATIBLE",
        "ccc: Cluster has 3 member, need to do upgrade prepare",
        f"ccc: CCC upgrade prepare result[{prepare_rc}]",
        "updater_hook: failed to execute action: 0",
        f"updater_hook: upgrade flow is interruptted by hard type pre-hook, err={rc}",
    ]
    assert tool.argvs == [[TOOL, "--cluster-size"]]
    assert prepare.argvs == [[PREPARE]]


def test_cluster_already_upgrading_lets_the_walk_go_on(make_device, updater_bin):
    dev = hook_device(make_device, updater_bin, ccc=True,
                      files={"/usr/vesk/etc/ccc/incompatible.upgrading": ""})
    tool = dev.standin(TOOL)
    r = run_hooks(dev, "pre")
    assert r.rc == 0
    assert hook_logs(r) == ["ccc: CCC host upgrade preparing...",
                            "ccc: Cluster is already under incompatible upgrading...",
                            *VAULT_23722, EXEC_25000]
    assert tool.calls == []


@pytest.mark.parametrize("role, ran", [(False, False), (True, True)], ids=["passive", "active"])
def test_ha_node_role(make_device, updater_bin, role, ran):
    files = {"/tmp/.ha.running": "", "/tmp/ha/info_hd.remote": "disks\n", "/var/lib/ha": Dir()}
    if role:
        files["/tmp/ha_role_active"] = ""
    dev = hook_device(make_device, updater_bin, ccc=True, files=files)
    tool = dev.standin(TOOL, match=[("^--cluster-size$", Reply(rc=3))])
    prepare = dev.standin(PREPARE, rc=2)
    r = run_hooks(dev, "pre")
    if ran:
        assert r.rc == 56
        assert len(prepare.calls) == 1
    else:
        assert r.rc == 0
        assert hook_logs(r) == [
            "updater_hook_pre_lib: Passvie node for VHA, skip virtualization analyze",
            *VAULT_23722, EXEC_25000]
        assert tool.calls == [] and prepare.calls == []


def test_cluster_service_off_skips_the_cluster(make_device, updater_bin):
    dev = hook_device(make_device, updater_bin, files={CCCINFO: "runccc=no\n"})
    tool = dev.standin(TOOL)
    r = run_hooks(dev, "pre")
    assert r.rc == 0
    assert hook_logs(r) == [*VAULT_23722, EXEC_25000]
    assert tool.calls == []


def test_crashed_hook_stops_the_upgrade_flow(make_device, updater_bin):
    # The cluster tool kills the hook child that started it, in the middle of
    # the VM analysis: the hard row did not finish its work.
    dev = hook_device(make_device, updater_bin, ccc=True)
    tool = dev.standin(TOOL, match=[("^--cluster-size$", Reply(script='kill -KILL "$PPID"'))])
    prepare = dev.standin(PREPARE)
    r = run_hooks(dev, "pre")
    assert r.rc == 255
    assert hook_logs(r) == [
        "ccc: CCC host upgrade preparing...",
        "ccc: New version VOS is INCOMPATIBLE",
        "updater_hook: hook action killed by signal 9",
        "updater_hook: failed to execute action: 0",
        "updater_hook: upgrade flow is interruptted by hard type pre-hook, err=255",
    ]
    assert len(tool.calls) == 1
    assert prepare.calls == []


# ---- post mode ----------------------------------------------------------------------------------

ROLLBACK_FAILED = ["updater_hook_post_lib: Failed to rollback upgrade prepare, ret: -1",
                   "updater_hook: failed to execute action: 0",
                   "updater_hook: post-hook of version 0 failed, err=255"]


@pytest.mark.parametrize("name, reply, logs", [
    ("tool answers 1", Reply(rc=1), ["ccc: CCC upgrade prepare rollback result[1]"]),
    ("tool answers 0", Reply(rc=0), ["ccc: CCC upgrade prepare rollback result[0]"]),
    ("tool killed", Reply(script='kill -KILL "$$"'),
     ["ccc: CCC upgrade prepare rollback failed"] + ROLLBACK_FAILED),
    ("no tool", None, [f"ccc: Failed to exec {TOOL}, file not exist"] + ROLLBACK_FAILED),
])
def test_post_mode_rolls_back_and_always_succeeds(make_device, updater_bin, name, reply, logs):
    dev = hook_device(make_device, updater_bin, ccc=True)
    tool = dev.standin(TOOL, **reply) if reply is not None else None
    r = run_hooks(dev, "post")
    assert r.rc == 0
    assert hook_logs(r) == logs
    if tool is not None:
        assert tool.argvs == [[TOOL, "--vos-upgrade-prepare-rollback"]]


def test_post_mode_without_the_cluster_does_nothing(make_device, updater_bin):
    dev = hook_device(make_device, updater_bin, build=None)
    tool = dev.standin(TOOL)
    r = run_hooks(dev, "post")
    assert r.rc == 0
    # The build number is read in post mode too; the one post row has key 0.
    assert hook_logs(r) == ["updater_hook: Failed to get buildnum from /etc.defaults/VERSION"]
    assert tool.calls == []


# ---- tables of our own --------------------------------------------------------------------------

def probe_run(dev, probe, mode, *rows):
    r = dev.run([probe, mode, *rows], timeout=60, env=ENV)
    ran = [int(m[1]) for rec in r.logs if (m := re.fullmatch(r"hook_probe action (\d)", rec.message))]
    return r, ran


@pytest.mark.parametrize("name, rows, rc, ran, logs", [
    ("soft failure, hard row still runs", ["0:hard:0", "23722:soft:3", "25000:hard:0"], 0, [0, 1, 2],
     [EXEC_23722, "updater_hook: failed to execute action: 23722", EXEC_25000]),
    ("soft failure, then a hard failure", ["0:hard:0", "23722:soft:3", "25000:hard:9"], 9, [0, 1, 2],
     [EXEC_23722, "updater_hook: failed to execute action: 23722", EXEC_25000,
      "updater_hook: failed to execute action: 25000",
      "updater_hook: upgrade flow is interruptted by hard type pre-hook, err=9"]),
    ("hard action returns -1", ["0:hard:-1", "0:hard:0"], 255, [0],
     ["updater_hook: failed to execute action: 0",
      "updater_hook: upgrade flow is interruptted by hard type pre-hook, err=255"]),
    ("hard action crashes", ["0:soft:0", "0:hard:crash", "0:hard:0"], 255, [0, 1],
     ["updater_hook: hook action killed by signal 11", "updater_hook: failed to execute action: 0",
      "updater_hook: upgrade flow is interruptted by hard type pre-hook, err=255"]),
    ("soft action crashes", ["0:soft:crash", "0:hard:0"], 0, [0, 1],
     ["updater_hook: hook action killed by signal 11", "updater_hook: failed to execute action: 0"]),
    ("row newer than the system", ["22000:hard:5", "0:hard:0"], 0, [1], []),
])
def test_pre_walk(make_device, probe, name, rows, rc, ran, logs):
    dev = make_device(files={VERSION: version(23000)})
    r, actions = probe_run(dev, probe, "pre", *rows)
    assert r.rc == rc
    assert actions == ran
    assert hook_logs(r) == logs


def test_post_walk_goes_on_after_failures(make_device, probe):
    dev = make_device(files={VERSION: version(23000)})
    r, actions = probe_run(dev, probe, "post", "0:hard:-1", "23722:hard:crash", "0:soft:0")
    assert r.rc == 0
    assert actions == [0, 1, 2]
    assert hook_logs(r) == [
        "updater_hook: failed to execute action: 0", "updater_hook: post-hook of version 0 failed, err=255",
        EXEC_23722, "updater_hook: hook action killed by signal 11",
        "updater_hook: failed to execute action: 23722",
        "updater_hook: post-hook of version 23722 failed, err=255"]
