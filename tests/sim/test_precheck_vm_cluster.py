"""The compatibility precheck on a member of a VM cluster: the hard check
blocks with the package's advice while the cluster is unhealthy or virtual
machines still run, the soft check adds its note when the cluster turns
incompatible, and errors of either are only logged. The virtualization
package's cluster tool is a stand-in."""
import pytest

from devsim import Reply
from support import read_file
from updater_fixtures import LOG_ERR, PKG_DIR, Package, messages, put_package, run_updater, system

RESULT = "/tmp/customized_reason"
TOOL = "/var/packages/Virtualization/target/bin/veskccctool"
# Makes the new system incompatible with the cluster whatever the builds say.
FORCE = "/tmp/.ccc.force.incompatible.upgrade"
ADVICE = "Stop the virtual machines of the cluster first."
NOTE = "The cluster turns incompatible."
LEAD = "Read this before you update."
STRINGS = (f'vmm_incompatible_upgrade_suggest="{ADVICE}"\n'
           f'vmm_will_enter_incompatible_after_update_desc="{NOTE}"\n'
           f'must_read_description_short="{LEAD}"\n')


def member(make_device, updater_bin, ccc="yes"):
    dev = system(make_device, ccc=ccc, files={FORCE: ""})
    put_package(dev, Package(), updater_bin)
    dev.write(PKG_DIR + "/texts/enu/strings", STRINGS)
    return dev


def tool(dev, size, vm_stop=0):
    return dev.standin(TOOL, match=[(r"--cluster-size", Reply(rc=size)),
                                    (r"--is-all-vm-stop-in-cluster", Reply(rc=vm_stop))])


def said(r):
    return [t for p, m, t in messages(r) if m == "updater" and p == LOG_ERR][1:]


def result(dev):
    text = read_file(RESULT, dev, missing=None)
    if text is None:
        return None
    return [tuple(line.split("=", 1)) for line in text.splitlines()]


@pytest.mark.parametrize("vm_stop", [1, 2], ids=["unhealthy", "vms-running"])
def test_hard_check_blocks_with_the_advice(make_device, updater_bin, vm_stop):
    dev = member(make_device, updater_bin)
    tool(dev, size=3, vm_stop=vm_stop)
    r = run_updater(dev, "-p")
    assert r.rc == 62
    assert said(r) == [f"vmm related check fail {vm_stop}."]
    assert result(dev) == [("can_continue", "no"), ("reason", ADVICE)]


def test_cluster_turning_incompatible_gets_the_note(make_device, updater_bin):
    dev = member(make_device, updater_bin)
    cluster = tool(dev, size=3, vm_stop=0)
    r = run_updater(dev, "-p")
    assert r.rc == 62
    assert said(r)[-1] == "Inform user or block update flow"
    assert result(dev) == [("leading_note", LEAD), ("can_continue", "yes"),
                           ("reason", NOTE + "<br>")]
    # The hard check asks for the size and the machines, the soft check for
    # the size again.
    assert [c.argv[1:] for c in cluster.calls] == [
        ["--cluster-size"], ["--is-all-vm-stop-in-cluster"], ["--cluster-size"]]


def test_single_host_has_nothing_to_tell(make_device, updater_bin):
    dev = member(make_device, updater_bin)
    tool(dev, size=1)
    r = run_updater(dev, "-p")
    assert r.rc == 0
    assert result(dev)[-1] == ("reason", "")


def test_errors_of_both_checks_are_only_logged(make_device, updater_bin):
    # Without the cluster tool both checks fail (-1): the precheck goes on.
    dev = member(make_device, updater_bin)
    r = run_updater(dev, "-p")
    assert r.rc == 0
    assert said(r)[0] == "Unknown error -1 when precheck"
    assert "VMM precheck softcheck error: [-1]." in said(r)
    assert result(dev) == [("leading_note", LEAD), ("can_continue", "yes"), ("reason", "")]


def test_device_outside_a_cluster_runs_no_cluster_check(make_device, updater_bin):
    dev = member(make_device, updater_bin, ccc="no")
    cluster = tool(dev, size=3, vm_stop=2)
    assert run_updater(dev, "-p").rc == 0
    assert cluster.calls == []
