"""VM cluster checks on a simulated device: the compatibility record and its
override, the force file, the hard and soft prechecks, the upgrade
preparation with its choice of prepare program, the guest shutdown, the
privilege bracket around the cluster's state files, and the update run that
the cluster refuses. The operations run through the probe program
tests/sim/helpers/ccc_probe.cpp; the virtualization package's programs are
stand-ins."""
import re

import pytest

from devsim import Dir, File, Reply
from support import run_probe as run
from updater_fixtures import (Package, progress, put_package, record, run_updater, system, texts, update_log,
                              version_text)

# The build's program behind the `probe` fixture.
PROBE_PROGRAM = "ccc_probe"

VERSION = "/etc.defaults/VERSION"
CCCINFO = "/usr/vesk/etc/ccc/cccinfo.conf"
MARKER = "/usr/vesk/etc/ccc/incompatible.upgrading"
OVERRIDE = "/tmp/ccc.compatibility.record.overwrite.qc"
FORCE = "/tmp/.ccc.force.incompatible.upgrade"
TOOL = "/var/packages/Virtualization/target/bin/veskccctool"
PREPARE_SYS = "/usr/vesk/bin/veskcccupgradeprepare"
PREPARE_PKG = "/var/packages/Virtualization/target/bin/veskcccupgradeprepare"
GUEST = "/var/packages/Virtualization/target/bin/veskcccguest"

INCOMPATIBLE = "New version VOS is INCOMPATIBLE"
SHUTDOWN = "Start to shutdown guests before upgrading"


def version(build, fix="0"):
    text = f'majorversion="7"\nbuildnumber="{build}"\n'
    return text + (f'smallfixnumber="{fix}"\n' if fix is not None else "")


_CCC = re.compile(r"^ccc:\d+ (.*)$")


def ccc_logs(r):
    """The texts of the cluster code's messages, line numbers left out."""
    out = []
    for rec in r.logs:
        m = _CCC.match(rec.message)
        if m:
            out.append((rec.facility, rec.priority, m[1]) if rec.facility != 1 else m[1])
            if rec.facility == 1:
                assert rec.priority == 3, rec
    return out


# ---- compatibility record -----------------------------------------------------------------------

@pytest.mark.parametrize("name, build, fix, override, want, logs", [
    ("one below the record", "23526", "0", None, 2, []),
    ("at the record", "23527", "0", None, 0, []),
    ("above the record", "23528", "0", None, 0, []),
    ("override, fix level below", "25000", "2", "vernum_compatible=25000\ncritnum_compatible=3\n", 2,
     ["use compatibility.record.overwrite.qc 25000:3"]),
    ("override, fix level reached", "25000", "3", 'vernum_compatible="25000"\ncritnum_compatible="3"\n', 0,
     ["use compatibility.record.overwrite.qc 25000:3"]),
    ("override, older build", "24999", "9", "vernum_compatible=25000\ncritnum_compatible=3\n", 2,
     ["use compatibility.record.overwrite.qc 25000:3"]),
    ("override without critnum", "23526", "0", "vernum_compatible=25000\n", 2, []),
    ("override without critnum, default record", "25000", "0", "vernum_compatible=25000\n", 0, []),
    ("override without vernum", "23526", "0", "critnum_compatible=3\n", 2, []),
    ("override with an empty value", "23600", "0", 'vernum_compatible=25000\ncritnum_compatible=""\n', 0,
     []),
    ("override is a directory", "23526", "0", Dir(), 2, []),
])
def test_compatibility_record(make_device, probe, name, build, fix, override, want, logs):
    files = {VERSION: version(build, fix)}
    if override is not None:
        files[OVERRIDE] = override
    dev = make_device(files=files)
    out, r = run(dev, probe, "CCCCheckCompatibility")
    assert out == [f"CCCCheckCompatibility={want}"]
    assert ccc_logs(r) == logs


_RECORD = "vernum_compatible=25000\ncritnum_compatible=3\n"


