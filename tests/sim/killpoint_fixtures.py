"""Kill points of the crash and power-cut matrices: a preload library
(tests/sim/killpoint/killpoint.c) counts every call that changes the boot
partition or the volume while a run is armed, and kills (or freezes) the
run's process group at the Nth. A driver inside the device runs the updater
armed, looks at the boot images the dead run left, then runs it again with
the retry's faults, so a dead run's mounts are still there for the retry."""
import hashlib
import json
import os
import shutil
import subprocess
import time

import devsim
from boot_image_fixtures import BOOT_IMAGES, OLD_BOOT_FILES
from devsim.device import CKSUM_SCRIPT
from devsim.standin import REAL_DIR, key_of
from support import read_file
from updater_fixtures import PROGRAM, START_DIR, fast_sleep_env

SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "killpoint", "killpoint.c")
LIB = "/usr/lib/devsim-killpoint.so"
KP = "/tmp/killpoint"


def killpoint_lib(session):
    out = os.path.join(session.cache, "killpoint.so")
    if not os.path.exists(out) or os.path.getmtime(out) < os.path.getmtime(SRC):
        subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", out + ".part", SRC, "-ldl"],
                       check=True)
        os.rename(out + ".part", out)
    return out


# The retry's faults, switched on by files the driver writes after the dead
# run: cksum answers wrongly (one verification fails per wrong answer), the
# package archive cannot be staged.
# Only the verification's calls get a wrong answer: the verification has
# just made its output file /tmp/cksum.tmp afresh (empty), while the
# updater's checks of single files (backup, staging) leave it alone.
CKSUM_FAULT = ('f=/tmp/fault.cksum; if [ -f $f ] && [ -f /tmp/cksum.tmp ] && '
               '[ ! -s /tmp/cksum.tmp ]; then n=$(cat $f); if [ "$n" -gt 0 ]; then '
               'echo $((n-1)) > $f; echo "1 1 x"; exit 0; fi; fi\n' + CKSUM_SCRIPT)
STAGE_FAULT = ('if [ -f /tmp/fault.stage ]; then case "$*" in *hda1.tgz*) exit 1;; esac; fi\n'
               f'exec {REAL_DIR}/{key_of("/usr/bin/mv")} "$@"\n')
XZ_FAULT = ('if [ -f /tmp/fault.stage ]; then exit 1; fi\n'
            f'exec {REAL_DIR}/{key_of("/usr/bin/xz")} "$@"\n')

RETRIES = {"good": {}, "verify-fails": {"fault.cksum": "5"}, "stage-fails": {"fault.stage": ""}}

DRIVER = r'''
import hashlib, json, os, subprocess, sys, time
KP = "/tmp/killpoint"
cfg = json.loads(sys.argv[1])
os.makedirs(KP, exist_ok=True)

def run(target, mode="kill"):
    for n in ("count", "events", "hit"):
        try: os.unlink(f"{KP}/{n}")
        except FileNotFoundError: pass
    if target is not None:
        open(f"{KP}/target", "w").write(f"{target} {mode}\n")
    else:
        # A frozen run that was cut off never disarmed.
        try: os.unlink(f"{KP}/target")
        except FileNotFoundError: pass
    p = subprocess.Popen(["/bin/sh", "-c", f"echo $$ > {KP}/pgid; exec {cfg['program']}"],
                         cwd=cfg["cwd"], env=cfg["env"], start_new_session=True,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    rc = p.wait()
    try: os.unlink(f"{KP}/target")
    except FileNotFoundError: pass
    return rc

def images():
    """The boot images as a reader of the partition sees them now."""
    mnt = "/tmp/bootmnt"
    own = not os.path.ismount(mnt)
    if own:
        mnt = "/mnt/peek"
        os.makedirs(mnt, exist_ok=True)
        subprocess.run(["mount", "-o", "ro", "/dev/veskboot2", mnt], check=True)
    out = {}
    for n in cfg["images"]:
        try: out[n] = hashlib.sha256(open(f"{mnt}/{n}", "rb").read()).hexdigest()
        except FileNotFoundError: out[n] = None
    if own:
        subprocess.run(["umount", mnt], check=True)
    return out

res = {}
if cfg.get("count"):
    res["rc"] = run(0)
    res["events"] = open(f"{KP}/events").read().splitlines() if os.path.exists(f"{KP}/events") else []
else:
    if cfg.get("target") is not None:
        res["rc1"] = run(cfg["target"], cfg.get("mode", "kill"))
        res["hit"] = open(f"{KP}/hit").read().strip() if os.path.exists(f"{KP}/hit") else ""
    res["between"] = images()
    # Whether the dead run had staged the archive whole (moved, with its list).
    lst = "/volume1/checksum.vesk"
    res["staged"] = (not os.path.exists("/volume1/upd@te/hda1.tgz") and os.path.exists(lst)
                     and " VeskUpgrade.tar.gz " in open(lst).read())
    for name, text in cfg["faults"].items():
        open(f"/tmp/{name}", "w").write(text)
    res["rc2"] = run(None)
    res["after"] = images()
json.dump(res, open("/root/killpoint.json", "w"))
'''


