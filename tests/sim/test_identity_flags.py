"""Feature flags, marker files, serial readers and the scale-out cluster
queries on a simulated device, through the probe program
(tests/sim/helpers/identity_probe.cpp)."""
import re

import pytest

from devsim import Dir, Symlink
from support import run_probe as run

# The build's program behind the `probe` fixture.
PROBE_PROGRAM = "identity_probe"

DEFAULTS = "/etc.defaults/veskinfo.conf"
SETTINGS = "/etc/veskinfo.conf"
GLUSTER = "/var/packages/GlusterfsMgmt/etc/veskgluster.conf"
HA_CONF = "/usr/vesk/etc/packages/HighAvailability/ha.conf"


@pytest.mark.parametrize("name, value, ali_vos, plugbox, raid, dual_head", [
    ("yes", "yes", 1, 1, 1, 1),
    ("capitals", "YES", 0, 1, 1, 1),
    ("quoted", '"yes"', 1, 1, 1, 1),
    ("four characters", "yes!", 0, 0, 0, 0),
    ("five characters", "yesss", 0, 0, 0, 0),
    ("no", "no", 0, 0, 0, 0),
    ("absent", None, 0, 0, 0, 0),
])
def test_model_flags(make_device, probe, name, value, ali_vos, plugbox, raid, dual_head):
    keys = ("ali_vos", "plugbox", "supportraid", "support_dual_head", "support_emmc_boot")
    text = "".join(f"{k}={value}\n" for k in keys) if value is not None else "other=yes\n"
    dev = make_device(files={DEFAULTS: text})
    out, _ = run(dev, probe, "conf_ali_vos", "conf_plugbox", "conf_support_raid", "conf_support_dual_head",
                 "conf_defaults_key_is_yes", "support_emmc_boot")
    assert out == [f"conf_ali_vos={ali_vos}", f"conf_plugbox={plugbox}", f"conf_support_raid={raid}",
                   f"conf_support_dual_head={dual_head}", f"conf_defaults_key_is_yes={dual_head}"]


def test_answers_stay_for_the_process(make_device, probe):
    dev = make_device(files={DEFAULTS: "ali_vos=yes\nplugbox=yes\nsupportraid=yes\nsupport_dual_head=no\n"})
    out, _ = run(dev, probe, "conf_ali_vos", "conf_plugbox", "conf_support_raid", "conf_support_dual_head",
                 "write", DEFAULTS, "ali_vos=no\nplugbox=no\nsupportraid=no\nsupport_dual_head=yes\n",
                 "remove", "/tmp/.not.dualhead",
                 "conf_ali_vos", "conf_plugbox", "conf_support_raid", "conf_support_dual_head")
    assert out == ["conf_ali_vos=1", "conf_plugbox=1", "conf_support_raid=1", "conf_support_dual_head=0",
                   "write rc=0", "remove rc=0",
                   "conf_ali_vos=1", "conf_plugbox=1", "conf_support_raid=1", "conf_support_dual_head=0"]
    # A new process reads the file again; dual head was noted by no marker
    # (it was removed), so the setting decides anew.
    out, _ = run(dev, probe, "conf_ali_vos", "conf_plugbox", "conf_support_raid", "conf_support_dual_head")
    assert out == ["conf_ali_vos=0", "conf_plugbox=0", "conf_support_raid=0", "conf_support_dual_head=1"]
    assert dev.exists("/tmp/.dualhead")


def test_failed_read_is_remembered_too(make_device, probe):
    dev = make_device(files={"/etc.defaults": Dir()})
    out, _ = run(dev, probe, "conf_plugbox", "write", DEFAULTS, "plugbox=yes\n", "conf_plugbox")
    assert out == ["conf_plugbox=0", "write rc=0", "conf_plugbox=0"]