@pytest.mark.parametrize("name, mode, uid, used", [
    ("root's, read-only for others", 0o644, 0, True),
    ("root's, writable by others", 0o666, 0, False),
    ("root's, writable by its group", 0o664, 0, False),
    ("another user's", 0o644, 1000, False),
])
def test_compatibility_override_counts_only_when_no_one_else_may_write_it(make_device, probe, name, mode,
                                                                           uid, used):
    # Build 23600 passes the built-in record; the override's record refuses it.
    dev = make_device(files={VERSION: version("23600"), OVERRIDE: File(_RECORD, mode=mode, uid=uid)})
    out, r = run(dev, probe, "CCCCheckCompatibility")
    assert out == [f"CCCCheckCompatibility={2 if used else 0}"]
    assert ccc_logs(r) == (["use compatibility.record.overwrite.qc 25000:3"] if used else [])
    if not used:
        assert any(OVERRIDE in x.message for x in r.logs), r.logs


def test_unreadable_versions(make_device, probe):
    dev = make_device(files={VERSION: version("23527", fix=None)})
    out, r = run(dev, probe, "CCCCheckCompatibility")
    # Without a fix level the system counts as level 0.
    assert out == ["CCCCheckCompatibility=0"]
    assert len(ccc_logs(r)) == 1
    assert re.fullmatch(r"Get smallfixnumber fail\[0x2000 file_get_key_value:\d+\]", ccc_logs(r)[0])

    dev.remove(VERSION)
    out, r = run(dev, probe, "CCCCheckCompatibility")
    assert out == ["CCCCheckCompatibility=1"]
    assert len(ccc_logs(r)) == 1
    assert re.fullmatch(r"Get buildnumber fail\[0x0900 file_get_key_value:\d+\]", ccc_logs(r)[0])


# ---- hard and soft prechecks --------------------------------------------------------------------

def cluster_device(make_device, build="23000", files=None, size=None, stop=None):
    """A device of the given build; with size, the cluster tool answers
    "--cluster-size" with it and "--is-all-vm-stop-in-cluster" with stop."""
    all_files = {VERSION: version(build)}
    all_files.update(files or {})
    dev = make_device(files=all_files)
    tool = None
    if size is not None:
        tool = dev.standin(TOOL, match=[("^--cluster-size$", Reply(rc=size)),
                                        ("^--is-all-vm-stop-in-cluster$", Reply(rc=stop or 0))], rc=99)
    return dev, tool


SIZE = [TOOL, "--cluster-size"]
STOP = [TOOL, "--is-all-vm-stop-in-cluster"]


@pytest.mark.parametrize("name, size, stop, want, calls, logs", [
    ("single host", 1, None, 0, [SIZE], []),
    ("old package, cluster size", 255, None, 0, [SIZE], ["Old package version, skip check cluster size"]),
    ("size unknown", 0, None, -1, [SIZE], ["Failed to check cluster size"]),
    ("all stopped", 3, 0, 0, [SIZE, STOP], ["Cluster has 3 member, need to check all vm stop"]),
    ("unhealthy", 2, 1, 1, [SIZE, STOP],
     ["Cluster has 2 member, need to check all vm stop", "Cluster is not health during precheck"]),
    ("still running", 2, 2, 2, [SIZE, STOP],
     ["Cluster has 2 member, need to check all vm stop", "Some vm are still running during precheck"]),
    ("old package, vm stop", 2, 255, 0, [SIZE, STOP],
     ["Cluster has 2 member, need to check all vm stop", "Old package version, skip check all vm stop"]),
    ("unknown vm stop answer", 2, 7, -1, [SIZE, STOP],
     ["Cluster has 2 member, need to check all vm stop", "Unknown error 7 during precheck vm stop"]),
    ("no tool", None, None, -1, [], []),
])
def test_hard_check_of_an_incompatible_system(make_device, probe, name, size, stop, want, calls, logs):
    dev, tool = cluster_device(make_device, size=size, stop=stop)
    out, r = run(dev, probe, "CCCUpgradePreHardCheck")
    assert out == [f"CCCUpgradePreHardCheck={want}"]
    assert ccc_logs(r) == ["CCC host upgrade pre-hardchecking...", INCOMPATIBLE] + logs
    if tool is not None:
        assert tool.argvs == calls


