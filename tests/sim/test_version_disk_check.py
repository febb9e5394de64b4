"""The installer environment (no /initrd): the disk version check of -d and the
version gate of an update run against the system installed on disk, whose
root partition is mounted at /tmpRoot from /dev/sda1 (or /dev/md0 on RAID
models) and unmounted again."""
import os
import re

import pytest

# The simulator and the package builder come with their own branches.
devsim = pytest.importorskip("devsim")
Package = pytest.importorskip("mkpkg").Package
Image = devsim.Image

PKG = "/volume1/upd@te"
MODEL = "vesk_x86_sim"
INSTALLER_VERSION = ('majorversion="7"\nminorversion="1"\nbuildphase="0"\n'
                     'productversion="7.1"\nbuildnumber="42962"\n')


# "/sbin/sfdisk -l -uS -N<n> /dev/sda" of a disk whose system partition has
# room for any package here and whose data partition starts far beyond it.
SFDISK_SDA1 = "/dev/sda1          2048   4982527   4980480 fd Linux raid autodetect\n"
SFDISK_SDA3 = "/dev/sda3       9437184 976568351 967131168 fd Linux raid autodetect\n"


def standin_disk(dev):
    dev.standin("/sbin/sfdisk", stdout=SFDISK_SDA1,
                match=[(r"-N3\b", devsim.Reply(stdout=SFDISK_SDA3))])


def disk_system(build=25556, major=6, minor=2, product="6.2", unique=MODEL):
    return {"etc.defaults/VERSION": (f'majorversion="{major}"\nminorversion="{minor}"\n'
                                     f'buildphase="0"\nproductversion="{product}"\n'
                                     f'buildnumber="{build}"\n'),
            "etc.defaults/veskinfo.conf": f'unique="{unique}"\n'}


def make_installer(make_device, updater_bin, pkg=None, disk=None, node="/dev/sda1", raid=False):
    """An installer environment with the package in /volume1/upd@te and the
    installed system's root partition as the block device node."""
    info = f'unique="{MODEL}"\n' + ('supportraid="yes"\n' if raid else "")
    blockdevs = {} if disk is None else {node: Image("ext4", 16384, disk)}
    dev = make_device(installed=False, boot=devsim.default_boot(), blockdevs=blockdevs,
                      volumes={"/volume1": devsim.Volume()},
                      files={"/etc.defaults/veskinfo.conf": info,
                             "/etc.defaults/VERSION": INSTALLER_VERSION})
    standin_disk(dev)
    pkg = pkg or Package(buildnumber=42962)
    pkg.marker("noflashupdate")
    pkg.write(os.path.join(dev.host_path("/volume1"), "upd@te"), updater=updater_bin)
    return dev


# Runs the command, then tells how often /tmpRoot is still mounted.
def run_and_count_mounts(dev, cmd):
    r = dev.run(f"{cmd}\necho rc=$?\ngrep -c ' /tmpRoot ' /proc/mounts || true")
    out = r.stdout_text.split("rc=")[-1].split()
    return r, int(out[0]), int(out[1])


def util_lines(r):
    out = []
    for rec in r.logs:
        m = re.match(r"updater_util:\d+ (.*)", rec.message, re.S)
        if m:
            assert rec.priority == 3, rec
            out.append(m.group(1))
    return out


def update_log_texts(dev):
    return [line.split("\t", 1)[1] for line in dev.read_text("/var/log/veskupdate.log")
            .splitlines()]


@pytest.mark.parametrize("disk_build, rc, lines, upgrade", [
    (25556, 0, ["orgBuildNumber = 25556, newBuildNumber=42962"],
     "Upgrade from version 6.2.25556 to version 7.1.42962"),
    (42962, 0, ["orgBuildNumber = 42962, newBuildNumber=42962"],
     "Upgrade from version 6.2.42962 to version 7.1.42962"),
    (42963, 10, ["orgBuildNumber = 42963, newBuildNumber=42962"], None),
    # Old systems on disk are not sent through the tiers: the installer rewrites them.
    (5000, 0, ["orgBuildNumber = 5000, newBuildNumber=42962"],
     "Upgrade from version 6.2.5000 to version 7.1.42962"),
], ids=["newer-package", "same-build", "older-package", "old-disk-system"])
def test_disk_check_compares_the_disk_with_the_package(make_device, updater_bin, disk_build, rc,
                                                       lines, upgrade):
    dev = make_installer(make_device, updater_bin, disk=disk_system(build=disk_build))
    r, status, mounted = run_and_count_mounts(dev, f"{PKG}/updater -d {PKG}")
    assert status == rc, r.stderr_text
    assert util_lines(r) == lines
    assert mounted == 0
    texts = update_log_texts(dev)
    assert texts == ["Start of the update..."] + ([upgrade] if upgrade else [])
    # -d reports through its exit status only.
    assert not dev.exists("/tmp/update.message")
    assert not dev.exists("/tmp/update.progress")


def test_disk_without_a_system_passes(make_device, updater_bin):
    dev = make_installer(make_device, updater_bin, disk={"data/readme": "no system here\n"})
    r, status, mounted = run_and_count_mounts(dev, f"{PKG}/updater -d {PKG}")
    assert status == 0
    assert util_lines(r) == ["fail to read company in /tmpRoot//etc.defaults/veskinfo.conf"]
    assert mounted == 0


