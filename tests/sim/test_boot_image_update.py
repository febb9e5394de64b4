"""The boot image transaction of an update run: plan, backup, install,
verification with retries, restore and rollback, the recovery copy, and how
small and group updates change it."""
import lzma
import re

import pytest

import devsim
from boot_image_fixtures import (BACKUP, BOOT_IMAGES, OLD_BOOT_FILES, boot_files, cksum_failing,
                                 device, package_bytes, run_recorded, sub_list, updater_lines)
from support import built
from updater_fixtures import PKG_DIR, PROGRAM, Package, put_package, run_updater

OBSOLETE = ("i211Tools.tgz", "i211-tools.txz", "realtek-r8168-pg-tools.txz")
# What a run of the update sequence writes before and after the boot images.
BOOT_RECORDS = [("A", 10), ("P", 0), ("P", 10), ("P", 30), ("P", 40), ("P", 60), ("P", 70),
                ("P", 80), ("P", 100)]


def probe(dev, *steps):
    """Runs the build's boot probe in the device; {step: result}."""
    r = dev.run([built("boot_probe"), *steps])
    return dict(line.split(" ", 1) for line in r.stdout_text.splitlines())


def copies(r, name):
    return updater_lines(r).count(f"file [{name}] is being copied to [/tmp/bootmnt]")


def new_boot(pkg_files):
    """The boot partition after a successful update of the default package."""
    want = {n: pkg_files[n] for n in BOOT_IMAGES}
    want["checksum.vesk"] = sub_list(pkg_files["checksum.vesk"], BOOT_IMAGES)
    return want


# ---- the whole run -------------------------------------------------------------------

def test_full_update_rewrites_the_boot_partition_and_stages_the_system(make_device, updater_bin):
    old = dict(OLD_BOOT_FILES, vendor=b"old vendor data\n", **{n: b"obsolete" for n in OBSOLETE})
    dev = device(make_device, old)
    put_package(dev, Package().packages().indexdb().hdpack().sas_tool().trailer(), updater_bin)
    pkg = package_bytes(dev, *BOOT_IMAGES, "checksum.vesk", "hda1.tgz", "VERSION", "updater",
                        "sas_fw_upgrade_tool")

    r, records = run_recorded(dev, real_sleep=True)
    assert r.rc == 0, updater_lines(r)
    # The boot partition rests 5 seconds before it is read back.
    assert r.duration >= 5

    # New images, the list of exactly them; the package's "vender"-less
    # vendor data left alone, the obsolete archives gone.
    assert boot_files(dev) == dict(new_boot(pkg), vendor=b"old vendor data\n")
    assert probe(dev, "bootmount", "verify=/tmp/bootmnt", "bootunmount")["verify=/tmp/bootmnt"] == "0"
    assert not dev.exists(BACKUP)

    # Progress: the boot partition, then "C" 0, the decompression's records
    # (0 to 70, never going back), 70 and 100 of the staging, "R" 0 twice.
    assert records[:len(BOOT_RECORDS)] == BOOT_RECORDS
    staging = records[len(BOOT_RECORDS):]
    assert staging[0] == ("C", 0) and staging[-4:] == [("C", 70), ("C", 100), ("R", 0), ("R", 0)]
    during = [v for s, v in staging[1:-4]]
    assert during and all(s == "C" for s, _ in staging[1:-4])
    assert during == sorted(during) and 0 <= during[0] and during[-1] <= 70

    # The archive decompressed beside its one-entry list; the companions moved.
    assert dev.read("/volume1/VeskUpgrade.tar") == lzma.decompress(pkg["hda1.tgz"])
    line = dev.read_text("/volume1/checksum.vesk")
    assert re.fullmatch(r"\d+ \d+ VeskUpgrade\.tar \d+ \d+\n", line)
    assert probe(dev, "check=/volume1")["check=/volume1"] == "0x0000"
    assert dev.exists(PKG_DIR + "/hda1.tgz")
    assert dev.read("/volume1/VeskUpgradePackages/Base.spk") == b"base package\n"
    assert dev.exists("/volume1/VeskUpgradeIndexdb.txz")
    assert dev.exists("/volume1/VeskUpgradeVeskhdpackImg.txz")
    assert dev.read("/volume1/sas_fw_upgrade_tool") == pkg["sas_fw_upgrade_tool"]
    for name in ("packages", "indexdb.txz", "veskhdpack_img.txz", "sas_fw_upgrade_tool"):
        assert not dev.exists(f"{PKG_DIR}/{name}")

    # The recovery copy: the package's system files with their own lines,
    # which the "-a" run mode accepts.
    copied = ("VERSION", "grub_cksum.vesk", "rd.gz", "sas_fw_upgrade_tool", "updater", "zImage")
    rec = {k[len("/.vesk/patch/"):]: v for k, v in dev.image("/dev/sda1").files().items()}
    assert sorted(rec) == sorted(copied + ("checksum.vesk",))
    assert all(rec[n] == pkg[n] for n in copied)
    assert sorted(rec["checksum.vesk"].splitlines()) == \
        sorted(sub_list(pkg["checksum.vesk"], copied).splitlines())
    check = dev.run(f"mkdir -p /mnt/r && mount /dev/sda1 /mnt/r && {PROGRAM} -a /mnt/r")
    assert check.rc == 0, check.stderr_text