@pytest.mark.parametrize("name, size, want, logs", [
    ("single host", 1, 0, []),
    ("old package", 255, -1, ["Old package version, skip softcheck cluster size"]),
    ("size unknown", 0, 1, ["Failed to softcheck cluster size"]),
    ("three members", 3, 1, ["Cluster has 3 member, need to softcheck"]),
    ("no tool", None, -1, []),
])
def test_soft_check_of_an_incompatible_system(make_device, probe, name, size, want, logs):
    dev, tool = cluster_device(make_device, size=size)
    out, r = run(dev, probe, "CCCUpgradePreSoftCheck")
    assert out == [f"CCCUpgradePreSoftCheck={want}"]
    # The soft check has no line of its own for the incompatibility.
    assert ccc_logs(r) == ["CCC host upgrade pre-softchecking..."] + logs
    if tool is not None:
        assert tool.argvs == [SIZE]


@pytest.mark.parametrize("name, build, files, hard, soft, logs", [
    ("compatible", "42000", {}, 0, 0, ([], [])),
    ("already upgrading", "23000", {MARKER: ""}, 0, 0,
     (["Cluster is already under incompatible upgrading during pre-hardcheck"],
      ["Cluster is already under incompatible upgrading during pre-softcheck"])),
    ("marker is a directory", "42000", {MARKER: Dir()}, 0, 0, ([], [])),
    ("unknown version", None, {}, -1, -1,
     (["Failed to check compatible version [1]"], ["Failed to check compatible version [1]"])),
])
def test_checks_without_cluster_work(make_device, probe, name, build, files, hard, soft, logs):
    dev, tool = cluster_device(make_device, build=build or "0", files=files, size=3)
    if build is None:
        dev.remove(VERSION)
    out, r = run(dev, probe, "CCCUpgradePreHardCheck", "CCCUpgradePreSoftCheck")
    assert out == [f"CCCUpgradePreHardCheck={hard}", f"CCCUpgradePreSoftCheck={soft}"]
    got = [t for t in ccc_logs(r) if not t.startswith("Get buildnumber fail")]
    assert got == (["CCC host upgrade pre-hardchecking..."] + logs[0] +
                   ["CCC host upgrade pre-softchecking..."] + logs[1])
    assert tool.calls == []


def test_force_file_makes_a_compatible_system_incompatible(make_device, probe):
    dev, tool = cluster_device(make_device, build="42000", files={FORCE: ""}, size=3, stop=0)
    out, r = run(dev, probe, "CCCUpgradePreHardCheck", "CCCUpgradePreSoftCheck")
    assert out == ["CCCUpgradePreHardCheck=0", "CCCUpgradePreSoftCheck=1"]
    assert ccc_logs(r) == ["CCC host upgrade pre-hardchecking...", INCOMPATIBLE,
                           "Cluster has 3 member, need to check all vm stop",
                           "CCC host upgrade pre-softchecking...", "Cluster has 3 member, need to softcheck"]
    assert tool.argvs == [SIZE, STOP, SIZE]

    # Only a regular file forces.
    dev.remove(FORCE)
    dev.mkdir(FORCE)
    tool.clear()
    out, _ = run(dev, probe, "CCCUpgradePreHardCheck")
    assert out == ["CCCUpgradePreHardCheck=0"]
    assert tool.calls == []


# ---- preparation --------------------------------------------------------------------------------

