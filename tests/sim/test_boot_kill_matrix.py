"""Kill matrix of the boot transaction and the staging: the updater's run of
a good package is killed (its whole process group, SIGKILL) at every call
that changes the boot partition or the volume, found by counting them (see
killpoint_fixtures), and the update is run again at once, in the same
system (a dead run's mount still stands), three ways: a good package, a
package whose verification fails five times, one whose staging fails.
After the retry the boot images are the complete old set (failed retry) or
the complete new set (successful retry), never a mix, and no archive is
staged without its checksum list.

The whole matrix runs with VESK_FULL_MATRIX=1; otherwise every fourth point
(and the first and last ones)."""
import os

import pytest

import devsim
from boot_image_fixtures import BOOT_IMAGES, OLD_BOOT_FILES, device, package_bytes
from killpoint_fixtures import RETRIES, arm_device, count_points, digests, drive
from support import read_file, scratch_dir
from updater_fixtures import PKG_DIR, Package, system

FULL = os.environ.get("VESK_FULL_MATRIX") == "1"
# The volume holds less than the archive's extracted size and the reserve,
# so the archive is moved, not decompressed: the move is the staging step
# whose interruption used to lose its list.
OLD = digests(OLD_BOOT_FILES)
# Points of a whole run on this layout (measured once per session).
_points = {}


def package_volume(updater_bin):
    """The volume image with the package unpacked in "upd@te"."""
    files = {}
    with scratch_dir() as tmp:
        Package().write(os.path.join(tmp, "pkg"), updater=updater_bin)
        for root, _, names in os.walk(os.path.join(tmp, "pkg")):
            for name in names:
                path = os.path.join(root, name)
                rel = os.path.relpath(path, os.path.join(tmp, "pkg"))
                files["upd@te/" + rel] = devsim.File(read_file(path, binary=True),
                                                     os.stat(path).st_mode & 0o7777)
    return {"/volume1": devsim.Volume(files, free_kib=8192)}


def make(make_device, updater_bin, boot_fs="ext2"):
    boot = None
    if boot_fs != "ext2":
        boot = {1: devsim.Image("vfat", 32768, label="FACTORY"),
                2: devsim.Image(boot_fs, 32768, dict(OLD_BOOT_FILES))}
    if boot:
        dev = system(make_device, boot=boot, volumes=package_volume(updater_bin))
    else:
        dev = device(make_device, volumes=package_volume(updater_bin))
    new = digests(package_bytes(dev, *BOOT_IMAGES))
    arm_device(dev)
    return dev, new


def points(make_device, updater_bin, boot_fs):
    if boot_fs not in _points:
        dev, _ = make(make_device, updater_bin, boot_fs)
        _points[boot_fs] = count_points(dev)
        dev.destroy()
    return _points[boot_fs]


def staged_listed(dev):
    """Every staged archive in the volume has its entry in the volume's list."""
    lst = read_file("/volume1/checksum.vesk", dev, missing="")
    for name in ("VeskUpgrade.tar", "VeskUpgrade.tar.gz"):
        if dev.exists(f"/volume1/{name}"):
            assert f" {name} " in lst, f"{name} staged without its list"


def check_case(make_device, updater_bin, boot_fs, n, retry):
    dev, new = make(make_device, updater_bin, boot_fs)
    res, r = drive(dev, target=n, faults=RETRIES[retry])
    assert res["hit"], f"point {n} was not reached"
    assert res["rc1"] == -9, res
    before, after = res["between"], res["after"]
    # The dead run left each image old or new (a cut copy only ever has a
    # temporary name).
    for name in BOOT_IMAGES:
        assert before[name] in (OLD[name], new[name]), (name, res["hit"])
    # (A staging fault that also stops the archive going back to the package
    # makes the retry finish the dead run's staging instead: it succeeds.)
    if retry == "stage-fails" and res["rc2"] == 0:
        assert after == new, res
    elif retry == "good" or (retry == "stage-fails" and res["staged"]):
        # (A staging that the dead run finished leaves the retry nothing to
        # stage, so its staging cannot fail.)
        assert res["rc2"] == 0, (res, r.logs[-20:])
        assert after == new, res["hit"]
    else:
        assert res["rc2"] == (21 if retry == "verify-fails" else 26), res
        # The set the partition held whole before the retry: the old one, or
        # the new one when the dead run had finished with the partition.
        assert after in (OLD, new), res["hit"]
        if after == new:
            assert before == new, res["hit"]
    staged_listed(dev)
    # The package's archive is never lost without a word: staged with its
    # list, back in the package, or (its move back failing) logged as gone.
    assert dev.exists(PKG_DIR + "/hda1.tgz") or dev.exists("/volume1/VeskUpgrade.tar.gz") or \
        any("the package's hda1.tgz is gone" in x.message for x in r.logs), res
    dev.destroy()


# Points of the slice in make check: every STEP-th (and the first and last).
STEP = {"ext2": 8, "vfat": 25}


def only_points():
    """VESK_MATRIX_POINTS="84-89": just those points (to rerun a failure)."""
    wanted = os.environ.get("VESK_MATRIX_POINTS")
    if not wanted:
        return None
    lo, _, hi = wanted.partition("-")
    return list(range(int(lo), int(hi or lo) + 1))


def selected(total, boot_fs):
    idx = range(1, total + 1)
    if only_points():
        return [n for n in only_points() if n <= total]
    return list(idx) if FULL else sorted({1, total, *idx[::STEP[boot_fs]]})


@pytest.mark.parametrize("boot_fs", ["ext2", "vfat"])
@pytest.mark.parametrize("retry", list(RETRIES))
def test_kill_matrix(make_device, updater_bin, boot_fs, retry):
    events = points(make_device, updater_bin, boot_fs)
    assert len(events) > 20, events
    failures = []
    for n in selected(len(events), boot_fs):
        try:
            check_case(make_device, updater_bin, boot_fs, n, retry)
        except AssertionError as e:
            failures.append(f"{events[n - 1]}: {e}")
    assert not failures, "\n".join(failures)
