"""Helpers of the boot image and staging tests: a device whose boot
partition holds old images, runs that record every progress record, the
package's own bytes, and the lists the device should end up with."""
import re

import devsim
from devsim.device import CKSUM_SCRIPT
from updater_fixtures import (OLD_BOOT_FILES, PKG_DIR, PROGRAM, START_DIR, fast_sleep_env,
                              old_boot, root_partition, system)

BOOT_IMAGES = ("zImage", "rd.gz", "grub_cksum.vesk")
BACKUP = "/volume1/veskb@ckup"

# Runs the command with "/tmp/update.progress" made a FIFO that this process
# holds open: every record the updater writes stays in the pipe in order
# (a run writes far less than a pipe holds) and is saved once it ended.
RECORDER = r'''
import os, subprocess, sys
os.mkfifo("/tmp/update.progress")
fd = os.open("/tmp/update.progress", os.O_RDWR | os.O_NONBLOCK)
rc = subprocess.call(sys.argv[1:])
data = b""
while True:
    try:
        chunk = os.read(fd, 65536)
    except BlockingIOError:
        break
    data += chunk
with open("/tmp/progress.records", "wb") as f:
    f.write(data)
sys.exit(rc if rc >= 0 else 128 - rc)
'''


def device(make_device, boot_files=None, **kw):
    """An installed system whose boot partition holds boot_files (the old
    images by default)."""
    return system(make_device, boot=old_boot(boot_files), **kw)


def run_recorded(dev, *args, env=None, real_sleep=False, timeout=60, wrapper=()):
    """Runs the package's updater (under the wrapper command, if any) and
    returns (result, [(step, value), ...]) of every progress record it wrote."""
    if not dev.exists("/root/recorder.py"):
        dev.write("/root/recorder.py", RECORDER)
    if not real_sleep:
        env = fast_sleep_env(dev, env)
    r = dev.run(["/usr/bin/python3", "/root/recorder.py", *wrapper, PROGRAM, *args], cwd=START_DIR,
                env=env, timeout=timeout)
    data = dev.read("/tmp/progress.records").decode()
    records = [(m.group(1), int(m.group(2)))
               for m in re.finditer(r"([A-Z]):(-?\d+):      ", data)]
    return r, records


def boot_files(dev):
    """{name: bytes} of the boot partition."""
    return {k.lstrip("/"): v for k, v in dev.image(2).files().items()}


def package_bytes(dev, *names):
    return {n: dev.read(f"{PKG_DIR}/{n}") for n in names}


def sub_list(pkg_list, names):
    """What the device's sub-list extraction cuts from a package list: for
    each name in turn, every line containing it without regard to case, the
    name read as a basic regular expression (only "." is special in ours)."""
    lines = pkg_list.decode().splitlines(keepends=True)
    out = []
    for n in names:
        pat = re.compile(re.escape(n).replace(r"\.", "."), re.I)
        out += [ln for ln in lines if pat.search(ln)]
    return "".join(out).encode()


def cksum_failing(dev, times):
    """The device's cksum answers wrongly for its first `times` calls, then
    as usual: each failing call fails one verification at its first entry."""
    return dev.standin("/usr/bin/cksum", sequence=[devsim.Reply(stdout="1 1 x\n")] * times +
                       [devsim.Reply(script=CKSUM_SCRIPT)])


def updater_lines(r):
    """Texts of the updater's messages with "updater:<line> " cut."""
    out = []
    for rec in r.logs:
        m = re.match(r"updater:\d+ (.*)", rec.message, re.S)
        if m and rec.tag == "updater":
            out.append(m.group(1))
    return out