# ---- plan and backup -----------------------------------------------------------------

@pytest.mark.parametrize("missing", BOOT_IMAGES)
def test_required_image_missing_from_the_package_stops_at_the_plan(make_device, updater_bin,
                                                                   missing):
    dev = device(make_device)
    put_package(dev, Package().image(missing, None), updater_bin)
    r, records = run_recorded(dev)
    assert r.rc == 19
    assert updater_lines(r)[4:6] == [f"Lake of {missing} for upgrade", "fail to initialize patch info"]
    assert records[-2:] == [("P", 10), ("P", -19)]
    assert boot_files(dev) == OLD_BOOT_FILES
    assert not dev.exists(BACKUP)


def test_required_image_missing_from_the_partition_fails_the_backup(make_device, updater_bin):
    old = dict(OLD_BOOT_FILES)
    del old["rd.gz"]
    dev = device(make_device, old)
    put_package(dev, Package(), updater_bin)
    r, records = run_recorded(dev)
    assert r.rc == 15
    assert "fail to backup images. /bin/cp -f -- /tmp/bootmnt/rd.gz /volume1/veskb@ckup/.rd.gz.new" in \
        updater_lines(r)
    assert records[-1] == ("P", -15)
    assert boot_files(dev) == old


def test_optional_file_that_cannot_be_backed_up_fails_before_anything_is_written(
        make_device, updater_bin):
    # The vendor data is on the partition but the volume cannot take a copy:
    # without it a restore would delete the device's file.
    old = dict(OLD_BOOT_FILES, vendor=b"device vendor data\n")
    dev = device(make_device, old)
    put_package(dev, Package().image("vender", 4096), updater_bin)
    dev.standin("/bin/cp", real=True, match=[("/tmp/bootmnt/vendor ", devsim.Reply(
        stderr="cp: error writing: No space left on device\n", rc=1))])
    r = run_updater(dev)
    assert r.rc == 15
    assert updater_lines(r)[-4:-2] == [
        "fail to backup images. /bin/cp -f -- /tmp/bootmnt/vendor /volume1/veskb@ckup/.vendor.new",
        "failed to backup images"]
    assert boot_files(dev) == old


def test_install_failure_restores_at_once(make_device, updater_bin):
    # The package's list lacks the line of rd.gz; the partition has no vendor
    # data while the backup folder still holds some from an earlier run.
    dev = device(make_device)
    put_package(dev, Package().image("vender", 4096), updater_bin)
    lst = dev.read_text(PKG_DIR + "/checksum.vesk")
    dev.write(PKG_DIR + "/checksum.vesk", "".join(
        ln for ln in lst.splitlines(keepends=True) if " rd.gz " not in ln))
    dev.write(BACKUP + "/vendor", "vendor data of another device\n")
    r, records = run_recorded(dev)
    assert r.rc == 16
    lines = updater_lines(r)
    i = lines.index("Fail to get checksum. [/bin/grep -i rd.gz checksum.vesk >> "
                    "/tmp/checksum.vesk.tmp]")
    assert lines[i + 1:i + 3] == ["failed to install images", "Restoring [zImage]"]
    assert "Removing file [/tmp/bootmnt/vendor], result[0]" in lines
    assert records[-1] == ("P", -16)
    # zImage was written and is back; no vendor data appeared.
    assert boot_files(dev) == OLD_BOOT_FILES
    # The failure keeps the backup; the stale copy is gone.
    assert sorted(dev.listdir(BACKUP)) == [".backup_complete", "checksum.vesk", "grub_cksum.vesk",
                                           "rd.gz", "zImage"]


