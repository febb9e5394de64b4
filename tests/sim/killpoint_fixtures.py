"""Kill points of the crash and power-cut matrices: a preload library
(tests/sim/killpoint/killpoint.c) counts every call that changes the boot
partition or the volume while a run is armed, and kills (or freezes) the
run's process group at the Nth. A driver inside the device runs the updater
armed, looks at the boot images the dead run left, then runs it again with
the retry's faults, so a dead run's mounts are still there for the retry."""
import hashlib
import json
import os
import subprocess

import devsim
from boot_image_fixtures import BOOT_IMAGES
from devsim.device import CKSUM_SCRIPT
from devsim.standin import REAL_DIR, key_of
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
    res["rc1"] = run(cfg["target"])
    res["hit"] = open(f"{KP}/hit").read().strip() if os.path.exists(f"{KP}/hit") else ""
    res["between"] = images()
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


def drive(dev, **cfg):
    env = fast_sleep_env(dev)
    env = dict(env, PATH="/usr/sbin:/usr/bin:/sbin:/bin")
    cfg = dict(program=PROGRAM, cwd=START_DIR, env=env, images=list(BOOT_IMAGES), **cfg)
    r = dev.run(["/usr/bin/python3", "/root/killpoint_driver.py", json.dumps(cfg)], timeout=180)
    assert r.rc == 0, r.describe()
    return json.loads(dev.read("/root/killpoint.json")), r


def count_points(dev):
    """The points of a whole run of the package (target 0: count only)."""
    res, r = drive(dev, count=True)
    assert res["rc"] == 0, r.describe()
    return res["events"]


def digests(files):
    return {n: hashlib.sha256(files[n]).hexdigest() for n in BOOT_IMAGES}
