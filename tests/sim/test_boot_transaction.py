"""The boot transaction across dead, repeated and simultaneous runs: the
run lock, a dead run's mount, a backup folder left by an interrupted or an
older updater, the restore without a backup copy, an interrupted staging,
and the group refresh's attempts."""
import json

import pytest

import devsim
from devsim.device import CKSUM_SCRIPT
from boot_image_fixtures import (BACKUP, BOOT_IMAGES, OLD_BOOT_FILES, boot_files, cksum_failing,
                                 device, package_bytes, updater_lines)
from test_boot_kill_matrix import package_volume
from updater_fixtures import PKG_DIR, PROGRAM, START_DIR, Package, fast_sleep_env, put_package, \
    run_updater, sh

LOCK = "/run/updater.lock"
BUSY_MSG = 'extramsg="Another update is in progress. Please wait until it has finished and try again."\n'


def new_set(dev):
    return package_bytes(dev, *BOOT_IMAGES)


def images(dev):
    part = boot_files(dev)
    return {n: part.get(n) for n in BOOT_IMAGES}


OLD = {n: OLD_BOOT_FILES[n] for n in BOOT_IMAGES}

# Runs the updater N times at once from one process (same system, same
# mounts); each result and the message file go to /root/many.json.
MANY = r'''
import json, os, subprocess, sys
n, env = int(sys.argv[1]), json.loads(sys.argv[2])
ps = [subprocess.Popen([sys.argv[3]], cwd=sys.argv[4], env=env) for _ in range(n)]
json.dump([p.wait() for p in ps], open("/root/many.json", "w"))
'''

# Takes the run lock as another update would, then runs the command.
HOLD = r'''
import fcntl, os, struct, subprocess, sys
fd = os.open("/run/updater.lock", os.O_RDWR | os.O_CREAT, 0o600)
fcntl.fcntl(fd, 38, struct.pack("hhqqi", fcntl.F_WRLCK, 0, 0, 0, 0))   # F_OFD_SETLK
sys.exit(subprocess.call(sys.argv[1:]))
'''

# Inside a run (as its bootloader script): what a reader sees of the lock.
PROBE = r'''
import fcntl, os, struct
fd = os.open("/run/updater.lock", os.O_RDONLY)
r = fcntl.fcntl(fd, 36, struct.pack("hhqqi", fcntl.F_WRLCK, 0, 0, 0, 0))   # F_OFD_GETLK
st = os.fstat(fd)
open("/root/probe.txt", "w").write("%d %o %s" % (struct.unpack("hhqqi", r)[0], st.st_mode & 0o7777,
                                                 open("/run/updater.lock").read().strip()))
'''


def run_many(dev, n):
    dev.write("/root/many.py", MANY)
    env = dict(fast_sleep_env(dev), PATH="/usr/sbin:/usr/bin:/sbin:/bin")
    r = dev.run(["/usr/bin/python3", "/root/many.py", str(n), json.dumps(env), PROGRAM,
                 START_DIR], timeout=180)
    assert r.rc == 0, r.describe()
    return json.loads(dev.read("/root/many.json")), r


# ---- one update at a time ------------------------------------------------------------

def test_a_running_update_holds_the_lock_where_readers_see_it(make_device, updater_bin):
    dev = device(make_device)
    dev.write("/root/probe.py", PROBE)
    put_package(dev, Package().bootloader_script(sh("/usr/bin/python3 /root/probe.py")),
                updater_bin)
    r = run_updater(dev)
    assert r.rc == 0, updater_lines(r)
    lock_type, mode, pid = dev.read_text("/root/probe.txt").split()
    assert int(lock_type) == 1 and mode == "600"   # F_WRLCK, held by the run
    assert int(pid) > 0


@pytest.mark.parametrize("lock", ["held", "symlink", "fifo", "directory"])
def test_a_second_update_refuses_at_once(make_device, updater_bin, lock):
    dev = device(make_device)
    put_package(dev, Package(), updater_bin)
    dev.write("/tmp/update.progress", "P:40:      ")
    dev.write("/root/hold.py", HOLD)
    if lock == "symlink":
        dev.symlink("/root/elsewhere", LOCK)
    elif lock == "directory":
        dev.mkdir(LOCK)
    env = dict(fast_sleep_env(dev), PATH="/usr/sbin:/usr/bin:/sbin:/bin")
    cmd = [PROGRAM]
    if lock == "held":
        cmd = ["/usr/bin/python3", "/root/hold.py", PROGRAM]
    elif lock == "fifo":
        cmd = ["/bin/sh", "-c", f"mkfifo {LOCK} && exec {PROGRAM}"]
    r = dev.run(cmd, cwd=START_DIR, env=env)
    assert r.rc == 63, updater_lines(r)
    lines = updater_lines(r)
    assert any(LOCK in t and "does not start" in t for t in lines), lines
    assert dev.read_text("/tmp/update.message") == BUSY_MSG
    # Nothing of the running update's was touched.
    assert dev.read_text("/tmp/update.progress") == "P:40:      "
    assert images(dev) == OLD and not dev.exists(BACKUP)
    assert dev.exists(PKG_DIR + "/hda1.tgz") and not dev.exists("/volume1/VeskUpgrade.tar")
    assert not dev.exists("/root/elsewhere")