@pytest.mark.parametrize("name, build, size, programs, want, called, logs", [
    ("compatible", "42000", 3, {PREPARE_SYS: 2}, 0, [],
     ["New version VOS is compatible with current cluster", SHUTDOWN]),
    ("single host", "23000", 1, {PREPARE_SYS: 2}, 0, [],
     [INCOMPATIBLE, "New version VOS is incompatible but is in single host mode", SHUTDOWN]),
    ("size unknown", "23000", 0, {PREPARE_SYS: 2}, -1, [], [INCOMPATIBLE, "Failed to check cluster size"]),
    ("three members", "23000", 3, {PREPARE_SYS: 2, PREPARE_PKG: 0}, 2, [PREPARE_SYS],
     [INCOMPATIBLE, "Cluster has 3 member, need to do upgrade prepare", "CCC upgrade prepare result[2]"]),
    ("old package", "23000", 255, {PREPARE_PKG: 0}, 0, [PREPARE_PKG],
     [INCOMPATIBLE, "Old package version, skip check cluster size", "CCC upgrade prepare success"]),
    ("tool only", "23000", 3, {}, 3, [TOOL],
     [INCOMPATIBLE, "Cluster has 3 member, need to do upgrade prepare", "CCC upgrade prepare result[3]"]),
    ("no tool", "23000", None, {PREPARE_SYS: 0}, 0, [PREPARE_SYS],
     [INCOMPATIBLE, "CCC upgrade prepare success"]),
    ("nothing to prepare with", "23000", None, {}, 4, [],
     [INCOMPATIBLE, "Failed to find upgrade prepare binary", "CCC upgrade prepare failed"]),
    ("prepare program killed", "23000", 3, {PREPARE_SYS: "kill"}, 4, [PREPARE_SYS],
     [INCOMPATIBLE, "Cluster has 3 member, need to do upgrade prepare", "CCC upgrade prepare failed"]),
])
def test_prepare(make_device, probe, name, build, size, programs, want, called, logs):
    dev = make_device(files={VERSION: version(build)})
    tool = None
    if size is not None:
        tool = dev.standin(TOOL, match=[("^--cluster-size$", Reply(rc=size))], rc=3)
    progs = {}
    for path, rc in programs.items():
        progs[path] = (dev.standin(path, script='kill -KILL "$$"') if rc == "kill" else dev.standin(path, rc=rc))
    guest = dev.standin(GUEST)
    out, r = run(dev, probe, "CCCUpgradePrepare")
    assert out == [f"CCCUpgradePrepare={want}"]
    assert ccc_logs(r) == ["CCC host upgrade preparing..."] + logs
    for path, s in progs.items():
        assert s.argvs == ([[path]] if path in called else []), path
    if tool is not None:
        prepare_calls = [a for a in tool.argvs if a != SIZE]
        assert prepare_calls == ([[TOOL, "--vos-upgrade-prepare"]] if TOOL in called else [])
    assert guest.argvs == ([[GUEST, "-S"]] if SHUTDOWN in logs else [])


def test_prepare_skips_a_cluster_already_upgrading(make_device, probe):
    dev = make_device(files={VERSION: version("23000"), MARKER: ""})
    tool = dev.standin(TOOL, rc=3)
    out, r = run(dev, probe, "CCCUpgradePrepare")
    assert out == ["CCCUpgradePrepare=1"]
    assert ccc_logs(r) == ["CCC host upgrade preparing...", "Cluster is already under incompatible upgrading..."]
    assert tool.calls == []


def test_prepare_with_unknown_version_fails(make_device, probe):
    dev = make_device(files={VERSION: "majorversion=7\n"})
    out, r = run(dev, probe, "CCCUpgradePrepare")
    assert out == ["CCCUpgradePrepare=-1"]
    assert ccc_logs(r)[0] == "CCC host upgrade preparing..."
    assert ccc_logs(r)[2:] == ["Failed to check compatible version"]


@pytest.mark.parametrize("name, guest, logs", [
    ("runs", Reply(rc=0), []),
    ("fails", Reply(rc=1), []),   # only a failure to run it is noticed
    ("killed", Reply(script='kill -KILL "$$"'), ["Failed to shutdown guests before upgrading"]),
    ("missing", None, [f"Failed to exec {GUEST}, file not exist"]),
])
def test_shutdown_guests(make_device, probe, name, guest, logs):
    dev = make_device()
    s = dev.standin(GUEST, **guest) if guest is not None else None
    out, r = run(dev, probe, "CCCShutdownGuests")
    assert out == ["CCCShutdownGuests"]
    assert ccc_logs(r) == [SHUTDOWN] + logs
    if s is not None:
        assert s.argvs == [[GUEST, "-S"]]


# ---- cluster service state and the privilege bracket --------------------------------------------

@pytest.mark.parametrize("text, want", [
    ('runccc="yes"\n', 1), ("runccc=YES\n", 1), ("runccc=no\n", 0), ("other=yes\n", 0), (None, 0)])
def test_is_running(make_device, probe, text, want):
    dev = make_device(files={CCCINFO: text} if text is not None else {})
    out, r = run(dev, probe, "CCCIsRunning")
    assert out == [f"CCCIsRunning={want}"]
    assert ccc_logs(r) == []   # as root the bracket has nothing to switch


AUTH = 4     # the authorization facility
ERR, INFO = 3, 6


