"""Space on the system partition: an update run measures it before anything
else of the device is looked at, from the size of /dev/md0 on RAID models or
from the sfdisk geometry of /dev/sda1 (/dev/sda5 on "ali_vos" models)
otherwise, and refuses a package whose extracted system does not fit with a
10240 KiB margin: status 16, the progress record "A:-16", the user's message."""
import pytest

from updater_fixtures import (PKG_DIR, Package, messages, progress, put_package, run_updater,
                              system, update_log)

devsim = pytest.importorskip("devsim")
Image, Reply = devsim.Image, devsim.Reply

MESSAGE = "/tmp/update.message"
TOO_SMALL = ('extramsg="System volume is insufficient to extract upgrade patch, please backup all '
             'files and restore to factory default."\n')
FAILED_16 = ["Start of the update...", "Failed to accomplish the update! (errno = 16)"]


def line(n, start, sectors, kind="fd", rest=" Linux raid autodetect"):
    """An sfdisk partition line: device, start, end, sectors, type, name."""
    return f"/dev/sda{n}  {start:>12} {start + sectors - 1:>12} {sectors:>12} {kind}{rest}\n"


SDA1 = line(1, 2048, 4980480)          # 2490240 KiB
SDA3 = line(3, 9437184, 967131168)     # the data partition, far beyond the system's


def disk(dev, sys_line=SDA1, next_line=SDA3, sys_n=1, next_n=3, **sys_reply):
    """sfdisk answers per partition number; other numbers get no output."""
    return dev.standin("/sbin/sfdisk", stdout="", match=[
        (rf"-N{sys_n}\b", Reply(stdout=sys_line, **sys_reply)),
        (rf"-N{next_n}\b", Reply(stdout=next_line)),
    ])


def updater_util(r):
    return [t for _, m, t in messages(r) if m == "updater_util"]


def device(make_device, updater_bin, extract, *, build=42000, veskinfo="", **kw):
    dev = system(make_device, build=build, veskinfo=veskinfo, **kw)
    put_package(dev, Package(buildnumber=42962, extractsize=extract).marker("noflashupdate"),
                updater_bin)
    return dev


def assert_refused(dev, r, lines):
    assert r.rc == 16, r.stderr_text
    # Refused before the running system's version was read.
    assert updater_util(r) == lines
    assert dev.read_text(MESSAGE) == TOO_SMALL
    assert progress(dev).startswith(b"A:-16:")
    assert update_log(dev) == FAILED_16


def assert_admitted(dev, r, lines=()):
    assert r.rc == 0, (r.stderr_text, messages(r))
    assert updater_util(r) == [*lines, "orgBuildNumber = 42000, newBuildNumber=42962"]
    assert not dev.exists(MESSAGE)


# --- models without RAID: the geometry of /dev/sda1 -----------------------------

def test_exactly_need_plus_margin_fits(make_device, updater_bin):
    dev = device(make_device, updater_bin, 2490240 - 10240)
    sfdisk = disk(dev)
    r = run_updater(dev)
    assert_admitted(dev, r)
    assert sfdisk.argvs == [["/sbin/sfdisk", "-l", "-uS", "-N1", "/dev/sda"],
                            ["/sbin/sfdisk", "-l", "-uS", "-N3", "/dev/sda"]]


def test_one_kib_less_is_refused(make_device, updater_bin):
    dev = device(make_device, updater_bin, 2490240 - 10240 + 1)
    disk(dev)
    r = run_updater(dev)
    assert_refused(dev, r, ["System Partition is not sufficient. (2490240 < 2490241)"])


def test_odd_sector_count_is_halved_down(make_device, updater_bin):
    dev = device(make_device, updater_bin, 100000 - 10240)
    disk(dev, sys_line=line(1, 2048, 200001))
    assert_admitted(dev, run_updater(dev))
    dev = device(make_device, updater_bin, 100000 - 10240 + 1)
    disk(dev, sys_line=line(1, 2048, 200001))
    assert_refused(dev, run_updater(dev), ["System Partition is not sufficient. (100000 < 100001)"])


