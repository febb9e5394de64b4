"""Failure paths of the update run that no other scenario takes: the System
Migration backup failing by model, the boot partition that cannot be
mounted before the flash update or by the rollback, and what the rollback
after a failed BIOS update puts back."""
import pytest

import devsim
from boot_image_fixtures import BACKUP, OLD_BOOT_FILES, boot_files, device, run_recorded, updater_lines
from test_bios_update import MODULE, probe_standins, tool_script
from updater_fixtures import DONE, Package, put_package, sh, system, update_log

# Nothing mounts "/tmpRoot" on a device without the system partition.
NO_ROOT = "fail to mount root partition at /tmpRoot"


@pytest.mark.parametrize("veskinfo, rc", [
    ('support_dual_head="yes"\n', 61),
    ('support_dual_head="no"\n', 0),
    ('support_dual_head="yes"\nplugbox="yes"\n', 0),
], ids=["dual-head-rolls-back", "single-head-goes-on", "plugbox-skips-it"])
def test_system_migration_backup_that_fails(make_device, updater_bin, veskinfo, rc):
    dev = device(make_device, veskinfo=veskinfo, blockdevs={})
    put_package(dev, Package(), updater_bin)
    r, records = run_recorded(dev)
    assert r.rc == rc, updater_lines(r)
    lines = updater_lines(r)
    plugbox = "plugbox" in veskinfo
    assert (NO_ROOT in lines) == (not plugbox)
    if rc == 61:
        assert lines.index("Failed to backup image") < lines.index("Restoring [zImage]")
        assert records[-1] == ("C", -61)
        assert boot_files(dev) == OLD_BOOT_FILES
        assert not dev.exists("/volume1/VeskUpgrade.tar")
        assert update_log(dev)[-1] == "Failed to accomplish the update! (errno = 61)"
    else:
        assert "Failed to backup image" not in lines
        assert DONE in lines
        assert records[-1] == ("R", 0)
        assert boot_files(dev) != OLD_BOOT_FILES
        assert dev.exists("/volume1/VeskUpgrade.tar")


def test_boot_partition_that_does_not_mount_stops_in_stage_a(make_device, updater_bin):
    dev = system(make_device, boot={1: devsim.Image("vfat", 32768, label="FACTORY"),
                                    2: devsim.Image(None, 1024)})
    put_package(dev, Package(), updater_bin)
    r, records = run_recorded(dev)
    assert r.rc == 21, updater_lines(r)
    assert records[-1] == ("A", -21)
    # The obsolete tools are removed first: nothing of the flash update is done.
    assert updater_lines(r)[1:] == ["==== Start flash update ====", "This is X86 platform",
                                    "Failed to mount boot partition",
                                    "No need to reset reason for v.42000 ",
                                    "Failed to accomplish the update! (errno = 21)"]
    assert update_log(dev)[-1] == "Failed to accomplish the update! (errno = 21)"
    assert not dev.exists(BACKUP)


def test_rollback_whose_mount_fails_keeps_the_backup_folder(make_device, updater_bin):
    dev = device(make_device)
    put_package(dev, Package(), updater_bin)
    # The decompression breaks the boot partition, then fails: the rollback
    # that follows cannot mount it.
    dev.standin("/usr/bin/xz", script=sh(
        "dd if=/dev/zero of=/dev/veskboot2 bs=1024 count=64 conv=notrunc 2>/dev/null; exit 1"))
    r, records = run_recorded(dev)
    assert r.rc == 26, updater_lines(r)
    lines = updater_lines(r)
    assert "fail to rollback flash (mount)" in lines
    assert "Restoring [zImage]" not in lines
    assert records[-1] == ("C", -26)
    # What the next attempt needs to put the old images back stays.
    backup = {name: dev.read(f"{BACKUP}/{name}") for name in dev.listdir(BACKUP)}
    # The old images, and the marker that says the backup was finished.
    assert backup.pop(".backup_complete").endswith(b"\ncomplete\n")
    assert {k: v for k, v in OLD_BOOT_FILES.items() if k in backup} == backup
    assert {"zImage", "rd.gz"} <= set(backup)


def test_rollback_after_a_failed_bios_update_puts_the_old_images_back(make_device, updater_bin):
    dev = device(make_device, files={MODULE: b"\x7fELF module\n"}, kernel={"vesk_hw_version": "VX1000"})
    probe_standins(dev)
    put_package(dev, Package().bios(tool=tool_script(1)), updater_bin)
    r, records = run_recorded(dev)
    assert r.rc == 21, updater_lines(r)
    lines = updater_lines(r)
    assert lines.index("fail to upgrade BIOS") < lines.index("Restoring [zImage]")
    assert records[-1] == ("P", -21)
    assert boot_files(dev) == OLD_BOOT_FILES
    assert not dev.exists(BACKUP)
    assert not dev.exists("/volume1/VeskUpgrade.tar")
