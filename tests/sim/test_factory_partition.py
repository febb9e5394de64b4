"""The factory partition: the factory step alone (-f), which only reads and
logs the hardware version, and the refresh of the partition's boot files of
a group update, driven here through the probe program. A recording /bin/cp
and /bin/mkdir show how often the partition was mounted and that every copy
ran while it was."""
import os
import re

import pytest

import devsim
from support import read_file
from updater_fixtures import LOG_ERR, LOG_INFO, PKG_DIR, START_DIR, Package, progress, put_package, \
    run_updater, update_log

START = (LOG_ERR, "updater", "Start of the updater...")
FACTORY_FILES = {"EFI/boot/grub.conf": b"old menu\n", "EFI/boot/bootx64.efi": b"loader\n",
                 "rd.gz": b"old ramdisk\n", "zImage": b"old kernel\n", "factory.img": b"factory\n"}
REAL_CP = "/usr/lib/devsim/real/usr%bin%cp"
# The copy stand-in: notes whether the factory partition is mounted at the
# moment of the copy and the arguments, then copies for real.
CP_NOTE = ("grep -q '^/dev/veskboot1 /tmp/bootmnt ' /proc/mounts && m=mounted || m=free\n"
           'echo "$m $*" >> /tmp/cp.log\n')
CP_OK = devsim.Reply(script=CP_NOTE + f'exec {REAL_CP} "$@"\n')
CP_FAIL = devsim.Reply(script=CP_NOTE + "exit 1\n")
COPIES = ["-af -- rd.gz /tmp/bootmnt/rd.gz", "-af -- zImage /tmp/bootmnt/zImage",
          "-af -- grub.conf /tmp/bootmnt/EFI/boot/grub.conf"]

_MSG = re.compile(r"^(\w+):\d+ (.*)$", re.S)


def msgs(result, tag):
    """(priority, module, text) of one program's messages."""
    out = []
    for rec in result.logs:
        if rec.tag == tag:
            m = _MSG.match(rec.message)
            out.append((rec.priority, m.group(1), m.group(2)) if m else (rec.priority, "", rec.message))
    return out


def device(make_device, hw="VX1000", factory=True):
    boot = {2: devsim.Image("ext2", 32768)}
    if factory:
        boot[1] = devsim.Image("vfat", 32768, FACTORY_FILES, label="FACTORY")
    dev = make_device(boot=boot, volumes={"/volume1": devsim.Volume()}, kernel={"vesk_hw_version": hw},
                      files={"/etc.defaults/veskinfo.conf": 'unique="vesk_x86_sim"\n',
                             START_DIR: devsim.Dir()})
    dev.standin("/bin/mkdir", real=True)
    dev.standin("/bin/cp", script=CP_OK["script"])
    return dev


def mounts(dev):
    """Argument vectors of the mount point creations, one per mount."""
    return [c.args for c in dev.get_standin("/bin/mkdir").calls]


def copies(dev):
    return read_file("/tmp/cp.log", dev, missing="").splitlines()


# ---- -f -------------------------------------------------------------------------

@pytest.mark.parametrize("hw, want", [
    # The kernel's line is logged as read, its line end included.
    ("VX1000\n", "This model VX1000\n needs no factory upgrade"),
    ("VX1000-j\n", "This model VX1000 needs no factory upgrade"),
    ("VX1000-j2-j\n", "This model VX1000 needs no factory upgrade"),
    (None, "Failed to get HW version"),
], ids=["version", "suffix", "two-suffixes", "no-version-file"])
def test_factory_step_alone_only_logs_the_hardware_version(make_device, updater_bin, hw, want):
    dev = device(make_device, hw=hw)
    put_package(dev, Package(), updater_bin)
    r = run_updater(dev, "-f", PKG_DIR)
    assert r.rc == 0
    assert msgs(r, "updater") == [START, (LOG_ERR, "factory", want)]
    # Nothing to update: the partition is never mounted.
    assert mounts(dev) == []
    assert dev.image(1).files() == {"/" + k: v for k, v in FACTORY_FILES.items()}
    assert progress(dev) is None
    assert update_log(dev) == ["Start of the update..."]


# ---- refresh of a group update ------------------------------------------------------

def probe(dev, updater_bin, *steps):
    """Runs the probe in the package directory; then tells whether anything
    is still mounted at /tmp/bootmnt and what the install count was left at."""
    dev.install(os.path.join(os.path.dirname(updater_bin), "firmware_probe"), "/usr/bin/firmware_probe")
    cmd = ("/usr/bin/firmware_probe " + " ".join([f"cd={PKG_DIR}", *steps]) +
           "; echo left=$(grep -c ' /tmp/bootmnt ' /proc/mounts)"
           " flag=$(head -c1 /proc/sys/kernel/vesk_install_flag)")
    return dev.run(cmd, cwd=START_DIR)


