"""Volumes and mounted filesystems on a simulated device: the volume table,
the volume lists with their include flags, exact free space, read-only and
crashed volumes, volume attributes and cluster bricks, and mount points
whose names hold a blank. Runs the probe program
(tests/sim/helpers/identity_probe.cpp) inside the device."""
import re

import pytest

from devsim import Dir, Volume
from support import run_probe as run

# The build's program behind the `probe` fixture.
PROBE_PROGRAM = "identity_probe"

VOLTAB = "/run/veskstorage/volumetab"
SETTINGS = "/etc/veskinfo.conf"
DEFAULTS = "/etc.defaults/veskinfo.conf"
GLUSTER = "/var/packages/GlusterfsMgmt/etc/veskgluster.conf"
STORAGE_NODE = {SETTINGS: "join_vos_cms=yes\n", GLUSTER: "role=1\ngluster_id=c1\n"}
ATTR = "user.vesk.vol.attr"


def vols(out):
    """The vol lines as dicts, and the end line."""
    rows = []
    for line in out:
        if line.startswith("vol "):
            rows.append(dict(re.findall(r"(\w+)=(\[[^\]]*\]|\S+)", line[4:])))
    return rows, [line for line in out if line.startswith("end")]


def table(*rows):
    return "".join(" ".join(r) + "\n" for r in rows)


ROWS = [
    ("/dev/vg1/volume_1", "/volume1", "normal", "none", "loc-internal", "cnr-internal"),
    ("/dev/vg1/volume_2", "/volume2", "normal", "none", "loc-internal", "cnr-internal"),
    ("/dev/vg1/volume_3", "/volume3", "normal", "none", "loc-internal", "cnr-cross"),
    ("/dev/md9", "/volumeX1", "normal", "building", "loc-eunit", "cnr-eunit"),
    ("/dev/vg1/volume_4", "/volume4", "normal", "none", "loc-internal", "cnr-internal"),
    ("/dev/sdq1", "/volumeUSB1/usbshare1-1", "normal", "none", "loc-usb", "cnr-cross"),
]


@pytest.fixture
def storage(make_device):
    """Volume 1 plain, volume 2 marked with attribute bit 0x2, volume 3 and the
    expansion unit carrying cluster bricks, volume 4 in the table but not
    mounted, a USB share; the device is a storage node of the cluster."""
    dev = make_device(
        files={VOLTAB: table(*ROWS), **STORAGE_NODE},
        volumes={"/volume1": Volume(free_kib=65536),
                 "/volume2": Volume(free_kib=32768),
                 "/volume3": Volume({"vol3@brick1": Dir()}, free_kib=16384),
                 "/volumeX1": Volume({"x@brick": Dir()}),
                 "/volumeUSB1/usbshare1-1": Volume()})
    r = dev.run(["setfattr", "-n", ATTR, "-v", "0x3200", "/volume2"], timeout=60)  # "2" and its terminator
    assert r.rc == 0, r.stderr_text
    return dev


# Sorted by number; of two volumes numbered 1 the later table line comes first.
@pytest.mark.parametrize("include, want", [
    (0, ["/volumeX1", "/volume1", "/volume4"]),
    (1, ["/volumeX1", "/volume1", "/volume3", "/volume4"]),
    (2, ["/volumeX1", "/volume1", "/volume2", "/volume4"]),
    (3, ["/volumeX1", "/volume1", "/volume2", "/volume3", "/volume4"]),
])
def test_include_flags(storage, probe, include, want):
    out, _ = run(storage, probe, "vol_info", "0", str(include))
    rows, end = vols(out)
    assert [r["mount"] for r in rows] == [f"[{m}]" for m in want]
    assert end == ["end err=0x0000"]


def test_records_of_the_list(storage, probe):
    out, _ = run(storage, probe, "vol_all", "0", "0x5", "3", "fs_info", "/volume1")
    rows, end = vols(out)
    by = {r["mount"]: r for r in rows}
    assert [r["mount"] for r in rows] == ["[/volumeX1]", "[/volume1]", "[/volume2]", "[/volume3]", "[/volume4]",
                                          "[/volumeUSB1/usbshare1-1]"]
    v1 = by["[/volume1]"]
    # Free space exactly as the filesystem reports it to unprivileged users.
    assert int(v1["avail"]) == 65536 * 1024
    assert (v1["number"], v1["type"], v1["container"], v1["fs"], v1["dev"], v1["mounted"], v1["writable"]) == \
        ("1", "0x1", "2", "2", "[/dev/vg1/volume_1]", "1", "1")
    fs_total = re.search(r"total=(\d+)", out[-1]).group(1)
    assert v1["total"] == fs_total and int(fs_total) > 65536 * 1024
    assert int(by["[/volume2]"]["avail"]) == 32768 * 1024
    assert int(by["[/volume3]"]["avail"]) == 16384 * 1024
    assert by["[/volume3]"]["container"] == "1"
    x1 = by["[/volumeX1]"]
    assert (x1["number"], x1["type"], x1["container"], x1["mounted"]) == ("1", "0x2", "4", "1")
    v4 = by["[/volume4]"]
    assert (v4["mounted"], v4["fs"], v4["avail"], v4["total"], v4["writable"]) == ("0", "-1", "0", "0", "0")
    usb = by["[/volumeUSB1/usbshare1-1]"]
    assert (usb["number"], usb["type"], usb["container"], usb["mounted"], usb["writable"]) == \
        ("1", "0x4", "1", "1", "1")


