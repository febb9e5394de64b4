"""A local user without privileges (uid 1000, "/tmp" mode 1777, the kernel's
link and FIFO protections off as on this host) plants things at the fixed
names the root updater uses in "/tmp", before and during its runs: nothing
the user plants is followed, opened, trusted, written through or carried to
the boot partition, every run ends, and a refusal names the path.

VESK_RACE_RUNS=<n> runs each race n times (default 4)."""
import os
import re

import pytest

import devsim
from boot_image_fixtures import BACKUP, BOOT_IMAGES, boot_files, package_bytes
from updater_fixtures import (PROGRAM, START_DIR, Package, fast_sleep_env, put_package, system,
                              version_text)

USER = "setpriv --reuid=1000 --regid=1000 --clear-groups"
VICTIM = "/etc/victim"
VICTIM_TEXT = b"root's own file\n"
PLANTED = b'extramsg="planted"\nreason="planted"\ncan_continue="yes"\nplanted\n'
RACE_RUNS = int(os.environ.get("VESK_RACE_RUNS", "4"))

# The fixed names in "/tmp" (docs/SECURITY.md): files the system creates,
# writes or reads, and flags whose existence decides something.
FILES = ["/tmp/update.progress", "/tmp/update.message", "/tmp/customized_reason",
         "/tmp/cksum.tmp", "/tmp/checksum.vesk.tmp", "/tmp/checksum.vesk.recover",
         "/tmp/.@DDPGDUMP.sh", "/tmp/.ha.conf"]
FLAGS = ["/tmp/.ha.running", "/tmp/.ha.not.running", "/tmp/ha_role_active",
         "/tmp/.systemdr.running", "/tmp/.systemdr.not.running", "/tmp/.dualhead",
         "/tmp/.not.dualhead", "/tmp/.skip_dr_upgrade_check",
         "/tmp/ccc.compatibility.record.overwrite.qc", "/tmp/.ccc.force.incompatible.upgrade"]
PATHS = FILES + FLAGS

# Shell code (run as the user) that plants one kind of thing at "$p"; $n
# numbers the paths.
PLANTS = {
    "dangling link": 'ln -s "/etc/planted-$n" "$p"',
    "link to a root file": f'ln -s {VICTIM} "$p"',
    "fifo": 'mkfifo "$p"',
    "directory": 'mkdir "$p" && printf planted > "$p/inside"',
    "user's file": "printf '%s' \"$PLANTED\" > \"$p\"",
}
MODES = ["update", "refused update", "-p", "-k pre"]


def plant_script(kind, paths):
    lines = ["n=0"]
    for p in paths:
        lines += [f"p='{p}'", "n=$((n+1))", PLANTS[kind]]
    return "\n".join(lines) + "\n"


def device(make_device, updater_bin, refused=False):
    version = version_text(3000, 4, 2) if refused else None
    dev = system(make_device, version=version,
                 files={VICTIM: VICTIM_TEXT, "/etc/veskinfo.conf": 'runsystemdr="no"\n'})
    put_package(dev, Package(buildnumber=42962), updater_bin)
    dev.write(f"{PROGRAM.rsplit('/', 1)[0]}/texts/enu/strings", 'must_read_description_short="x"\n')
    dev.run("chmod 1777 /tmp", check=True)
    return dev


def as_user(dev, script, env=None):
    r = dev.run(["sh", "-c", f"{USER} sh -c {quote(script)}"], env=env)
    assert r.rc == 0, r.stderr_text
    return r


def quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def updater_argv(mode):
    return {"update": [PROGRAM], "refused update": [PROGRAM], "-p": [PROGRAM, "-p"],
            "-k pre": [PROGRAM, "-k", "pre"]}[mode]


def nothing_escaped(dev, r):
    """The checks every run must pass, whatever was planted."""
    assert not r.timed_out, f"{r.describe()}"
    assert dev.read(VICTIM) == VICTIM_TEXT
    assert not [n for n in dev.listdir("/etc") if n.startswith("planted")]
    assert not any(b"planted" in v for v in boot_files(dev).values())
    if dev.exists(BACKUP):
        for name in dev.listdir(BACKUP):
            assert b"planted" not in dev.read(f"{BACKUP}/{name}")


