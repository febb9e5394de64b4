"""Staging of the system archive and its companions on the target volume:
decompress or move, the free-space test behind the choice, progress during
the decompression, the staged names, and what a failed staging leaves."""
import lzma
import os
import re

import pytest

import devsim
from boot_image_fixtures import (OLD_BOOT_FILES, boot_files, device, run_recorded,
                                 updater_lines)
from devsim.device import CKSUM_SCRIPT
from updater_fixtures import PKG_DIR, Package, put_package, run_updater

OTHER_PKG = "/root/upd@te"
TAIL = [("C", 70), ("C", 100), ("R", 0), ("R", 0)]


def extracted_kib(dev, pkg_dir=PKG_DIR):
    return int(re.search(r'extractsize="(\d+)"', dev.read_text(pkg_dir + "/VERSION")).group(1))


# ---- the form --------------------------------------------------------------------------

# name: (volume free KiB or None for a plain directory, extracted sizes, -x,
# form, message before it)
FORMS = {
    "room-exactly": (11240, 1000, False, "tar", "Decompress hda1.tgz to VeskUpgrade.tar"),
    "one-kib-short": (11239, 1000, False, "tgz", "Require 11240 KB > free space 11239 KB"),
    "short-but-forced": (11239, 1000, True, "tar", "Decompress hda1.tgz to VeskUpgrade.tar"),
    "sizes-zero": (None, 0, False, "tgz", "Bad parameters 0"),
}


@pytest.mark.parametrize("name", list(FORMS))
def test_free_space_chooses_decompress_or_move(make_device, updater_bin, name):
    free, size, forced, form, message = FORMS[name]
    volume = devsim.Volume() if free is None else devsim.Volume(free_kib=free)
    dev = device(make_device, volumes={"/volume1": volume})
    # The package lies outside the volume and the boot partition is left
    # alone, so that nothing else takes the volume's space.
    put_package(dev, Package(extractsize=size).marker("noflashupdate"), updater_bin,
                dest=OTHER_PKG)
    archive = dev.read(OTHER_PKG + "/hda1.tgz")
    r = run_updater(dev, *(["-x"] if forced else []), program=OTHER_PKG + "/updater")
    assert r.rc == 0, updater_lines(r)

    lines = updater_lines(r)
    i = lines.index(message)
    if form == "tar":
        assert dev.read("/volume1/VeskUpgrade.tar") == lzma.decompress(archive)
        assert dev.read(OTHER_PKG + "/hda1.tgz") == archive
        assert not dev.exists("/volume1/VeskUpgrade.tar.gz")
    else:
        assert lines[i + 1] == "Move hda1.tgz to VeskUpgrade.tar.gz"
        assert dev.read("/volume1/VeskUpgrade.tar.gz") == archive
        assert not dev.exists(OTHER_PKG + "/hda1.tgz")
        assert not dev.exists("/volume1/VeskUpgrade.tar")
    staged = "VeskUpgrade.tar" if form == "tar" else "VeskUpgrade.tar.gz"
    assert re.fullmatch(rf"\d+ \d+ {re.escape(staged)} \d+ \d+\n",
                        dev.read_text("/volume1/checksum.vesk"))


def test_sizes_summing_past_the_limit_are_held_at_it(make_device, updater_bin):
    dev = device(make_device, volumes={"/volume1": devsim.Volume()})
    pkg = Package(extractsize=1000, packageextractsize=2 ** 63 - 1000, indexdbextractsize=1000)
    put_package(dev, pkg.marker("noflashupdate"), updater_bin, dest=OTHER_PKG)
    r = run_updater(dev, program=OTHER_PKG + "/updater")
    assert r.rc == 0, updater_lines(r)
    lines = updater_lines(r)
    # The need stops at the largest size instead of wrapping to a negative one.
    require = [ln for ln in lines if ln.startswith("Require ")]
    assert len(require) == 1 and re.fullmatch(
        rf"Require {2 ** 63 - 1 + 10240} KB > free space \d+ KB", require[0]), lines
    assert not any(ln.startswith("Bad parameters") for ln in lines)
    assert dev.exists("/volume1/VeskUpgrade.tar.gz")


@pytest.mark.parametrize("form", ["tar", "tgz"])
def test_staging_replaces_the_other_form_and_old_packages(make_device, updater_bin, form):
    dev = device(make_device)
    other = "VeskUpgrade.tar.gz" if form == "tar" else "VeskUpgrade.tar"
    dev.write("/volume1/" + other, "staged by an earlier run")
    dev.write("/volume1/VeskUpgradePackages/Old.spk", "old package")
    pkg = Package().packages({"New.spk": b"new package"}).marker("noflashupdate")
    put_package(dev, pkg.key("extractsize", 0) if form == "tgz" else pkg, updater_bin)
    r = run_updater(dev)
    assert r.rc == 0, updater_lines(r)
    assert not dev.exists("/volume1/" + other)
    staged = "VeskUpgrade.tar" if form == "tar" else "VeskUpgrade.tar.gz"
    assert dev.read_text("/volume1/checksum.vesk").split()[2] == staged
    # Not nested in the old folder: the new one replaces it.
    assert dev.listdir("/volume1/VeskUpgradePackages") == ["New.spk"]


def test_package_without_archive_stages_only_its_companions(make_device, updater_bin):
    dev = device(make_device)
    put_package(dev, Package().hda1(present=False).indexdb().marker("noflashupdate"),
                updater_bin)
    r, records = run_recorded(dev)
    assert r.rc == 0, updater_lines(r)
    assert records == [("C", 0)] + TAIL
    assert sorted(dev.listdir("/volume1")) == ["VeskUpgradeIndexdb.txz", "upd@te"]


