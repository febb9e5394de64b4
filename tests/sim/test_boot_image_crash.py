"""The updater killed with SIGKILL at each step of the boot image
transaction: afterwards every boot image on the partition is the old or the
new one (a copy cut short only ever hits a temporary name), and the backup
folder holds the old one. A program the step runs kills the updater (and may
leave its own work half done, as a power cut would)."""
import pytest

import devsim
from boot_image_fixtures import (BACKUP, BOOT_IMAGES, OLD_BOOT_FILES, boot_files, cksum_failing,
                                 device, package_bytes, sub_list)
from updater_fixtures import Package, put_package, run_updater

OLD = OLD_BOOT_FILES
IMAGES = BOOT_IMAGES + ("checksum.vesk",)


def kill(**reply):
    return devsim.Reply(kill="updater", **reply)


def done_then_kill(program):
    """The program does its work, then the updater dies before it sees that."""
    real = "/usr/lib/devsim/real/" + program.strip("/").replace("/", "%")
    return devsim.Reply(script=f'{real} "$@"; rc=$?; pkill -KILL -x updater; exit $rc')


def half(data):
    return data[:len(data) // 2]


# name: (program, its arguments, answer (given the old and new files), boot
# images expected new, images expected torn). The rest are expected old.
POINTS = {
    "backup-folder": ("/bin/mkdir", r"veskb@ckup", lambda o, n: kill(real=True), "", ""),
    "backup-copy-torn": ("/bin/cp", r"^-f -- /tmp/bootmnt/rd\.gz ", lambda o, n: kill(
        writes={BACKUP + "/.rd.gz.new": half(o["rd.gz"])}, rc=1), "", ""),
    "install-first-torn": ("/bin/cp", r"^-f -- zImage /tmp/bootmnt/\.zImage\.new$", lambda o, n: kill(
        writes={"/tmp/bootmnt/.zImage.new": half(n["zImage"])}, rc=1), "", ""),
    # The copy is whole but the run dies before it takes the name.
    "install-second-done": ("/bin/cp", r"^-f -- rd\.gz /tmp/bootmnt/\.rd\.gz\.new$",
                            lambda o, n: done_then_kill("/usr/bin/cp"), "zImage", ""),
    "sub-list": ("/bin/grep", r"grub_cksum", lambda o, n: kill(rc=2), "zImage rd.gz", ""),
    "install-removal": ("/bin/rm", r"/tmp/bootmnt/updater$", lambda o, n: kill(real=True),
                        "zImage rd.gz grub_cksum.vesk", ""),
    "list-copy-torn": ("/bin/cp", r"checksum\.vesk\.tmp /tmp/bootmnt/\.checksum\.vesk\.new$",
                       lambda o, n: kill(writes={"/tmp/bootmnt/.checksum.vesk.new": half(
                           n["checksum.vesk"])}, rc=1),
                       "zImage rd.gz grub_cksum.vesk", ""),
    "sync": ("/bin/sync", r"", lambda o, n: kill(real=True), " ".join(IMAGES), ""),
    "verification": ("/usr/bin/cksum", r"", lambda o, n: kill(rc=1), " ".join(IMAGES), ""),
}


def assert_nothing_lost(dev, old, new):
    part = boot_files(dev)
    backup = {n: dev.read(f"{BACKUP}/{n}") for n in dev.listdir(BACKUP)} if dev.exists(BACKUP) \
        else {}
    for name in IMAGES:
        if part.get(name) in (old[name], new[name]):
            continue
        assert backup.get(name) == old[name], f"{name}: neither old nor new, and no old copy"
    return part


def state(part, old, new):
    return {n: "old" if part.get(n) == old[n] else "new" if part.get(n) == new[n] else "torn"
            for n in IMAGES}


def prepared(make_device, updater_bin):
    dev = device(make_device)
    put_package(dev, Package(), updater_bin)
    pkg = package_bytes(dev, *BOOT_IMAGES, "checksum.vesk")
    new = {n: pkg[n] for n in BOOT_IMAGES}
    new["checksum.vesk"] = sub_list(pkg["checksum.vesk"], BOOT_IMAGES)
    return dev, new


@pytest.mark.parametrize("point", list(POINTS))
def test_killed_during_the_update(make_device, updater_bin, point):
    program, args, answer, want_new, want_torn = POINTS[point]
    dev, new = prepared(make_device, updater_bin)
    dev.standin(program, real=True, match=[(args, answer(OLD, new))])
    r = run_updater(dev)
    assert r.signal == 9, r.describe()

    part = assert_nothing_lost(dev, OLD, new)
    want = {n: "new" if n in want_new.split() else "torn" if n in want_torn.split() else "old"
            for n in IMAGES}
    assert state(part, OLD, new) == want


@pytest.mark.parametrize("point, program, args", [
    ("restore-torn", "/bin/cp", r"veskb@ckup/rd\.gz /tmp/bootmnt/\.rd\.gz\.new$"),
    ("backup-removal", "/bin/rm", r"^-rf -- /volume1/veskb@ckup$"),
], ids=["restore-torn", "backup-removal"])
def test_killed_during_the_rollback(make_device, updater_bin, point, program, args):
    dev, new = prepared(make_device, updater_bin)
    cksum_failing(dev, 5)
    if point == "restore-torn":
        answer = kill(writes={"/tmp/bootmnt/.rd.gz.new": half(OLD["rd.gz"])}, rc=1)
        want = {"zImage": "old", "rd.gz": "new", "grub_cksum.vesk": "new",
                "checksum.vesk": "new"}
    else:
        answer = kill(real=True)
        want = {n: "old" for n in IMAGES}
    dev.standin(program, real=True, match=[(args, answer)])
    r = run_updater(dev)
    assert r.signal == 9, r.describe()

    part = assert_nothing_lost(dev, OLD, new)
    assert state(part, OLD, new) == want