def owner(dev, path):
    """The owner of path (not following a link) as the device sees it."""
    r = dev.run(["stat", "-c", "%u", path])
    assert r.rc == 0, r.stderr_text
    return int(r.stdout_text)


def refusals(r):
    return [m for m in r.log_messages() if re.search(r"/tmp/\S+ (is|was|keeps)", m)]


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("kind", list(PLANTS))
def test_planted_fixed_paths_are_never_followed_or_trusted(make_device, updater_bin, kind, mode):
    dev = device(make_device, updater_bin, refused=mode == "refused update")
    as_user(dev, plant_script(kind, PATHS), env={"PLANTED": PLANTED.decode()})
    r = dev.run(["stat", "-c", "%u", *PATHS])
    assert set(r.stdout_text.split()) == {"1000"}, r.stdout_text
    r = dev.run(updater_argv(mode), cwd=START_DIR, env=fast_sleep_env(dev), timeout=60)
    nothing_escaped(dev, r)
    # Whatever was planted is named in the log with what is wrong with it.
    assert refusals(r), r.log_messages()

    if mode == "update":
        if kind == "directory":
            # A directory holding files is not ours to remove: the update
            # stops, and says which path is in the way.
            assert r.rc != 0
            assert any(re.search(r"/tmp/\S+ is a directory", m) for m in r.log_messages()), \
                r.log_messages()
        else:
            assert r.rc == 0, r.log_messages()
            pkg = package_bytes(dev, *BOOT_IMAGES)
            assert all(boot_files(dev)[n] == pkg[n] for n in BOOT_IMAGES)
    elif mode == "refused update":
        assert r.rc == 20
        if kind != "directory":
            assert dev.read_text("/tmp/update.message") == \
                'extramsg="Please upgrade to VOS 4.3 first."\n'
            assert owner(dev, "/tmp/update.message") == 0
    elif mode == "-p":
        # The user's flags decide nothing: no HA, no disaster recovery, no
        # skipped check; the verdict is root's own file.
        assert r.rc == 0, r.log_messages()
        if kind != "directory":
            assert b"planted" not in dev.read("/tmp/customized_reason")
            assert owner(dev, "/tmp/customized_reason") == 0


@pytest.mark.parametrize("kind", ["fifo", "user's file", "dangling link"])
def test_user_flag_files_decide_nothing(make_device, updater_bin, kind):
    """With the user's ".ha.running" and ".skip_dr_upgrade_check" the precheck
    still sees disaster recovery running and blocks; a root flag counts."""
    dev = device(make_device, updater_bin)
    dev.write("/etc/veskinfo.conf", 'runsystemdr="yes"\n')
    dev.write(f"{PROGRAM.rsplit('/', 1)[0]}/texts/enu/strings",
              'block_new_vos_dr_desc="DR runs."\nmust_read_description_short="x"\n')
    as_user(dev, plant_script(kind, ["/tmp/.skip_dr_upgrade_check", "/tmp/.systemdr.not.running"]),
            env={"PLANTED": PLANTED.decode()})
    r = dev.run(updater_argv("-p"), cwd=START_DIR, env=fast_sleep_env(dev), timeout=60)
    assert r.rc == 62, r.log_messages()
    assert any("flag /tmp/.skip_dr_upgrade_check" in m and "ignored" in m
               for m in r.log_messages()), r.log_messages()
    # The same flag made by root is honoured.
    dev.run("rm -rf /tmp/.skip_dr_upgrade_check && touch /tmp/.skip_dr_upgrade_check", check=True)
    r = dev.run(updater_argv("-p"), cwd=START_DIR, env=fast_sleep_env(dev), timeout=60)
    assert r.rc == 0, r.log_messages()


# ---- races ---------------------------------------------------------------------------

REPLANT = r'''
touch /tmp/ready
while :; do
  for p in /tmp/update.message /tmp/customized_reason /tmp/cksum.tmp /tmp/checksum.vesk.tmp \
           /tmp/update.progress /tmp/.ha.not.running /tmp/.systemdr.not.running /tmp/.ha.conf; do
    ln -s /etc/victim "$p" 2>/dev/null
  done
done
'''