def arm_device(dev):
    """Installs the preload library (first in the device's preload list),
    the driver, and the fault switches."""
    dev.install(killpoint_lib(dev.session), LIB)
    pre = dev.read_text("/etc/ld.so.preload")
    if LIB not in pre:
        dev.write("/etc/ld.so.preload", LIB + "\n" + pre)
    dev.write("/root/killpoint_driver.py", DRIVER)
    dev.standin("/usr/bin/cksum", script=CKSUM_FAULT)
    dev.standin("/bin/mv", script=STAGE_FAULT)
    dev.standin("/usr/bin/xz", script=XZ_FAULT)


def driver_cmd(dev, **cfg):
    env = fast_sleep_env(dev)
    env = dict(env, PATH="/usr/sbin:/usr/bin:/sbin:/bin")
    cfg = dict(program=PROGRAM, cwd=START_DIR, env=env, images=list(BOOT_IMAGES), **cfg)
    return ["/usr/bin/python3", "/root/killpoint_driver.py", json.dumps(cfg)]


def drive(dev, **cfg):
    r = dev.run(driver_cmd(dev, **cfg), timeout=180)
    assert r.rc == 0, r.describe()
    return json.loads(dev.read("/root/killpoint.json")), r


def count_points(dev):
    """The points of a whole run of the package (target 0: count only)."""
    res, r = drive(dev, count=True)
    assert res["rc"] == 0, r.describe()
    return res["events"]


def digests(files):
    return {n: hashlib.sha256(files[n]).hexdigest() for n in BOOT_IMAGES}


OLD_DIGESTS = digests(OLD_BOOT_FILES)


def power_cut(dev, n, images):
    """Runs the package's update in the background, freezes it before point
    n, and copies the backing files of the given device nodes as they are
    (what the kernel has not written back stays lost) over the device's
    images once it is down. Returns the point's text ("" when the run ended
    before it)."""
    h = dev.start(driver_cmd(dev, target=n, mode="stop", faults={}), timeout=120)
    hit = KP + "/hit"
    deadline = time.monotonic() + 90
    while not dev.exists(hit) and h.running and time.monotonic() < deadline:
        time.sleep(0.02)
    copies = {}
    if dev.exists(hit):
        time.sleep(0.1)   # the whole group is stopped by now
        for node in images:
            src = dev.blockdevs[node][1]
            dst = src + ".cut"
            shutil.copyfile(src, dst)
            copies[src] = dst
    h.stop(grace=0.5)
    for src, dst in copies.items():
        os.replace(dst, src)
        p = subprocess.run(["e2fsck", "-fy", src], capture_output=True, text=True)
        # 0 clean, 1 errors corrected: the device boots on.
        assert p.returncode in (0, 1), (src, p.returncode, p.stdout[-2000:])
    return read_file(hit, dev, missing="").strip()
