"""Power-cut matrix: as the kill matrix, but at each point the run is frozen
and the backing files of the ext2 boot partition and of the ext4 volume that
holds the backup folder and the staged files are copied as they are, so
every write the kernel had not yet passed to the device is lost. The copies
are checked with e2fsck, and the retry (good package, verification failing
five times, staging failing) starts from them after a "reboot" (a new run:
no mounts, no locks). Afterwards the boot images are the complete old or the
complete new set, and nothing is staged without its list.

The whole matrix runs with VESK_FULL_MATRIX=1; otherwise a slice."""
import os

import pytest

from killpoint_fixtures import OLD_DIGESTS, RETRIES, drive, power_cut
from test_boot_kill_matrix import make, only_points, points, staged_listed
from updater_fixtures import PKG_DIR

FULL = os.environ.get("VESK_FULL_MATRIX") == "1"


def selected(total):
    idx = range(1, total + 1)
    if only_points():
        return [n for n in only_points() if n <= total]
    return list(idx) if FULL else sorted({1, total, *idx[2::12]})


def check_case(make_device, updater_bin, n, retry):
    dev, new = make(make_device, updater_bin)
    volume = dev.volumes["/volume1"][1]
    hit = power_cut(dev, n, ["/dev/veskboot2", volume])
    assert hit, f"point {n} was not reached"
    res, r = drive(dev, target=None, faults=RETRIES[retry])
    before, after = res["between"], res["after"]
    for name in before:
        assert before[name] in (OLD_DIGESTS[name], new[name]), (name, hit)
    # (A staging fault that also stops the archive going back to the package
    # makes the retry finish the dead run's staging instead: it succeeds.)
    if retry == "stage-fails" and res["rc2"] == 0:
        assert after == new, res
    elif retry == "good" or (retry == "stage-fails" and res["staged"]):
        # (A staging that the dead run finished leaves the retry nothing to
        # stage, so its staging cannot fail.)
        assert res["rc2"] == 0, (hit, res, [x.message for x in r.logs][-15:])
        assert after == new, hit
    else:
        assert res["rc2"] == (21 if retry == "verify-fails" else 26), (hit, res)
        assert after in (OLD_DIGESTS, new), hit
        if after == new:
            assert before == new, hit
    staged_listed(dev)
    # The package's archive is never lost without a word: staged with its
    # list, back in the package, or (its move back failing) logged as gone.
    assert dev.exists(PKG_DIR + "/hda1.tgz") or dev.exists("/volume1/VeskUpgrade.tar.gz") or \
        any("the package's hda1.tgz is gone" in x.message for x in r.logs), res
    dev.destroy()
    return hit


@pytest.mark.parametrize("retry", list(RETRIES))
def test_power_cut_matrix(make_device, updater_bin, retry):
    events = points(make_device, updater_bin, "ext2")
    failures = []
    for n in selected(len(events)):
        try:
            check_case(make_device, updater_bin, n, retry)
        except AssertionError as e:
            failures.append(f"{events[n - 1]}: {e}")
    assert not failures, "\n".join(failures)