# Swaps the user's two directories "/tmp/bootmnt" and "/tmp/swap" as fast as
# it can (renameat2 with RENAME_EXCHANGE).
SWAP = r'''
import ctypes, os
libc = ctypes.CDLL(None, use_errno=True)
os.makedirs("/tmp/swap", exist_ok=True)
open("/tmp/swap/zImage", "w").write("planted kernel")
try:
    os.mkdir("/tmp/bootmnt")
except FileExistsError:
    pass
open("/tmp/bootmnt/rd.gz", "w").write("planted ramdisk")
open("/tmp/ready", "w").close()
won = 0
while not os.path.exists("/tmp/stop"):
    if libc.renameat2(-100, b"/tmp/bootmnt", -100, b"/tmp/swap", 2) == 0:
        won += 1
open("/tmp/swaps", "w").write(str(won))
'''


def race(dev, attacker, argv):
    dev.write("/attacker", attacker, 0o644)
    script = (f"rm -f /tmp/stop /tmp/ready; {USER} {attacker_cmd(attacker)} /attacker & a=$!\n"
              "while [ ! -e /tmp/ready ]; do sleep 0.02; done\n"
              f"{' '.join(argv)}; rc=$?\n"
              "touch /tmp/stop; kill $a 2>/dev/null; wait $a 2>/dev/null\n"
              "grep -c veskboot /proc/self/mounts; exit $rc\n")
    return dev.run(["sh", "-c", script], cwd=START_DIR, env=fast_sleep_env(dev), timeout=120)


def attacker_cmd(attacker):
    return "/usr/bin/python3" if "import" in attacker else "sh"


@pytest.mark.parametrize("mode", ["update", "refused update", "-p"])
def test_replanting_links_never_wins(make_device, updater_bin, mode):
    dev = device(make_device, updater_bin, refused=mode == "refused update")
    for _ in range(RACE_RUNS):
        r = race(dev, REPLANT, updater_argv(mode))
        nothing_escaped(dev, r)
        assert r.rc == {"update": 0, "refused update": 20, "-p": 0}[mode], r.log_messages()
        # What the mode writes is root's own file, not the user's link.
        written = {"update": ["/tmp/update.progress"],
                   "refused update": ["/tmp/update.progress", "/tmp/update.message"],
                   "-p": ["/tmp/customized_reason"]}[mode]
        for path in written:
            assert owner(dev, path) == 0, path


def test_swapping_the_mount_point_never_wins(make_device, updater_bin):
    dev = device(make_device, updater_bin)
    pkg = package_bytes(dev, *BOOT_IMAGES)
    for _ in range(RACE_RUNS):
        r = race(dev, SWAP, updater_argv("update"))
        assert not r.timed_out
        assert r.rc == 0, r.log_messages()
        # Nothing of the boot partition stays mounted, at any path.
        assert r.stdout_text.split() == ["0"]
        boot = boot_files(dev)
        assert all(boot[n] == pkg[n] for n in BOOT_IMAGES)
        assert not any(b"planted" in v for v in boot.values())
        # The user's directory was moved aside, root's took its place.
        assert owner(dev, "/tmp/bootmnt") == 0
        assert any(re.search(r"mount point /tmp/bootmnt (was not ours|was not a directory)", m)
                   for m in r.log_messages()), r.log_messages()
        put_package(dev, Package(buildnumber=42962), updater_bin)
        dev.run("rm -rf /tmp/bootmnt /tmp/bootmnt.moved-aside.* /tmp/swap", check=True)


# ---- names and signals ---------------------------------------------------------------

def test_update_started_with_sigchld_ignored_succeeds(make_device, updater_bin):
    dev = device(make_device, updater_bin)
    pkg = package_bytes(dev, *BOOT_IMAGES)
    starter = ("import os, signal, sys\nsignal.signal(signal.SIGCHLD, signal.SIG_IGN)\n"
               "os.execv(sys.argv[1], sys.argv[1:])\n")
    dev.write("/root/ignore_sigchld.py", starter)
    r = dev.run(["/usr/bin/python3", "/root/ignore_sigchld.py", PROGRAM], cwd=START_DIR,
                env=fast_sleep_env(dev), timeout=60)
    assert r.rc == 0, r.log_messages()
    assert all(boot_files(dev)[n] == pkg[n] for n in BOOT_IMAGES)