# ---- verification ----------------------------------------------------------------------

@pytest.mark.parametrize("failures", [1, 2, 3, 4])
def test_verification_failing_then_passing_reinstalls_each_time(make_device, updater_bin,
                                                                 failures):
    dev = device(make_device)
    put_package(dev, Package(), updater_bin)
    pkg = package_bytes(dev, *BOOT_IMAGES, "checksum.vesk")
    cksum_failing(dev, failures)
    r, records = run_recorded(dev)
    assert r.rc == 0, updater_lines(r)
    assert copies(r, "zImage") == failures + 1
    assert [t for t in updater_lines(r) if t.startswith("failed to verify")] == \
        [f"failed to verify images, retry {n}" for n in range(failures)]
    assert records.count(("P", 60)) == failures + 1
    assert boot_files(dev) == new_boot(pkg)


def test_verification_failing_five_times_restores_the_old_images(make_device, updater_bin):
    dev = device(make_device)
    put_package(dev, Package(), updater_bin)
    cksum_failing(dev, 5)
    r, records = run_recorded(dev)
    assert r.rc == 21
    assert copies(r, "zImage") == 5
    lines = updater_lines(r)
    assert lines.index("failed to verify images, retry 4") < lines.index("Restoring [zImage]")
    assert records[-1] == ("P", -21)
    assert boot_files(dev) == OLD_BOOT_FILES
    # Nothing staged; the restore was whole, so the backup went at the end.
    assert not dev.exists("/volume1/VeskUpgrade.tar") and dev.exists(PKG_DIR + "/hda1.tgz")
    assert not dev.exists(BACKUP)


def test_incomplete_restore_keeps_the_backup_folder(make_device, updater_bin):
    dev = device(make_device)
    put_package(dev, Package(), updater_bin)
    pkg = package_bytes(dev, "zImage")
    cksum_failing(dev, 5)
    dev.standin("/bin/cp", real=True, match=[("veskb@ckup/zImage /tmp/bootmnt/.zImage.new$",
                                              devsim.Reply(rc=1))])
    r = run_updater(dev)
    assert r.rc == 21
    lines = updater_lines(r)
    assert "Restore [zImage] fail, remove it from veskboot" in lines
    assert "fail to rollback flash (restore)" in lines
    assert "keep /volume1/veskb@ckup: it holds boot images that were not restored" in lines
    # The only intact old kernel is the backup's.
    assert boot_files(dev) == dict(OLD_BOOT_FILES, zImage=pkg["zImage"])
    assert dev.read(BACKUP + "/zImage") == OLD_BOOT_FILES["zImage"]


def test_failed_remount_for_the_verification_rolls_back(make_device, updater_bin):
    dev = device(make_device)
    put_package(dev, Package(), updater_bin)
    # mkdir of the mount point: three obsolete-file mounts, the update's
    # mount, the backup folder, then the remount fails.
    dev.standin("/bin/mkdir", sequence=[devsim.Reply(real=True)] * 5 + [devsim.Reply(rc=1)] +
                [devsim.Reply(real=True)])
    r, records = run_recorded(dev)
    assert r.rc == 21
    lines = updater_lines(r)
    i = lines.index("fail to unlock boot partition")
    assert lines[i + 1] == "Restoring [zImage]"
    assert records[-1] == ("P", -21)
    assert boot_files(dev) == OLD_BOOT_FILES


# ---- small, group and eMMC -------------------------------------------------------------