# ---- decompression ----------------------------------------------------------------------

def no_pidfd_wrapper(updater_bin):
    """The build's wrapper that runs a program as on a kernel without pidfd_open."""
    return [os.path.join(os.path.dirname(updater_bin), "no_pidfd")]


@pytest.mark.parametrize("pidfd", [True, False], ids=["pidfd", "no-pidfd"])
def test_decompression_reports_once_a_second_and_ends_with_xz(make_device, updater_bin, pidfd):
    dev = device(make_device)
    put_package(dev, Package().marker("noflashupdate"), updater_bin)
    tar = lzma.decompress(dev.read(PKG_DIR + "/hda1.tgz"))
    # 128 KiB at once, the rest 2.3 seconds later; the time it ended.
    dev.standin("/usr/bin/xz", script=(
        '/usr/lib/devsim/real/usr%bin%xz "$@" > /tmp/xz.full || exit $?\n'
        'head -c 131072 /tmp/xz.full; sleep 2.3; tail -c +131073 /tmp/xz.full\n'
        'date +%s.%N > /tmp/xz.end\n'))
    dev.standin("/usr/bin/cksum", script='date +%s.%N >> /tmp/cksum.start\n' + CKSUM_SCRIPT)
    r, records = run_recorded(dev, wrapper=() if pidfd else no_pidfd_wrapper(updater_bin))
    assert r.rc == 0, updater_lines(r)
    assert dev.read("/volume1/VeskUpgrade.tar") == tar

    n = (128 * 100 // extracted_kib(dev)) * 7 // 10
    assert records[0] == ("C", 0) and records[-4:] == TAIL
    during = [v for s, v in records[1:-4] if s == "C"]
    assert len(during) == len(records) - 5
    # A record when xz starts (nothing written yet), then one a second.
    assert 3 <= len(during) <= 4 and during == sorted(during)
    assert set(during) <= {0, n} and during.count(n) >= 2
    assert not any("failed to stat" in t for t in updater_lines(r))
    # The run goes on the moment xz is done, not at the next full second.
    gap = float(dev.read_text("/tmp/cksum.start").split()[0]) - float(dev.read_text("/tmp/xz.end"))
    assert 0 <= gap < 0.5


def test_corrupt_archive_fails_the_staging_and_rolls_back(make_device, updater_bin):
    dev = device(make_device)
    dev.write("/volume1/VeskUpgradeIndexdb.txz", "staged by an earlier run")
    put_package(dev, Package(), updater_bin)
    dev.write(PKG_DIR + "/hda1.tgz", b"\xfd7zXZ\x00 not really")
    r, records = run_recorded(dev)
    assert r.rc == 26
    lines = updater_lines(r)
    assert "UPDTExecute(/usr/bin/xz -cd /volume1/upd@te/hda1.tgz > /volume1/VeskUpgrade.tar) " \
           "fail." in lines
    i = lines.index("Fail to move/extract hda1 and packages!!")
    assert lines[i + 1] == "Restoring [zImage]"
    assert records[-1] == ("C", -26)
    assert boot_files(dev) == OLD_BOOT_FILES
    # The partial archive and the earlier run's staged files are gone; the
    # package keeps its archive.
    assert sorted(dev.listdir("/volume1")) == ["upd@te"]
    assert dev.read(PKG_DIR + "/hda1.tgz") == b"\xfd7zXZ\x00 not really"


def test_failed_staging_moves_the_archive_back_into_the_package(make_device, updater_bin):
    dev = device(make_device)
    put_package(dev, Package(extractsize=0).marker("noflashupdate"), updater_bin)
    archive = dev.read(PKG_DIR + "/hda1.tgz")
    dev.standin("/usr/bin/cksum", script=CKSUM_SCRIPT,
                match=[("VeskUpgrade", devsim.Reply(rc=1))])
    r, records = run_recorded(dev)
    assert r.rc == 26
    assert "Failed to write checksum of /volume1/VeskUpgrade.tar.gz under /volume1" in \
        updater_lines(r)
    assert records[-1] == ("C", -26)
    assert dev.read(PKG_DIR + "/hda1.tgz") == archive
    assert not dev.exists("/volume1/VeskUpgrade.tar.gz")


# ---- SAS firmware tool --------------------------------------------------------------------

@pytest.mark.parametrize("args, moved", [([], True), (["-r", "/volume1"], False),
                                          (["-g", "-r", "/volume1"], False)],
                         ids=["full", "small", "group-small"])
def test_sas_tool_is_moved_or_copied(make_device, updater_bin, args, moved):
    dev = device(make_device)
    dev.write("/volume1/sas_fw_upgrade_tool/old", "old tool folder")
    put_package(dev, Package(buildnumber=42962 if moved else 42000).sas_tool(), updater_bin)
    tool = dev.read(PKG_DIR + "/sas_fw_upgrade_tool")
    r = run_updater(dev, *args)
    assert r.rc == 0, updater_lines(r)
    assert dev.read("/volume1/sas_fw_upgrade_tool") == tool
    assert dev.exists(PKG_DIR + "/sas_fw_upgrade_tool") != moved


@pytest.mark.parametrize("args", [[], ["-r", "/volume1"]], ids=["full", "small"])
def test_sas_tool_that_is_not_executable_leaves_the_old_one(make_device, updater_bin, args):
    dev = device(make_device)
    dev.write("/volume1/sas_fw_upgrade_tool", "old tool")
    put_package(dev, Package(buildnumber=42000 if args else 42962).sas_tool(executable=False),
                updater_bin)
    r = run_updater(dev, *args)
    assert r.rc == 0, updater_lines(r)
    assert dev.read_text("/volume1/sas_fw_upgrade_tool") == "old tool"
