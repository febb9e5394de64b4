"""Space on the data volumes for systems up to build 7277, which unpack the
packages onto an internal volume at the next boot: one internal volume
(/volume<n>) must have more than twice the packages' extracted size free.
Expansion-unit, USB, eSATA and cluster volumes do not count, and a device
without internal volumes passes. Running systems that old are refused by the
version gate before, so the test shows in the installer environment, whose
own system is the one compared. The package lies outside the volumes so that
their free space is exactly what the test sets."""
import pytest

from updater_fixtures import (SFDISK_SDA1, Package, messages, progress, put_package, run_updater,
                              system)

devsim = pytest.importorskip("devsim")
Volume = devsim.Volume

PKG = "/root/upd@te"
MESSAGE = "/tmp/update.message"
PACKAGES_KIB = 4096  # so 8192 KiB needed


def updater_util(r):
    return [t for _, m, t in messages(r) if m == "updater_util"]


def found(entries, external):
    return f"[CheckPackageSize] Find [{entries}] internal volume, external volume count= [{external}]"


def installer(make_device, updater_bin, volumes, *, build=7277, packages=PACKAGES_KIB,
              unique=None):
    dev = system(make_device, build=build, installer=True, volumes=volumes)
    # The system partition has room; the one after it starts far beyond.
    dev.standin("/sbin/sfdisk", stdout=SFDISK_SDA1, match=[(r"-N3\b", devsim.Reply(
        stdout="/dev/sda3 9437184 976568351 967131168 fd Linux raid autodetect\n"))])
    # No system archive: the staging would need room in the volumes the test sizes.
    pkg = Package(buildnumber=42962, packageextractsize=packages).marker("noflashupdate")
    pkg.hda1(present=False)
    if unique:
        pkg.key("unique", unique)
    put_package(dev, pkg, updater_bin, dest=PKG)
    return dev


def run(dev):
    return run_updater(dev, program=f"{PKG}/updater")


def before_disk(r):
    """The updater_util lines up to the comparison with the system on disk."""
    lines = updater_util(r)
    return lines[:lines.index("fail to read company in /tmpRoot//etc.defaults/veskinfo.conf")]


def assert_passed(dev, r, lines):
    assert r.rc == 0, (r.stderr_text, messages(r))
    assert before_disk(r) == ["orgBuildNumber = 7277, newBuildNumber=42962", *lines,
                              "CheckPackageSize, err=0"]
    assert not dev.exists(MESSAGE)


def assert_refused(dev, r, lines, mb):
    assert r.rc == 16, (r.stderr_text, messages(r))
    assert updater_util(r) == ["orgBuildNumber = 7277, newBuildNumber=42962", *lines,
                               "CheckPackageSize, err=-1"]
    assert dev.read_text(MESSAGE) == (
        'extramsg="Insufficient capacity for update. Please make sure the volume has at least '
        f'{mb} MB available."\n')
    assert progress(dev).startswith(b"A:-16:")


def test_second_internal_volume_with_room_passes(make_device, updater_bin):
    dev = installer(make_device, updater_bin, {"/volume1": Volume(free_kib=8192),
                                               "/volume2": Volume(free_kib=8193)})
    assert_passed(dev, run(dev), [found(2, 0)])


def test_twice_the_packages_exactly_is_not_enough(make_device, updater_bin):
    dev = installer(make_device, updater_bin, {"/volume1": Volume(free_kib=8192)})
    assert_refused(dev, run(dev), [found(1, 0)], "9.00")


def test_external_volumes_do_not_count(make_device, updater_bin):
    # The count in the message is that of every volume, the external one included.
    dev = installer(make_device, updater_bin, {"/volume1": Volume(free_kib=8192),
                                               "/volumeUSB1/usbshare1-1": Volume(free_kib=65536),
                                               "/volumeX1": Volume(free_kib=65536)})
    assert_refused(dev, run(dev), [found(3, 2)], "9.00")


def test_only_external_volumes_pass(make_device, updater_bin):
    dev = installer(make_device, updater_bin, {
        "/volumeUSB1/usbshare1-1": Volume(free_kib=16),
        "/volumeSATA1/satashare1-1": Volume(free_kib=16),
        "/volumeX1": Volume(free_kib=16),
        "/volumeGluster1": Volume(free_kib=16),
        "/volumeshare": Volume(free_kib=16),  # not a volume path at all
    })
    r = run(dev)
    # The run itself needs /volume1 later; the admission check is passed.
    assert "fail to analyze" not in " ".join(r.log_messages())
    assert updater_util(r)[:2] == ["orgBuildNumber = 7277, newBuildNumber=42962",
                                   "CheckPackageSize, err=0"]
    assert not dev.exists(MESSAGE)


def test_subfolder_mount_of_an_internal_volume_counts(make_device, updater_bin):
    dev = installer(make_device, updater_bin, {"/volume1": Volume(free_kib=100),
                                               "/volume1/@docker": Volume(free_kib=8193)})
    assert_passed(dev, run(dev), [found(2, 0)])


@pytest.mark.parametrize("free, rc", [(0, 16), (1, 0)])
def test_empty_packages_need_one_kib(make_device, updater_bin, free, rc):
    dev = installer(make_device, updater_bin, {"/volume1": Volume(free_kib=free)}, packages=0)
    r = run(dev)
    if rc:
        assert_refused(dev, r, [found(1, 0)], "1.00")
    else:
        assert_passed(dev, r, [found(1, 0)])


def test_message_rounds_the_size_down_then_adds_one_mb(make_device, updater_bin):
    # 2 x 1535 KiB = 3070 KiB: 2 MB after the division, 3.00 MB asked for.
    dev = installer(make_device, updater_bin, {"/volume1": Volume(free_kib=3070)}, packages=1535)
    assert_refused(dev, run(dev), [found(1, 0)], "3.00")


def test_build_7278_skips_the_volume_test(make_device, updater_bin):
    dev = installer(make_device, updater_bin, {"/volume1": Volume(free_kib=16)}, build=7278)
    r = run(dev)
    assert r.rc == 0, (r.stderr_text, messages(r))
    assert not any(t.startswith("CheckPackageSize") or "Find [" in t for t in updater_util(r))
    assert not dev.exists(MESSAGE)


def test_other_model_is_refused_before_the_volume_test(make_device, updater_bin):
    dev = installer(make_device, updater_bin, {"/volume1": Volume(free_kib=16)},
                    unique="vesk_x86_other")
    r = run(dev)
    assert r.rc == 12
    assert updater_util(r) == ["orgBuildNumber = 7277, newBuildNumber=42962",
                               "Org Unique = [vesk_x86_sim], New Unique=[vesk_x86_other]"]
    assert progress(dev).startswith(b"A:-12:")