# The two old factory sizes count as 361431 KiB when the partition after the
# system's starts beyond sector 1333331: the installer grows them.
@pytest.mark.parametrize("sectors, next_start, extract, rc, lines", [
    (530082, 1333332, 361431 - 10240, 0, []),
    (530082, 1333332, 361431 - 10240 + 1, 16,
     ["System Partition is not sufficient. (361431 < 361432)"]),
    (273042, 1333332, 361431 - 10240, 0, []),
    (530082, 1333331, 361431 - 10240, 16,
     ["System Partition is not resizeable. (1333331)",
      "System Partition is not sufficient. (265041 < 361431)"]),
    (530082, 1333331, 265041 - 10240, 0, ["System Partition is not resizeable. (1333331)"]),
    (273042, 2048, 136521 - 10240 + 1, 16,
     ["System Partition is not resizeable. (2048)",
      "System Partition is not sufficient. (136521 < 136522)"]),
    # Any other size is what it is, however much room follows.
    (530083, 1333332, 265041 - 10240, 0, []),
    (530081, 1333332, 265040 - 10240 + 1, 16,
     ["System Partition is not sufficient. (265040 < 265041)"]),
], ids=["530082-beyond", "530082-beyond-1KiB-more", "273042-beyond", "530082-at-1333331",
        "530082-at-1333331-own-size", "273042-at-2048", "530083", "530081"])
def test_resizable_system_partition(make_device, updater_bin, sectors, next_start, extract, rc,
                                    lines):
    dev = device(make_device, updater_bin, extract)
    disk(dev, sys_line=line(1, 2048, sectors), next_line=line(3, next_start, 1000000))
    r = run_updater(dev)
    if rc:
        assert_refused(dev, r, lines)
    else:
        assert_admitted(dev, r, lines)


@pytest.mark.parametrize("value, sys_n, next_n", [("yes", 5, 7), ("YES", 1, 3), ("no", 1, 3)])
def test_ali_vos_models_keep_the_system_on_partition_5(make_device, updater_bin, value, sys_n,
                                                       next_n):
    # "ali_vos" is exactly "yes"; written in capitals it does not count.
    dev = device(make_device, updater_bin, 361431 - 10240, veskinfo=f'ali_vos="{value}"\n')
    sfdisk = disk(dev, sys_line=line(sys_n, 2048, 530082), next_line=line(next_n, 1333332, 8),
                  sys_n=sys_n, next_n=next_n)
    assert_admitted(dev, run_updater(dev))
    assert [a[3] for a in sfdisk.argvs] == [f"-N{sys_n}", f"-N{next_n}"]


# What sfdisk prints is its own business: the first line must have the device,
# start, end, sectors and a type followed by a blank, or the partition counts
# as unmeasurable, which refuses the update.
@pytest.mark.parametrize("reply", [
    dict(stdout=""),
    dict(stdout="\n"),
    dict(stdout="/dev/sda1 2048 4982527\n"),
    dict(stdout="/dev/sda1 2048 4982527 4980480\n"),
    dict(stdout="/dev/sda1 2048 4982527 4980480 fd\n"),
    dict(stdout="/dev/sda1 2048 4982527 4980480 fd"),
    dict(stdout="/dev/sda1 * 2048 4982527 4980480 fd Linux\n"),
    dict(stdout="/dev/sda1 2048 4982527 4980480 Linux raid\n"),
    dict(stdout="/dev/sda1 2048 4982527 -4980480 fd Linux\n"),
    dict(stdout="/dev/sda1 2048 4982527 4980480x fd Linux\n"),
    dict(stdout="Disk /dev/sda: 465.8 GiB\n" + SDA1),
    dict(stdout="/dev/sda1 2048 4982527 99999999999999999999 fd Linux\n"),
    dict(stderr="sfdisk: cannot open /dev/sda: No such file or directory\n", rc=1),
], ids=["empty", "blank-line", "three-fields", "four-fields", "type-ends-line",
        "type-ends-output", "boot-flag", "type-not-hex", "negative-size", "size-with-text",
        "header-first", "size-too-large", "failed"])
def test_unreadable_geometry_is_too_small(make_device, updater_bin, reply):
    dev = device(make_device, updater_bin, 1)
    sfdisk = dev.standin("/sbin/sfdisk", **reply)
    r = run_updater(dev)
    assert_refused(dev, r, ["RCPartitionConfigs(/dev/sda1) failed"])
    assert len(sfdisk.calls) == 1