def test_root_partition_that_cannot_be_mounted(make_device, updater_bin):
    dev = make_installer(make_device, updater_bin, disk=None)
    r, status, mounted = run_and_count_mounts(dev, f"{PKG}/updater -d {PKG}")
    assert status == 5
    assert util_lines(r) == ["mount root partition failed. devPath=/dev/sda1, path=/tmpRoot",
                             "fail to mount root partition at /tmpRoot"]
    assert mounted == 0


def test_raid_model_mounts_md0(make_device, updater_bin):
    dev = make_installer(make_device, updater_bin, disk=disk_system(build=42963), node="/dev/md0",
                         raid=True)
    r, status, mounted = run_and_count_mounts(dev, f"{PKG}/updater -d {PKG}")
    assert status == 10
    assert util_lines(r) == ["orgBuildNumber = 42963, newBuildNumber=42962"]
    assert mounted == 0


def test_package_problems_come_back_as_the_status(make_device, updater_bin):
    dev = make_installer(make_device, updater_bin, pkg=Package().no_version(),
                         disk=disk_system())
    r, status, mounted = run_and_count_mounts(dev, f"{PKG}/updater -d {PKG}")
    assert status == 7
    assert util_lines(r) == [f"the file [{PKG}/VERSION]"]
    assert mounted == 0


def test_disk_check_reads_the_package_named_by_d(make_device, updater_bin):
    # The program may lie elsewhere: -d names the package that is compared.
    dev = make_installer(make_device, updater_bin, disk=disk_system(build=25556))
    Package(buildnumber=20000).write(os.path.join(dev.host_path("/volume1"), "older"))
    r, status, _ = run_and_count_mounts(dev, f"{PKG}/updater -d /volume1/older")
    assert status == 10
    assert util_lines(r) == ["orgBuildNumber = 25556, newBuildNumber=20000"]


def test_partition_already_mounted_is_not_mounted_twice(make_device, updater_bin):
    dev = make_installer(make_device, updater_bin, disk=disk_system(build=25556))
    r, status, mounted = run_and_count_mounts(
        dev, f"mkdir -p /tmpRoot && mount /dev/sda1 /tmpRoot && {PKG}/updater -d {PKG}")
    assert status == 0, r.stderr_text
    assert util_lines(r) == ["already mounted. dev=/dev/sda1, path=/tmpRoot",
                             "orgBuildNumber = 25556, newBuildNumber=42962"]
    # One mount, one forced unmount: nothing left.
    assert mounted == 0


def test_other_filesystem_at_tmproot_is_mounted_over(make_device, updater_bin):
    dev = make_installer(make_device, updater_bin, disk=disk_system(build=25556))
    r, status, mounted = run_and_count_mounts(
        dev, f"mkdir -p /tmpRoot && mount -t tmpfs scratch /tmpRoot && {PKG}/updater -d {PKG}")
    assert status == 0, r.stderr_text
    assert util_lines(r) == ["orgBuildNumber = 25556, newBuildNumber=42962"]
    # Ours is unmounted again; the one underneath stays.
    assert mounted == 1


# --- the update run in the installer environment ------------------------------

@pytest.mark.parametrize("disk_build, rc, util", [
    (25556, 0, ["orgBuildNumber = 42962, newBuildNumber=42962",
                "orgBuildNumber = 25556, newBuildNumber=42962"]),
    (42963, 10, ["orgBuildNumber = 42962, newBuildNumber=42962",
                 "orgBuildNumber = 42963, newBuildNumber=42962"]),
], ids=["disk-older", "disk-newer"])
@pytest.mark.parametrize("raid", [False, True], ids=["sda1", "md0"])
def test_update_run_checks_the_system_on_disk_too(make_device, updater_bin, disk_build, rc, util,
                                                  raid):
    # On RAID models /dev/md0 is both the partition measured and the one mounted.
    dev = make_installer(make_device, updater_bin, disk=disk_system(build=disk_build),
                         node="/dev/md0" if raid else "/dev/sda1", raid=raid)
    r, status, mounted = run_and_count_mounts(dev, f"{PKG}/updater")
    # The first comparison is the installer's own system, the second the disk's.
    assert util_lines(r) == util
    assert mounted == 0
    if rc:
        assert status == rc
        assert dev.read_text("/tmp/update.progress").startswith(f"A:-{rc}:")
    else:
        assert "fail to analyze" not in " ".join(r.log_messages())
    assert len(dev.get_standin("/sbin/sfdisk").calls) == (0 if raid else 2)


def test_update_run_passes_a_disk_without_a_system(make_device, updater_bin):
    dev = make_installer(make_device, updater_bin, disk={"data/readme": "no system here\n"})
    r, status, mounted = run_and_count_mounts(dev, f"{PKG}/updater")
    assert util_lines(r) == ["orgBuildNumber = 42962, newBuildNumber=42962",
                             "fail to read company in /tmpRoot//etc.defaults/veskinfo.conf"]
    assert "fail to analyze" not in " ".join(r.log_messages())
    assert mounted == 0


def test_update_run_stops_when_the_root_partition_cannot_be_mounted(make_device, updater_bin):
    dev = make_installer(make_device, updater_bin, disk=None)
    r, status, mounted = run_and_count_mounts(dev, f"{PKG}/updater")
    assert status == 5
    assert util_lines(r)[-1] == "fail to mount root partition at /tmpRoot"
    assert dev.read_text("/tmp/update.progress").startswith("A:-5:")
    assert mounted == 0