@pytest.mark.parametrize("name, files, want, made", [
    ("marker says yes over the setting", {"/tmp/.dualhead": "", DEFAULTS: "support_dual_head=no\n"}, 1, None),
    ("marker says no over the setting", {"/tmp/.not.dualhead": "", DEFAULTS: "support_dual_head=yes\n"}, 0, None),
    ("setting yes makes the marker", {DEFAULTS: "support_dual_head=Yes\n"}, 1, "/tmp/.dualhead"),
    ("setting no makes the other", {DEFAULTS: "support_dual_head=no\n"}, 0, "/tmp/.not.dualhead"),
    ("no setting", {}, 0, "/tmp/.not.dualhead"),
    ("a marker that is a directory exists", {"/tmp/.dualhead": Dir(), DEFAULTS: "support_dual_head=no\n"}, 1, None),
    ("a link to a marker exists", {"/tmp/.not.dualhead": Symlink("/etc.defaults/veskinfo.conf"),
                                   DEFAULTS: "support_dual_head=yes\n"}, 0, None),
])
def test_dual_head_markers(make_device, probe, name, files, want, made):
    dev = make_device(files=files)
    out, r = run(dev, probe, "conf_support_dual_head")
    assert out == [f"conf_support_dual_head={want}"]
    if made:
        assert dev.read(made) == b""
    assert not [x for x in r.logs if x.priority == 3]


def test_marker_that_cannot_be_made_is_logged(make_device, probe):
    # Another user's directories holding files: no markers, and not ours to
    # remove.
    dev = make_device(files={DEFAULTS: "support_dual_head=no\n", "/tmp/.not.dualhead/x": "x",
                             SETTINGS: "runsystemdr=yes\n", "/tmp/.systemdr.running/x": "x"})
    dev.run("chown 1000:1000 /tmp/.not.dualhead /tmp/.systemdr.running", check=True)
    out, r = run(dev, probe, "conf_support_dual_head", "conf_systemdr_running")
    assert out == ["conf_support_dual_head=0", "conf_systemdr_running=1"]
    errors = [x.message.split(" ", 1)[1] for x in r.logs
              if x.priority == 3 and x.message.startswith(("conf_support_dual_head:", "conf_systemdr_running:"))]
    assert errors == ["Failed to touch '/tmp/.not.dualhead'", "Failed to touch '/tmp/.systemdr.running'"]


def test_systemdr_marker_that_is_a_directory_exists(make_device, probe):
    dev = make_device(files={SETTINGS: "runsystemdr=no\n", "/tmp/.systemdr.running": Dir()})
    out, r = run(dev, probe, "conf_systemdr_running")
    assert out == ["conf_systemdr_running=1"]
    assert not dev.exists("/tmp/.systemdr.not.running")
    assert not [x for x in r.logs if x.priority == 3]


def test_systemdr_markers_are_read_on_every_call(make_device, probe):
    dev = make_device(files={SETTINGS: "runsystemdr=no\n"})
    out, _ = run(dev, probe, "conf_systemdr_running", "write", SETTINGS, "runsystemdr=YES\n",
                 "conf_systemdr_running", "remove", "/tmp/.systemdr.not.running", "conf_systemdr_running",
                 "write", SETTINGS, "runsystemdr=no\n", "conf_systemdr_running")
    assert out == ["conf_systemdr_running=0", "write rc=0", "conf_systemdr_running=0", "remove rc=0",
                   "conf_systemdr_running=1", "write rc=0", "conf_systemdr_running=1"]
    assert dev.exists("/tmp/.systemdr.running")


S35 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678"


@pytest.mark.parametrize("name, serial, size, want", [
    ("ordinary", "2030ABC123\n", "32", "hw_serial rc=0 err=0x0000 sn=[2030ABC123]"),
    ("35 characters fit 36 bytes", S35 + "\n", "36", f"hw_serial rc=0 err=0x0000 sn=[{S35}]"),
    ("longer serial cut to 35", S35 + "9XYZ\n", "64", f"hw_serial rc=0 err=0x0000 sn=[{S35}]"),
    ("10-byte buffer", "2030ABC123\n", "10", "hw_serial rc=0 err=0x0D00 sn=[]"),
    ("size 0", "2030ABC123\n", "0", "hw_serial rc=-1 err=0x0D00 sn=[" + "#" * 255 + "]"),
    ("no serial file", None, "32", "hw_serial rc=-1 err=0x0000 sn=[" + "#" * 255 + "]"),
])
def test_hardware_serial(make_device, probe, name, serial, size, want):
    dev = make_device(kernel={"vesk_serial": serial.encode() if serial else None})
    out, _ = run(dev, probe, "hw_serial", size)
    assert out == [want]