@pytest.mark.parametrize("migration", [False, True], ids=["small", "small-with-migration"])
def test_small_update_installs_without_list_or_verification(make_device, updater_bin, migration):
    dev = device(make_device)
    dev.write("/volume1/sas_fw_upgrade_tool", "old tool\n")
    put_package(dev, Package(buildnumber=42000).sas_tool(), updater_bin)
    pkg = package_bytes(dev, *BOOT_IMAGES, "sas_fw_upgrade_tool")
    cksum = dev.standin("/usr/bin/cksum", script=devsim.device.CKSUM_SCRIPT)
    r, records = run_recorded(dev, "-r", "/volume1", *(["-i"] if migration else []))
    assert r.rc == 0, updater_lines(r)
    assert not any(t.startswith("checksum") for t in updater_lines(r))
    assert cksum.calls == []
    # New images under the partition's old list.
    assert boot_files(dev) == dict({n: pkg[n] for n in BOOT_IMAGES},
                                   **{"checksum.vesk": OLD_BOOT_FILES["checksum.vesk"]})
    assert ("P", 70) in records
    # Only the SAS tool is staged, as a copy.
    assert dev.read("/volume1/sas_fw_upgrade_tool") == pkg["sas_fw_upgrade_tool"]
    assert dev.exists(PKG_DIR + "/sas_fw_upgrade_tool") and dev.exists(PKG_DIR + "/hda1.tgz")
    assert not dev.exists("/volume1/VeskUpgrade.tar")
    rec = dev.image("/dev/sda1").files()
    assert ("/.vesk/patch/checksum.vesk" in rec) == migration


def test_group_update_keeps_no_backup_and_stages_nothing(make_device, updater_bin):
    dev = device(make_device)
    put_package(dev, Package(buildnumber=42000), updater_bin)
    pkg = package_bytes(dev, *BOOT_IMAGES, "checksum.vesk")
    mkdir = dev.standin("/bin/mkdir", real=True)
    r = run_updater(dev, "-g")
    assert r.rc == 0, updater_lines(r)
    assert boot_files(dev) == new_boot(pkg)
    assert not any("veskb@ckup" in " ".join(c.args) for c in mkdir.calls)
    assert sorted(dev.listdir("/volume1")) == ["upd@te"]


def test_group_update_stops_at_the_first_failed_verification(make_device, updater_bin):
    dev = device(make_device)
    put_package(dev, Package(buildnumber=42000), updater_bin)
    pkg = package_bytes(dev, *BOOT_IMAGES, "checksum.vesk")
    cksum_failing(dev, 1)
    r, records = run_recorded(dev, "-g")
    assert r.rc == 21
    assert copies(r, "zImage") == 1
    assert not any(t.startswith("Restoring") for t in updater_lines(r))
    assert records[-1] == ("P", -21)
    # Nothing to go back to: the new images stay.
    assert boot_files(dev) == new_boot(pkg)


def test_emmc_device_keeps_the_system_archive_on_the_boot_partition(make_device, updater_bin):
    dev = device(make_device, veskinfo='support_emmc_boot="yes"\n')
    put_package(dev, Package(), updater_bin)
    pkg = package_bytes(dev, *BOOT_IMAGES, "hda1.tgz", "checksum.vesk")
    r = run_updater(dev)
    assert r.rc == 0, updater_lines(r)
    names = BOOT_IMAGES + ("hda1.tgz",)
    assert boot_files(dev) == dict({n: pkg[n] for n in names},
                                   **{"checksum.vesk": sub_list(pkg["checksum.vesk"], names)})


def test_package_files_for_the_update_itself_leave_the_boot_partition(make_device, updater_bin):
    old = dict(OLD_BOOT_FILES, updater=b"old program", VERSION=b"old version", **{
        "hda1.tgz": b"old archive"})
    dev = device(make_device, old)
    put_package(dev, Package(), updater_bin)
    pkg = package_bytes(dev, *BOOT_IMAGES, "checksum.vesk")
    r = run_updater(dev)
    assert r.rc == 0, updater_lines(r)
    assert boot_files(dev) == new_boot(pkg)


def test_a_package_file_named_like_an_option_is_copied_as_a_file(make_device, updater_bin):
    # cp without "--" would read this name as its option and copy the
    # recovery folder's files into the system partition's root.
    odd = "--target-directory=.."
    dev = device(make_device)
    put_package(dev, Package(), updater_bin)
    dev.write(f"{PKG_DIR}/{odd}", b"just a file\n")
    r, _ = run_recorded(dev)
    assert r.rc == 0, updater_lines(r)
    part = dev.image("/dev/sda1").files()
    assert part[f"/.vesk/patch/{odd}"] == b"just a file\n"
    assert not [p for p in part if p.count("/") == 1 and p != "/lost+found"], sorted(part)