def test_bracket_raises_to_root_and_back(make_device, probe):
    # Files only root can read: the answers prove the bracket raised the ids.
    dev = make_device(files={CCCINFO: File('runccc="yes"\n', 0o600), MARKER: File("", 0o600),
                             "/usr/vesk/etc/ccc": Dir(0o700)})
    out, r = run(dev, probe, "effective", "1000", "1001", "CCCIsRunning", "CCCIsIncompatibleUpgrading", "ids")
    assert out == ["effective rc=0", "CCCIsRunning=1", "CCCIsIncompatibleUpgrading=1",
                   "ids euid=1000 egid=1001"]
    switches = [(AUTH, INFO, "WARNING: setresgid(-1, 0, -1)"), (AUTH, INFO, "WARNING: setresuid(-1, 0, -1)"),
                (AUTH, INFO, "WARNING: setresgid(-1, 1001, -1)"), (AUTH, INFO, "WARNING: setresuid(-1, 1000, -1)")]
    assert ccc_logs(r) == switches + switches


def test_bracket_refused(make_device, probe):
    dev = make_device(files={CCCINFO: File('runccc="yes"\n', 0o600)})
    out, r = run(dev, probe, "all", "1000", "1000", "CCCIsRunning", "ids")
    assert out == ["all rc=0", "CCCIsRunning=0", "ids euid=1000 egid=1000"]
    assert ccc_logs(r) == [(AUTH, ERR, "ERROR: setresgid(-1, 0, -1) [Operation not permitted]"),
                           (AUTH, ERR, "ERROR: ENTERCriticalSection")]


# ---- the VM cluster in the update run -----------------------------------------------------------

SYSTEM_VERSION = version_text(42000, extra='smallfixnumber="0"\n')


def failed(n):
    return f"Failed to accomplish the update! (errno = {n})"


@pytest.mark.parametrize("prepare_rc, rc", [(2, 56), (3, 58), (4, 57), (200, 57)])
def test_update_run_refused_by_the_cluster(make_device, updater_bin, prepare_rc, rc):
    # The running build 42000 is compatible; the force file makes the cluster prepare.
    dev = system(make_device, version=SYSTEM_VERSION, ccc="yes", files={FORCE: ""})
    tool = dev.standin(TOOL, match=[("^--cluster-size$", Reply(rc=3))], rc=99)
    prepare = dev.standin(PREPARE_SYS, rc=prepare_rc)
    put_package(dev, Package(), updater_bin)
    r = run_updater(dev)
    assert r.rc == rc
    assert [t for t in texts(r) if not t.startswith("ccc:")] == [
        "Start of the updater...", "orgBuildNumber = 42000, newBuildNumber=42962",
        f"fail to analyze ccc, error = {rc}", "No need to reset reason for v.42000 ", failed(rc)]
    assert ccc_logs(r) == ["CCC host upgrade preparing...", INCOMPATIBLE,
                           "Cluster has 3 member, need to do upgrade prepare",
                           f"CCC upgrade prepare result[{prepare_rc}]"]
    assert progress(dev) == record("A", -rc, 12)
    assert update_log(dev)[-1] == failed(rc)
    assert tool.argvs == [SIZE] and prepare.argvs == [[PREPARE_SYS]]


@pytest.mark.parametrize("name, ccc, files, prepare_calls", [
    ("prepare answers 1", "yes", {FORCE: ""}, 1),
    ("HA runs", "yes", {FORCE: "", "/tmp/.ha.running": "", "/tmp/ha_role_active": ""}, 0),
    ("cluster service off", "no", {FORCE: ""}, 0),
    ("no cluster settings", None, {FORCE: ""}, 0),
])
def test_update_run_goes_on(make_device, updater_bin, name, ccc, files, prepare_calls):
    dev = system(make_device, ccc=ccc, files=files)
    dev.standin(TOOL, match=[("^--cluster-size$", Reply(rc=3))], rc=99)
    prepare = dev.standin(PREPARE_SYS, rc=1)
    put_package(dev, Package(), updater_bin)
    r = run_updater(dev)
    assert r.rc == 0, texts(r)
    assert len(prepare.calls) == prepare_calls
    assert progress(dev) == record("R", 0, 12)