@pytest.mark.parametrize("text", [
    "   2048   4982527   4980480 fd Linux\n",      # no device: the first field is empty
    "/dev/sda1\t2048\t4982527\t4980480\tfd\tLinux\n",
    "/dev/sda1 2048 4982527 4980480 FD \n",
    "/dev/sda1 2048 4982527 4980480 fd Linux\n/dev/sda1 1 2 3 fd garbage\n",
], ids=["leading-blanks", "tabs", "upper-case-type", "second-line-ignored"])
def test_geometry_lines_that_are_read(make_device, updater_bin, text):
    dev = device(make_device, updater_bin, 2490240 - 10240)
    disk(dev, sys_line=text)
    assert_admitted(dev, run_updater(dev))
    dev = device(make_device, updater_bin, 2490240 - 10240 + 1)
    disk(dev, sys_line=text)
    assert_refused(dev, run_updater(dev),
                   ["System Partition is not sufficient. (2490240 < 2490241)"])


def test_unmeasurable_next_partition_is_not_resizable(make_device, updater_bin):
    dev = device(make_device, updater_bin, 265041 - 10240)
    disk(dev, sys_line=line(1, 2048, 530082), next_line="")
    assert_admitted(dev, run_updater(dev), ["RCPartitionConfigs(/dev/sda3) failed"])


# --- RAID models: the size of /dev/md0 --------------------------------------------

@pytest.mark.parametrize("value", ["yes", "Yes"])
@pytest.mark.parametrize("extract, rc", [(65536 - 10240, 0), (65536 - 10240 + 1, 16)],
                         ids=["fits", "1KiB-more"])
def test_raid_model_measures_md0(make_device, updater_bin, value, extract, rc):
    dev = device(make_device, updater_bin, extract, veskinfo=f'supportraid="{value}"\n',
                 blockdevs={"/dev/md0": Image("ext4", 65536)})  # takes the recovery copy
    sfdisk = disk(dev)
    r = run_updater(dev)
    if rc:
        assert_refused(dev, r, ["System Partition is not sufficient. (65536 < 65537)"])
    else:
        assert_admitted(dev, r)
    assert sfdisk.calls == []


def test_raid_model_without_md0(make_device, updater_bin):
    dev = device(make_device, updater_bin, 1, veskinfo='supportraid="yes"\n')
    r = run_updater(dev)
    assert_refused(dev, r, ["Failed to open [/dev/md0]"])


def test_raid_model_whose_md0_is_no_block_device(make_device, updater_bin):
    dev = device(make_device, updater_bin, 1, veskinfo='supportraid="yes"\n')
    r = dev.run(f"echo data > /dev/md0 && exec {PKG_DIR}/updater", cwd="/root/start")
    assert_refused(dev, r, ["Failed to ioctl get size [BLKGETSIZE64]"])


def test_longer_supportraid_value_is_no_raid(make_device, updater_bin):
    dev = device(make_device, updater_bin, 2490240 - 10240, veskinfo='supportraid="yess"\n')
    sfdisk = disk(dev)
    assert_admitted(dev, run_updater(dev))
    assert len(sfdisk.calls) == 2


# --- its place in the admission check ---------------------------------------------

def test_space_is_checked_before_the_version_gate(make_device, updater_bin):
    # This system would be sent to an intermediate release, but the space
    # test comes first and its message is the one the user sees.
    dev = device(make_device, updater_bin, 2490240, build=5000)
    disk(dev)
    r = run_updater(dev)
    assert_refused(dev, r, ["System Partition is not sufficient. (2490240 < 2500480)"])


def test_huge_package_size_is_refused(make_device, updater_bin):
    dev = device(make_device, updater_bin, 2 ** 63 - 1)
    disk(dev)
    r = run_updater(dev)
    assert_refused(dev, r, [f"System Partition is not sufficient. (2490240 < {2 ** 63 - 1})"])


def test_installer_unmounts_tmproot_after_a_refusal(make_device, updater_bin):
    # A root partition some earlier step left at /tmpRoot goes too.
    dev = device(make_device, updater_bin, 2490240, installer=True)
    disk(dev)
    r = dev.run(f"mkdir -p /tmpRoot && mount /dev/sda1 /tmpRoot && {PKG_DIR}/updater; "
                "echo rc=$?; grep -c ' /tmpRoot ' /proc/mounts || true", cwd="/root/start")
    assert r.stdout_text.split() == ["rc=16", "0"]
    assert updater_util(r) == ["System Partition is not sufficient. (2490240 < 2500480)"]
    assert dev.read_text(MESSAGE) == TOO_SMALL