@pytest.mark.parametrize("runs", [2, 3])
@pytest.mark.parametrize("package, rc", [("good", 0), ("corrupt-archive", 26),
                                         ("verify-fails", 21)])
def test_simultaneous_updates(make_device, updater_bin, runs, package, rc):
    dev = device(make_device)
    # The first run is still at its bootloader step when the others start.
    put_package(dev, Package().bootloader_script(sh("sleep 1")), updater_bin)
    new = new_set(dev)
    if package == "corrupt-archive":
        dev.write(PKG_DIR + "/hda1.tgz", b"not an xz stream" * 100)
    elif package == "verify-fails":
        cksum_failing(dev, 5)
    rcs, r = run_many(dev, runs)
    assert sorted(rcs) == sorted([rc] + [63] * (runs - 1)), rcs
    refusals = [rec for rec in r.logs if "holds /run/updater.lock" in rec.message]
    assert len(refusals) == runs - 1
    assert dev.read_text("/tmp/update.message") == BUSY_MSG
    assert images(dev) == (new if rc == 0 else OLD)
    assert not dev.exists(BACKUP)
    if rc == 0:
        assert dev.exists("/volume1/VeskUpgrade.tar") and dev.exists("/volume1/checksum.vesk")
    else:
        assert not dev.exists("/volume1/VeskUpgrade.tar")


# ---- a dead run's leftovers --------------------------------------------------------------

@pytest.mark.parametrize("outcome", ["good", "verify-fails"])
def test_a_dead_runs_mount_is_released_first(make_device, updater_bin, outcome):
    dev = device(make_device)
    put_package(dev, Package(), updater_bin)
    new = new_set(dev)
    if outcome == "verify-fails":
        cksum_failing(dev, 5)
    # A run died with the boot partition mounted and the install count raised.
    env = dict(fast_sleep_env(dev), PATH="/usr/sbin:/usr/bin:/sbin:/bin")
    r = dev.run(["/bin/sh", "-c", "echo 1 > /proc/sys/kernel/vesk_install_flag; mkdir -p "
                 f"/tmp/bootmnt && mount -t ext2 /dev/veskboot2 /tmp/bootmnt && exec {PROGRAM}"],
                cwd=START_DIR, env=env)
    assert r.rc == (0 if outcome == "good" else 21), updater_lines(r)
    boot = [rec.message for rec in r.logs if rec.message.startswith("boot/boot_stale_release")]
    assert len(boot) == 2 and "released the stale mount of /dev/veskboot2 on /tmp/bootmnt" in \
        boot[0] and "lowered the install count" in boot[1], boot
    assert dev.read_text("/proc/sys/kernel/vesk_install_flag").startswith("0")
    assert images(dev) == (new if outcome == "good" else OLD)


def real_list(updater_bin, files, tmp_path):
    """The partition's own checksum list of the given files."""
    from mkpkg import write_checksum_list
    d = tmp_path / "list"
    d.mkdir()
    for n, data in files.items():
        (d / n).write_bytes(data)
    write_checksum_list(str(d), list(files), updater=updater_bin)
    return (d / "checksum.vesk").read_bytes()