def test_read_only_and_crashed_volumes_are_not_writable(make_device, probe):
    rows = [("/dev/vg1/volume_1", "/volume1", "normal", "none", "loc-internal", "cnr-internal"),
            ("/dev/vg1/volume_2", "/volume2", "crashed", "none", "loc-internal", "cnr-internal"),
            ("/dev/vg1/volume_3", "/volume3", "normal", "none", "loc-internal", "cnr-internal")]
    dev = make_device(files={VOLTAB: table(*rows)},
                      volumes={"/volume1": Volume(free_kib=4096), "/volume2": Volume(free_kib=4096),
                               "/volume3": Volume(free_kib=4096)})
    out, _ = run(dev, probe, "vol_info", "0", "0", "fs_path_enum", "/volume", "1", "fs_path_enum", "/volume", "2",
                 before="mount -o remount,ro /volume1")
    got, _ = vols(out)
    assert [(r["mount"], r["mounted"], r["writable"]) for r in got] == \
        [("[/volume1]", "1", "0"), ("[/volume2]", "1", "0"), ("[/volume3]", "1", "1")]
    rest = out[len(got) + 1:]
    assert rest == ["fs_path_enum rc=0", "path [/volume2]", "path [/volume3]",
                    "fs_path_enum rc=0", "path [/volume1]"]


def test_first_only(storage, probe):
    out, _ = run(storage, probe, "vol_info", "1", "3")
    rows, _ = vols(out)
    # The last table line with an internal or expansion-unit volume.
    assert [r["mount"] for r in rows] == ["[/volume4]"]


def test_volume_attribute(storage, probe):
    steps = ["vol_attr", "/volume2/share/dir", "vol_attr", "/volume1", "vol_attr", "/volume4/x",
             "vol_attr", "/volumeUSB1/usbshare1-1", "vol_attr", "/home"]
    out, _ = run(storage, probe, *steps)
    assert out == ["vol_attr rc=0 attr=2", "vol_attr rc=0 attr=1", "vol_attr rc=0 attr=0",
                   "vol_attr rc=0 attr=1", "vol_attr rc=-1 attr=-99"]
    out, r = run(storage, probe, "vol_attr", "/volume1", "vol_info", "0", "0",
                 before=f"setfattr -n {ATTR} -v x7 /volume1")
    assert out[0] == "vol_attr rc=-1 attr=-99"
    assert "[/volume1]" not in [v["mount"] for v in vols(out)[0]]
    errors = [x.message.split(" ", 1)[1] for x in r.logs if x.priority == 3]
    # The value's last byte is dropped before the number is read: "x" is left.
    assert [e for e in errors if e.startswith("Failed to read formatted data from string, errno:[")
            and e.endswith("], szValue:[x]")]
    assert "Failed to get volume attribute over [/volume1]" in errors
    # Without a terminator the last digit would be lost: "7x" reads as 7.
    out, _ = run(storage, probe, "vol_attr", "/volume1", before=f"setfattr -n {ATTR} -v 7x /volume1")
    assert out == ["vol_attr rc=0 attr=7"]


def test_cluster_bricks(make_device, probe):
    files = {"/volume5/a@brick": Dir()}
    volumes = {"/volume3": Volume({"vol3@brick1": Dir()}), "/volumeX1": Volume({"x@brick": Dir()}),
               "/volume2": Volume({"nobrick": Dir()}), "/volumeUSB1/usbshare1-1": Volume({"u@brick": Dir()})}
    steps = ["vol_gluster", "/volume3/dir", "vol_gluster", "/volume2", "vol_gluster", "/volumeX1",
             "vol_gluster", "/volumeUSB1/usbshare1-1", "vol_gluster", "/volume9", "vol_gluster", "/tmp"]
    dev = make_device(files={**files, **STORAGE_NODE}, volumes=volumes)
    out, _ = run(dev, probe, *steps)
    assert out == ["vol_gluster=1", "vol_gluster=0", "vol_gluster=0", "vol_gluster=0", "vol_gluster=-1",
                   "vol_gluster=-1"]
    # Expansion units count on dual-head models.
    dev = make_device(files={**files, **STORAGE_NODE, DEFAULTS: "support_dual_head=yes\n"}, volumes=volumes)
    out, _ = run(dev, probe, *steps)
    assert out[2] == "vol_gluster=1"
    # Not a storage node: nothing is a brick.
    dev = make_device(files={**files, SETTINGS: "join_vos_cms=yes\n", GLUSTER: "role=2\ngluster_id=c1\n"},
                      volumes=volumes)
    out, _ = run(dev, probe, *steps)
    assert out == ["vol_gluster=0"] * 6