@pytest.mark.parametrize("name, files, want", [
    ("plain model: the hardware serial", {}, "serial rc=0 sn=[2030ABC123]"),
    ("HA running: the cluster serial", {"/tmp/.ha.running": "", HA_CONF: "ha_sn=HA7777\n"},
     "serial rc=0 sn=[HA7777]"),
    ("HA running without a cluster serial: the kernel's", {"/tmp/.ha.running": "", HA_CONF: "host0=a\n"},
     "serial rc=0 sn=[2030ABC123]"),
    ("dual head without HA: none", {DEFAULTS: "support_dual_head=yes\n"}, "serial rc=-1 sn=[" + "#" * 255 + "]"),
    ("dual head with HA: the cluster serial", {DEFAULTS: "support_dual_head=yes\n", "/tmp/.ha.running": "",
                                               HA_CONF: "ha_sn=HA7777\n"}, "serial rc=0 sn=[HA7777]"),
])
def test_device_serial(make_device, probe, name, files, want):
    dev = make_device(files=files, kernel={"vesk_serial": "2030ABC123\n"})
    out, _ = run(dev, probe, "serial", "32")
    # The settings lookups on the way leave their own codes in the slot.
    assert [re.sub(r" err=0x[0-9A-F]{4}", "", line) for line in out] == [want]


@pytest.mark.parametrize("name, settings, conf, role_get, role, storage", [
    ("storage node", "join_vos_cms=yes\n", "role=3\ngluster_id=abc\n", 3, 3, 1),
    ("other role", "join_vos_cms=yes\n", "role=2\ngluster_id=abc\n", 2, 2, 0),
    ("role 15", "join_vos_cms=yes\n", "role=15\ngluster_id=abc\n", 15, 15, 1),
    ("role 16 is none", "join_vos_cms=yes\n", "role=16\ngluster_id=abc\n", 0, 0, 0),
    ("role 0", "join_vos_cms=yes\n", "role=0\ngluster_id=abc\n", 0, 0, 0),
    ("not a number", "join_vos_cms=yes\n", "role=abc\ngluster_id=abc\n", 0, 0, 0),
    ("role too long for 8 bytes", "join_vos_cms=yes\n", "role=00000003\ngluster_id=abc\n", -1, -1, -1),
    ("not joined", "join_vos_cms=no\n", "role=3\ngluster_id=abc\n", 3, 0, 0),
    ("no cluster id", "join_vos_cms=yes\n", "role=3\n", 3, 0, 0),
    ("no configuration", "join_vos_cms=yes\n", None, 0, 0, 0),
])
def test_scale_out_cluster(make_device, probe, name, settings, conf, role_get, role, storage):
    files = {SETTINGS: settings}
    if conf is not None:
        files[GLUSTER] = conf
    dev = make_device(files=files)
    out, _ = run(dev, probe, "gluster_role_get", "gluster_role", "gluster_is_storage_node")
    assert out == [f"gluster_role_get={role_get}", f"gluster_role={role}", f"gluster_is_storage_node={storage}"]


def test_gluster_conf_get(make_device, probe):
    dev = make_device(files={GLUSTER: "gluster_id=abc\n"})
    out, _ = run(dev, probe, "gluster_conf_get", "gluster_id", "64", "gluster_conf_get", "role", "8",
                 "gluster_conf_get", "gluster_id", "3")
    assert out == ["gluster_conf_get rc=4 value=[abc]", "gluster_conf_get rc=0 value=[]",
                   "gluster_conf_get rc=-1 value=[]"]
    dev.remove(GLUSTER)
    dev.mkdir(GLUSTER)
    out, _ = run(dev, probe, "gluster_conf_get", "gluster_id", "64")
    assert out == ["gluster_conf_get rc=0 value=[]"]