@pytest.mark.parametrize("outcome", ["good", "verify-fails"])
def test_legacy_backup_folder_and_torn_kernel(make_device, updater_bin, tmp_path, outcome):
    # An older updater died while it wrote zImage: the partition's kernel is
    # torn, its backup folder (without our record) holds the whole old set,
    # and the progress record still says "P:40".
    old = dict(OLD, **{"checksum.vesk": real_list(updater_bin, OLD, tmp_path)})
    torn = dict(old, zImage=old["zImage"][:len(old["zImage"]) // 2])
    dev = device(make_device, torn)
    for n, data in old.items():
        dev.write(f"{BACKUP}/{n}", data)
    dev.write("/tmp/update.progress", "P:40:      ")
    put_package(dev, Package(), updater_bin)
    new = new_set(dev)
    if outcome == "verify-fails":
        # Five verifications of the new images fail; the checks of the old
        # ones before the install are answered truly.
        dev.write("/root/old.list", old["checksum.vesk"])
        dev.write("/root/lies", "5")
        dev.standin("/usr/bin/cksum", script=(
            'n=$(cat /root/lies); if [ "$n" -gt 0 ] && ! cmp -s /tmp/bootmnt/checksum.vesk '
            '/root/old.list; then echo $((n-1)) > /root/lies; echo "1 1 x"; exit 0; fi\n'
            + CKSUM_SCRIPT))
    r = run_updater(dev)
    lines = updater_lines(r)
    assert "keep [zImage] of /volume1/veskb@ckup: the partition's copy does not match its list" \
        in lines
    if outcome == "good":
        assert r.rc == 0, lines
        assert images(dev) == new
    else:
        assert r.rc == 21, lines
        assert {n: boot_files(dev)[n] for n in old} == old


def test_interrupted_backup_is_kept_and_restored(make_device, updater_bin):
    # A run died after its backup was complete and zImage was replaced; this
    # run must not back up the new kernel over the old one.
    dev = device(make_device)
    put_package(dev, Package(), updater_bin)
    new = new_set(dev)
    for n, data in OLD_BOOT_FILES.items():
        dev.write(f"{BACKUP}/{n}", data)
    dev.write(f"{BACKUP}/.backup_complete", "".join(
        f"present {n}\n" for n in OLD_BOOT_FILES) + "absent hda1.tgz\nabsent updater\n"
        "absent VERSION\ncomplete\n")
    dev.image(2).write("zImage", new["zImage"])
    cksum_failing(dev, 5)
    r = run_updater(dev)
    assert r.rc == 21
    assert any("keep the complete backup" in t for t in updater_lines(r))
    assert boot_files(dev) == OLD_BOOT_FILES
    assert not dev.exists(BACKUP)


def test_restore_never_deletes_a_file_the_partition_had(make_device, updater_bin):
    # The backup copy of zImage disappears while the run verifies: the
    # rollback keeps the partition's kernel (and the folder) rather than
    # leaving no kernel at all.
    dev = device(make_device)
    put_package(dev, Package(), updater_bin)
    new = new_set(dev)
    bad = devsim.Reply(script=f"rm -f {BACKUP}/zImage; echo '1 1 x'")
    dev.standin("/usr/bin/cksum", sequence=[bad] * 5)
    r = run_updater(dev)
    assert r.rc == 21
    lines = updater_lines(r)
    assert "no backup of [zImage], which the partition had before: kept" in lines
    assert "keep /volume1/veskb@ckup: it holds boot images that were not restored" in lines
    part = boot_files(dev)
    assert part["zImage"] == new["zImage"]
    assert {n: part[n] for n in ("rd.gz", "grub_cksum.vesk")} == \
        {n: OLD[n] for n in ("rd.gz", "grub_cksum.vesk")}


# ---- staging -------------------------------------------------------------------------------

def moved_device(make_device, updater_bin):
    """A system whose volume is too small to decompress: the archive is moved."""
    dev = device(make_device, volumes=package_volume(updater_bin))
    return dev, new_set(dev)


@pytest.mark.parametrize("outcome", ["good", "verify-fails"])
def test_staging_interrupted_before_its_list(make_device, updater_bin, outcome):
    dev, new = moved_device(make_device, updater_bin)
    archive = dev.read(PKG_DIR + "/hda1.tgz")
    # The dead run moved the archive but wrote no list.
    dev.run(["/bin/mv", PKG_DIR + "/hda1.tgz", "/volume1/VeskUpgrade.tar.gz"], check=True)
    if outcome == "verify-fails":
        cksum_failing(dev, 5)
    r = run_updater(dev)
    lines = updater_lines(r)
    assert ("/volume1/VeskUpgrade.tar.gz was staged without its checksum list: move it back to "
            f"{PKG_DIR}/hda1.tgz") in lines
    if outcome == "good":
        assert r.rc == 0, lines
        assert dev.read("/volume1/VeskUpgrade.tar.gz") == archive
        assert " VeskUpgrade.tar.gz " in dev.read_text("/volume1/checksum.vesk")
    else:
        assert r.rc == 21, lines
        assert dev.read(PKG_DIR + "/hda1.tgz") == archive
        assert not dev.exists("/volume1/VeskUpgrade.tar.gz")


def test_failed_staging_whose_move_back_fails_leaves_nothing_staged(make_device, updater_bin):
    dev, new = moved_device(make_device, updater_bin)
    # The list cannot be written (cksum fails on the staged archive), and the
    # archive cannot go back to the package.
    dev.standin("/usr/bin/cksum", script=CKSUM_SCRIPT, match=[
        ("VeskUpgrade", devsim.Reply(rc=1))])
    dev.standin("/bin/mv", real=True, match=[
        (r"VeskUpgrade\.tar\.gz .*upd@te/hda1\.tgz$", devsim.Reply(rc=1))])
    r = run_updater(dev)
    assert r.rc == 26
    lines = updater_lines(r)
    assert ("removed /volume1/VeskUpgrade.tar.gz: the package's hda1.tgz is gone") in lines
    assert not dev.exists("/volume1/VeskUpgrade.tar.gz")
    assert images(dev) == OLD


# ---- group refresh -------------------------------------------------------------------------

def test_group_refresh_makes_five_attempts_in_all(make_device, updater_bin):
    dev = device(make_device)
    put_package(dev, Package().marker(".update_veskboot1"), updater_bin)   # no grub.conf
    r = run_updater(dev, "-g")
    assert r.rc == 21
    retries = [rec.message for rec in r.logs if "failed to specially update" in rec.message]
    assert [m.split(" ", 1)[1] for m in retries] == [
        f"failed to specially update factory partition, retry {n}" for n in range(5)]
    assert updater_lines(r).count("fail to specially upgrade factory partition") == 1