def test_mount_points_with_a_blank(make_device, probe):
    dev = make_device(volumes={"/volumeUSB1/my disk": Volume(),
                               "/volumeSATA1/sata share": Volume(free_kib=2048),
                               "/volume1": Volume(free_kib=4096)})
    out, _ = run(dev, probe, "fs_info", "/volumeUSB1/my disk", "fs_info", "/volumeSATA1/sata share",
                 "fs_info", "/volumeSATA1/sata", "fs_avail", "/volumeSATA1/sata share",
                 "fs_info_all", "/volume1", "/volumeSATA1/sata share", "/volumeUSB1/my", "/volumeUSB1/my disk", "--",
                 "fs_path_enum", "/volumeUSB1/my", "-", "fs_path_enum", "/volume", "1")
    assert re.fullmatch(r"fs_info rc=1 path=\[/volumeUSB1/my disk\] source=\[\S+\] avail=\d+ total=\d+ state=1 type=\d+",
                        out[0])
    assert out[1].startswith("fs_info rc=1 path=[/volumeSATA1/sata share] source=[")
    assert f"avail={2048 * 1024} " in out[1]
    assert out[1].endswith("state=1 type=2")
    assert out[2] == "fs_info rc=0 none"
    assert out[3] == f"fs_avail={2048 * 1024}"
    assert out[4] == "fs_info_all rc=3"
    assert out[5].startswith("slot 0 path=[/volume1] ")
    assert out[6].startswith("slot 1 path=[/volumeSATA1/sata share] ")
    assert out[7] == "slot 2 none"
    assert out[8].startswith("slot 3 path=[/volumeUSB1/my disk] ")
    assert out[9:11] == ["fs_path_enum rc=0", "path [/volumeUSB1/my disk]"]
    assert out[11] == "fs_path_enum rc=0"
    assert sorted(out[12:]) == ["path [/volume1]", "path [/volumeSATA1/sata share]", "path [/volumeUSB1/my disk]"]


def test_volume_table_at_its_path(make_device, probe):
    rows = "".join(f"/dev/vg/v{i} /volume{i} normal none loc-internal cnr-internal\n" for i in range(1, 10001))
    dev = make_device(files={VOLTAB: "/dev/md2 /volume1 normal none loc-internal\n"
                                     "/dev/md3 /volume2 normal none loc-moon cnr-internal\n"
                                     "/dev/md4 /volume3 crashed building loc-internal cnr-internal extra\n"
                                     "/dev/md5 /volumeSATA1/satashare1-1 crashed building loc-esata cnr-eunit\n"})
    out, r = run(dev, probe, "clear", "volume_table")
    assert out == ["clear",
                   "row dev=[/dev/md5] mount=[/volumeSATA1/satashare1-1] status=2 task=2 container=4 location=0x8",
                   "end rc=0 err=0xF100"]
    debug = [x.message.split(" ", 1)[1] for x in r.logs if x.priority == 7]
    assert debug == ["Wrong volume table row format [/dev/md2 /volume1 normal none loc-internal]",
                     "Invalid location [loc-moon] in volumetab column",
                     "Fail to parse volume table column from [/dev/md3 /volume2 normal none loc-moon cnr-internal]",
                     "Wrong volume table row format [/dev/md4 /volume3 crashed building loc-internal cnr-internal extra]"]

    dev.write(VOLTAB, rows.encode())
    out, _ = run(dev, probe, "volume_table")
    assert len(out) == 10001 and out[0].startswith("row dev=[/dev/vg/v10000] ") and out[-1] == "end rc=0 err=0x0000"

    dev.remove(VOLTAB)
    out, _ = run(dev, probe, "clear", "volume_table", "vol_info", "0", "0")
    assert out == ["clear", "end rc=0 err=0x0000", "end err=0x0000"]


def test_rows_naming_one_mount_point_share_its_mount(make_device, probe):
    rows = [("/dev/vg1/volume_1", "/volume1", "normal", "none", "loc-internal", "cnr-internal"),
            ("/dev/old/volume_1", "/volume1", "crashed", "none", "loc-internal", "cnr-internal")]
    dev = make_device(files={VOLTAB: table(*rows)}, volumes={"/volume1": Volume(free_kib=4096)})
    out, _ = run(dev, probe, "vol_info", "0", "0")
    got, _ = vols(out)
    assert [(r["dev"], r["mounted"], r["avail"], r["writable"]) for r in got] == \
        [("[/dev/old/volume_1]", "1", str(4096 * 1024), "0"), ("[/dev/vg1/volume_1]", "1", str(4096 * 1024), "1")]