def refresh_package(dev, updater_bin, grub=True):
    pkg = Package().marker(".update_veskboot1")
    if grub:
        pkg.file("grub.conf", b"new menu\n")
    put_package(dev, pkg, updater_bin)


def new_file(dev, name):
    return dev.read(f"{PKG_DIR}/{name}")


def retry(n):
    return (LOG_INFO, "factory", f"failed to specially update factory partition, retry {n}")


def test_refresh_copies_the_boot_files(make_device, updater_bin):
    dev = device(make_device)
    refresh_package(dev, updater_bin)
    r = probe(dev, updater_bin, "refresh")
    assert r.stdout_text == "cd 0\nrefresh 0\nleft=0 flag=0\n"
    assert msgs(r, "firmware_probe") == []
    assert mounts(dev) == [["-p", "/tmp/bootmnt"]]
    assert copies(dev) == ["mounted " + c for c in COPIES]
    assert dev.image(1).files() == {
        "/EFI/boot/grub.conf": b"new menu\n", "/EFI/boot/bootx64.efi": b"loader\n",
        "/rd.gz": new_file(dev, "rd.gz"), "/zImage": new_file(dev, "zImage"),
        "/factory.img": b"factory\n"}


def test_refresh_gives_up_after_five_attempts(make_device, updater_bin):
    dev = device(make_device)
    refresh_package(dev, updater_bin, grub=False)
    r = probe(dev, updater_bin, "refresh")
    assert r.stdout_text == "cd 0\nrefresh 21\nleft=0 flag=0\n"
    want = []
    for n in range(5):
        want += [(LOG_ERR, "factory", "Failed to update grub.conf on veskboot1"), retry(n)]
    assert msgs(r, "firmware_probe") == want
    # Each attempt starts over from the first copy on a fresh mount.
    assert mounts(dev) == [["-p", "/tmp/bootmnt"]] * 5
    assert copies(dev) == ["mounted " + c for c in COPIES] * 5
    # What was copied stays: the images are new, the loader configuration old.
    files = dev.image(1).files()
    assert files["/rd.gz"] == new_file(dev, "rd.gz")
    assert files["/EFI/boot/grub.conf"] == b"old menu\n"


def test_refresh_succeeds_on_a_later_attempt(make_device, updater_bin):
    dev = device(make_device)
    refresh_package(dev, updater_bin)
    # The third copy (grub.conf) of the first attempt fails, then all work.
    dev.standin("/bin/cp", sequence=[CP_OK, CP_OK, CP_FAIL, CP_OK])
    r = probe(dev, updater_bin, "refresh")
    assert r.stdout_text == "cd 0\nrefresh 0\nleft=0 flag=0\n"
    assert msgs(r, "firmware_probe") == [
        (LOG_ERR, "factory", "Failed to update grub.conf on veskboot1"), retry(0)]
    assert mounts(dev) == [["-p", "/tmp/bootmnt"]] * 2
    assert copies(dev) == ["mounted " + c for c in COPIES] * 2
    assert dev.image(1).files()["/EFI/boot/grub.conf"] == b"new menu\n"


def test_refresh_stops_at_the_first_failed_copy(make_device, updater_bin):
    dev = device(make_device)
    refresh_package(dev, updater_bin)
    dev.standin("/bin/cp", sequence=[CP_FAIL, CP_OK])
    r = probe(dev, updater_bin, "refresh")
    assert r.stdout_text == "cd 0\nrefresh 0\nleft=0 flag=0\n"
    assert msgs(r, "firmware_probe") == [
        (LOG_ERR, "factory", "Failed to update rd.gz on veskboot1"), retry(0)]
    assert copies(dev) == ["mounted " + COPIES[0]] + ["mounted " + c for c in COPIES]


def test_refresh_without_the_factory_partition(make_device, updater_bin):
    dev = device(make_device, factory=False)
    refresh_package(dev, updater_bin)
    r = probe(dev, updater_bin, "refresh")
    assert r.stdout_text == "cd 0\nrefresh 21\nleft=0 flag=0\n"
    got = [m for m in msgs(r, "firmware_probe") if m[1] == "factory"]
    want = []
    for n in range(5):
        want += [(LOG_ERR, "factory", "Failed to mount factory partition"), retry(n)]
    assert got == want
    assert mounts(dev) == [["-p", "/tmp/bootmnt"]] * 5
    assert copies(dev) == []
